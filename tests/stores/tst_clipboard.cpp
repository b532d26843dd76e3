/*
 * Drives the clipboard history by hand and checks which copies it records, moves or drops. Most
 * tests put a scripted backend under the history: the test changes the shared script,
 * pollClipboard() compares the change counter with the last one seen, reads the content and adds
 * it to the list that entries() returns. The last two tests go through the real QClipboard
 * instead. A history must be switched on before a copy is made, because whatever is on the
 * clipboard at that moment counts as already seen.
 */
#include "clipboardhistory.h"
#include "manualclock.h"
#include "scriptedclipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>
#include <QUuid>
#include <QtEndian>

using namespace TobrinStores;
using TobrinTest::ClipboardScript;
using TobrinTest::ScriptedBackend;

namespace {

// Reduces the history to its texts in list order, newest first, so that one comparison checks
// content, order and length together.
QStringList texts(const ClipboardHistory &history)
{
    QStringList result;
    for (const QVariant &entry : history.entries())
        result.append(entry.toMap().value(QStringLiteral("text")).toString());
    return result;
}

// The index must lie inside the list, since at() does no recovery. The map is a copy and keeps its
// values when the history changes later.
QVariantMap entryAt(const ClipboardHistory &history, int index)
{
    return history.entries().at(index).toMap();
}

} // namespace

// QtTest finds the tests through the private slots and calls init() before each of them and before
// each data row. The helpers further down are plain private members so that they are not run as
// tests.
class ClipboardTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void baselineSkipsEarlierContent();
    void sameTextMovesToTheFront();
    void keepsAtMostFifty();
    void filters_data();
    void filters();
    void changeDuringReadIsDropped();
    void stateChangeDuringReadIsDropped();
    void copyBackIsNotRecorded();
    void failedCopyBack();
    void removeAndClear();
    void timerRuleAndShutdown();
    void withoutBackend();
    void systemClipboardSkipsSecretsAndFiles();
    void systemClipboardCopyBackWithLateNotice();

private:
    // Shared with the backend that makeHistory() builds. The backend is moved into the history, so
    // this pointer is the test's only way to change the content, set hooks and read the counters
    // afterwards.
    std::shared_ptr<ClipboardScript> m_script;
    std::unique_ptr<TobrinTest::ManualClock> m_clock;
    // Takes m_script and m_clock as they are at the call, so a test that wants a new script must
    // replace it first. Timers are off by default: then only explicit polls read the clipboard and
    // the read counts are exact.
    std::unique_ptr<ClipboardHistory> makeHistory(bool timers = false)
    {
        return std::make_unique<ClipboardHistory>(std::make_unique<ScriptedBackend>(m_script), timers,
                                                  m_clock->dateTime());
    }
    // Copies each text and polls once after each.
    void copyAndPoll(ClipboardHistory &history, const QStringList &list)
    {
        // One poll per copy is needed because the script holds a single content. Copying "a" and
        // "b" and polling once would record only "b".
        for (const QString &text : list) {
            m_script->copy(text);
            history.pollClipboard();
        }
    }
};

// A fresh script clears the read counter, the written texts and the hooks of the previous test,
// and a fresh clock undoes its time steps.
void ClipboardTest::init()
{
    m_script = std::make_shared<ClipboardScript>();
    // 2026-01-05T09:00:00Z
    m_clock = std::make_unique<TobrinTest::ManualClock>(1'767'603'600'000);
}

void ClipboardTest::baselineSkipsEarlierContent()
{
    auto history = makeHistory();
    // Off: nothing is looked at.
    history->pollClipboard();
    // The read counter is checked as well as the list, because text that was read and then thrown
    // away would also leave the list empty.
    QCOMPARE(m_script->reads, 0);

    // Switching on takes the current counter as the baseline at once, not at the first poll. That
    // is why the other tests can copy right after it and have the first poll record the text.
    history->setEnabled(true);
    history->pollClipboard();
    QVERIFY(history->entries().isEmpty());
    QCOMPARE(m_script->reads, 0);

    copyAndPoll(*history, {QStringLiteral("first")});
    QCOMPARE(texts(*history), QStringList{QStringLiteral("first")});
    const QVariantMap entry = entryAt(*history, 0);
    QCOMPARE(entry.value(QStringLiteral("capturedAt")).toString(), QStringLiteral("2026-01-05T09:00:00Z"));
    // fromString() also accepts forms such as the one with braces, so the id is turned back into
    // text. Only the plain lower-case form without braces survives the round trip unchanged.
    QVERIFY(QUuid::fromString(entry.value(QStringLiteral("id")).toString()).toString(QUuid::WithoutBraces)
            == entry.value(QStringLiteral("id")).toString());

    // Copied while paused: not recorded after resuming either.
    history->setPaused(true);
    // The counter moves during the pause. Polling after the resume must not catch up on it, or
    // text copied while recording was paused would still end up in the list.
    copyAndPoll(*history, {QStringLiteral("while paused")});
    history->setPaused(false);
    history->pollClipboard();
    QCOMPARE(texts(*history), QStringList{QStringLiteral("first")});

    // A missing counter forgets the baseline; the next one only sets it.
    m_script->sequence.reset();
    history->pollClipboard();
    m_script->copy(QStringLiteral("after outage"));
    history->pollClipboard();
    QCOMPARE(texts(*history), QStringList{QStringLiteral("first")});
    // With the baseline set again by the poll before, this copy is a change like any other. The
    // text copied during the outage stays out for good.
    copyAndPoll(*history, {QStringLiteral("second")});
    QCOMPARE(texts(*history), (QStringList{QStringLiteral("second"), QStringLiteral("first")}));

    // Switching off empties the list at once.
    QSignalSpy enabled(history.get(), &ClipboardHistory::enabledChanged);
    // Both spies are created only now, so the signals of the earlier steps are not counted.
    QSignalSpy entries(history.get(), &ClipboardHistory::entriesChanged);
    history->setEnabled(false);
    QCOMPARE(enabled.count(), 1);
    // Two entries disappear but the list changes once, so a view is told once.
    QCOMPARE(entries.count(), 1);
    QVERIFY(history->entries().isEmpty());
    // "second" is still on the clipboard. Switching on again takes a new baseline, so the emptied
    // list is not filled from it.
    history->setEnabled(true);
    history->pollClipboard();
    QVERIFY(history->entries().isEmpty());
}

void ClipboardTest::sameTextMovesToTheFront()
{
    auto history = makeHistory();
    history->setEnabled(true);
    copyAndPoll(*history, {QStringLiteral("a"), QStringLiteral("b")});
    // Index 1 is "a", because the newest entry comes first and "b" was copied after it.
    const QString idOfA = entryAt(*history, 1).value(QStringLiteral("id")).toString();
    m_clock->advanceMs(5000);
    copyAndPoll(*history, {QStringLiteral("a")});
    QCOMPARE(texts(*history), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    // The old entry is moved, not replaced: it keeps its id, so an id handed out earlier stays
    // usable, while capturedAt takes the time of the new copy, five seconds later.
    QCOMPARE(entryAt(*history, 0).value(QStringLiteral("id")).toString(), idOfA);
    QCOMPARE(entryAt(*history, 0).value(QStringLiteral("capturedAt")).toString(),
             QStringLiteral("2026-01-05T09:00:05Z"));
    // Equal up to case or spacing is a different text.
    copyAndPoll(*history, {QStringLiteral("a ")});
    // The list is now "a ", "a", "b". Trimming or folding case before comparing would leave two
    // entries here.
    QCOMPARE(history->entries().size(), 3);
}

void ClipboardTest::keepsAtMostFifty()
{
    auto history = makeHistory();
    history->setEnabled(true);
    // Copies "text 0" to "text 50", which is one more than the limit, so exactly the oldest has to
    // go.
    for (int i = 0; i < 51; ++i)
        copyAndPoll(*history, {QStringLiteral("text %1").arg(i)});
    QCOMPARE(history->entries().size(), 50);
    QCOMPARE(texts(*history).first(), QStringLiteral("text 50"));
    QCOMPARE(texts(*history).last(), QStringLiteral("text 1"));
    QVERIFY(!texts(*history).contains(QStringLiteral("text 0")));
}

void ClipboardTest::filters_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("recorded");

    // The status travels through the table as an int, and filters() casts it back to the enum.
    const int text = int(ClipboardReadStatus::Text);
    // The limit of 16000 is inclusive and counts UTF-16 units, as QString does, so a character
    // outside the basic plane uses up two of them.
    QTest::addRow("16000 units") << QString(16000, u'x') << text << true;
    QTest::addRow("16001 units") << QString(16001, u'x') << text << false;
    QTest::addRow("spaces only") << QStringLiteral("   ") << text << false;
    QTest::addRow("line breaks and tabs") << QStringLiteral("\n\t\r\n") << text << false;
    // A NUL refuses the whole text. Recording only the part before it, "pass", would fail the row
    // too.
    QTest::addRow("contains NUL") << QStringLiteral("pass") + QChar(u'\0') + QStringLiteral("word") << text
                                  << false;
    // Blankness decides only whether a text is recorded. What is recorded keeps its surrounding
    // spaces.
    QTest::addRow("surrounding spaces kept") << QStringLiteral("  note  ") << text << true;
    // The text itself would pass every filter, so only the status reported by the backend can keep
    // it out. The same holds for the next row.
    QTest::addRow("skipped by the clipboard")
        << QStringLiteral("secret") << int(ClipboardReadStatus::Skipped) << false;
    QTest::addRow("unavailable") << QStringLiteral("busy") << int(ClipboardReadStatus::Unavailable) << false;
}

void ClipboardTest::filters()
{
    QFETCH(QString, text);
    QFETCH(int, status);
    QFETCH(bool, recorded);

    auto history = makeHistory();
    history->setEnabled(true);
    QSignalSpy entries(history.get(), &ClipboardHistory::entriesChanged);
    m_script->copy(text, ClipboardReadStatus(status));
    history->pollClipboard();
    // A refused text must not even announce a change, so the expected count is 0 rather than a
    // signal with an unchanged list.
    QCOMPARE(entries.count(), recorded ? 1 : 0);
    QCOMPARE(texts(*history), recorded ? QStringList{text} : QStringList{});

    // A change is read once: it is not retried, even when it would read now.
    m_script->content.status = ClipboardReadStatus::Text;
    // The status was set on the content directly and not through copy(), so the counter has not
    // moved. Taking the number of reads here keeps the check independent of what the first poll
    // needed.
    const int reads = m_script->reads;
    history->pollClipboard();
    QCOMPARE(m_script->reads, reads);
    QCOMPARE(history->entries().size(), recorded ? 1 : 0);
}

// A text counts only if the clipboard is the same before and after the read. Here the hook copies
// again between the two, so "seen" is dropped although the read itself succeeded.
void ClipboardTest::changeDuringReadIsDropped()
{
    auto history = makeHistory();
    history->setEnabled(true);
    m_script->copy(QStringLiteral("seen"));
    // The clipboard changes right after the text was handed over.
    m_script->afterRead = [script = m_script] { script->copy(QStringLiteral("newer")); };
    history->pollClipboard();
    QVERIFY(history->entries().isEmpty());
    // The newer change is still seen by the next poll.
    history->pollClipboard();
    // This works only if the first poll did not take the newer counter as seen. Otherwise "newer"
    // would be lost together with "seen".
    QCOMPARE(texts(*history), QStringList{QStringLiteral("newer")});
}

void ClipboardTest::stateChangeDuringReadIsDropped()
{
    // Pausing, clearing or switching off while a read is under way drops it.
    const QList<std::function<void(ClipboardHistory &)>> interruptions{
        [](ClipboardHistory &h) { h.setPaused(true); },
        [](ClipboardHistory &h) { h.clear(); },
        [](ClipboardHistory &h) { h.setEnabled(false); },
        [](ClipboardHistory &h) { h.shutdown(); },
    };
    // Each interruption gets its own script and history, because shutdown() cannot be undone and
    // the hook of the previous round refers to a history that is gone.
    for (const auto &interrupt : interruptions) {
        m_script = std::make_shared<ClipboardScript>();
        auto history = makeHistory();
        history->setEnabled(true);
        ClipboardHistory *raw = history.get();
        m_script->copy(QStringLiteral("interrupted"));
        m_script->duringRead = [raw, interrupt] { interrupt(*raw); };
        history->pollClipboard();
        // Exactly one read proves that the interruption hit a read under way. A poll that never
        // started would leave the list empty as well.
        QCOMPARE(m_script->reads, 1);
        QVERIFY(history->entries().isEmpty());
    }
}

void ClipboardTest::copyBackIsNotRecorded()
{
    auto history = makeHistory();
    history->setEnabled(true);
    copyAndPoll(*history, {QStringLiteral("one"), QStringLiteral("two")});
    // Holds whole entries, not just texts, so the later comparisons also cover ids, times and
    // order.
    const QVariantList before = history->entries();
    const QString idOfOne = entryAt(*history, 1).value(QStringLiteral("id")).toString();

    // With the clock moved on, a wrongly recorded copy back would show in capturedAt as well as in
    // the order.
    m_clock->advanceMs(1000);
    QSignalSpy message(history.get(), &ClipboardHistory::messageChanged);
    QSignalSpy entries(history.get(), &ClipboardHistory::entriesChanged);
    QVERIFY(history->copy(idOfOne));
    QCOMPARE(m_script->written, QStringList{QStringLiteral("one")});
    QCOMPARE(history->message(), QStringLiteral("已复制"));
    QCOMPARE(message.count(), 1);
    // Copying back leaves the entry where it is: "one" stays second, and the list announces
    // nothing.
    QCOMPARE(entries.count(), 0);
    // The write changed the clipboard, so this poll has to recognise the history's own text and
    // leave it alone.
    history->pollClipboard();
    QCOMPARE(history->entries(), before);

    // Paused recording still copies back; an unknown id does not.
    history->setPaused(true);
    QVERIFY(history->copy(idOfOne));
    // The id is well formed but belongs to no entry, so it is the lookup that refuses it and not
    // the format.
    QVERIFY(!history->copy(QStringLiteral("00000000-0000-4000-8000-000000000000")));
    history->setPaused(false);
    history->pollClipboard();
    QCOMPARE(history->entries(), before);

    // Switching off during the write gives up.
    m_script->duringWrite = [raw = history.get()] { raw->setEnabled(false); };
    // This first call finds the entry and is stopped by the hook in mid-write. By the second call
    // the history is off and its list is empty.
    QVERIFY(!history->copy(idOfOne));
    QVERIFY(!history->copy(idOfOne));
}

// A failed write is reported by the return value and the message, and the entry stays in the list
// so that copying can be tried again.
void ClipboardTest::failedCopyBack()
{
    auto history = makeHistory();
    history->setEnabled(true);
    copyAndPoll(*history, {QStringLiteral("one")});
    const QVariantList before = history->entries();
    m_script->writeSucceeds = false;
    QVERIFY(!history->copy(entryAt(*history, 0).value(QStringLiteral("id")).toString()));
    QCOMPARE(history->message(), QStringLiteral("复制失败，请稍后重试。"));
    QCOMPARE(history->entries(), before);
    // Pausing clears the message.
    history->setPaused(true);
    QVERIFY(history->message().isEmpty());
}

void ClipboardTest::removeAndClear()
{
    auto history = makeHistory();
    history->setEnabled(true);
    copyAndPoll(*history, {QStringLiteral("one"), QStringLiteral("two")});
    QSignalSpy entries(history.get(), &ClipboardHistory::entriesChanged);
    // An unknown id changes nothing, so it must not emit entriesChanged either.
    history->remove(QStringLiteral("not-there"));
    QCOMPARE(entries.count(), 0);
    history->remove(entryAt(*history, 0).value(QStringLiteral("id")).toString());
    QCOMPARE(entries.count(), 1);
    QCOMPARE(texts(*history), QStringList{QStringLiteral("one")});

    // Clearing drops the entries but keeps recording switched on. The current content still counts
    // as seen, so "two" does not come back with the next poll.
    history->clear();
    QVERIFY(history->entries().isEmpty());
    QCOMPARE(entries.count(), 2);
    // The content still on the clipboard is not recorded again.
    history->pollClipboard();
    QVERIFY(history->entries().isEmpty());
}

void ClipboardTest::timerRuleAndShutdown()
{
    // Without timers the history can be enabled and still never poll by itself, which the other
    // tests rely on.
    auto quiet = makeHistory(false);
    quiet->setEnabled(true);
    QVERIFY(!quiet->pollActive());

    auto history = makeHistory(true);
    QVERIFY(!history->pollActive());
    history->setPaused(true); // not enabled: nothing happens
    // A pause requested while off is not remembered either: after the switch-on below, polling is
    // active at once.
    QVERIFY(!history->paused());
    history->setEnabled(true);
    QVERIFY(history->pollActive());
    history->setPaused(true);
    QVERIFY(!history->pollActive());
    history->setPaused(false);
    QVERIFY(history->pollActive());
    // Gives shutdown() an entry to drop. With an empty list the single entriesChanged expected
    // below would have no cause.
    copyAndPoll(*history, {QStringLiteral("kept until quit")});

    QSignalSpy enabled(history.get(), &ClipboardHistory::enabledChanged);
    QSignalSpy entries(history.get(), &ClipboardHistory::entriesChanged);
    history->shutdown();
    QCOMPARE(enabled.count(), 1);
    QCOMPARE(entries.count(), 1);
    QVERIFY(!history->enabled());
    QVERIFY(!history->pollActive());
    QVERIFY(history->entries().isEmpty());

    // Everything after shutdown does nothing.
    history->setEnabled(true);
    QVERIFY(!history->enabled());
    m_script->copy(QStringLiteral("after quit"));
    history->pollClipboard();
    history->clear();
    // Still the one signal from shutdown(): neither the poll nor clear() may announce anything
    // afterwards.
    QCOMPARE(entries.count(), 1);
    QVERIFY(!history->copy(QStringLiteral("any")));
    QVERIFY(m_script->written.isEmpty());
}

// A null backend is allowed. The history can still be switched on, but polls find nothing and
// copying back fails.
void ClipboardTest::withoutBackend()
{
    ClipboardHistory history(nullptr, false, m_clock->dateTime());
    history.setEnabled(true);
    QVERIFY(history.enabled());
    history.pollClipboard();
    QVERIFY(history.entries().isEmpty());
    QVERIFY(!history.copy(QStringLiteral("any")));
}

void ClipboardTest::systemClipboardSkipsSecretsAndFiles()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    // Must happen before setEnabled(), so that a known text is on the clipboard when the baseline
    // is taken and stays unrecorded.
    clipboard->setText(QStringLiteral("before"));
    ClipboardHistory history(makeClipboardBackend(), false, m_clock->dateTime());
    history.setEnabled(true);

    // Every copy carries ordinary text next to the extra format, so only that format can be the
    // reason to skip it. The clipboard takes ownership of the QMimeData, so each call needs a new
    // object.
    const auto copyMime = [clipboard](const QString &text, const QString &format, const QByteArray &value) {
        auto *data = new QMimeData;
        data->setText(text);
        data->setData(format, value);
        clipboard->setMimeData(data);
    };
    QByteArray dwordZero(4, '\0');
    QByteArray dwordOne(4, '\0');
    // Writes the bytes 01 00 00 00 whatever the byte order of the machine, as a little-endian
    // DWORD is laid out.
    qToLittleEndian<quint32>(1, dwordOne.data());

    // The value counts, not just the presence of the format: the same hint with "public" is
    // recorded further down.
    copyMime(QStringLiteral("secret from a password manager"), QStringLiteral("x-kde-passwordManagerHint"),
             "secret");
    history.pollClipboard();
    copyMime(QStringLiteral("concealed"), QStringLiteral("org.nspasteboard.ConcealedType"), "");
    history.pollClipboard();
    copyMime(QStringLiteral("excluded"), QStringLiteral("ExcludeClipboardContentFromMonitorProcessing"), "");
    history.pollClipboard();
    // A DWORD of 0 forbids the history and 1 allows it, which the copy with dwordOne checks below.
    copyMime(QStringLiteral("no history"), QStringLiteral("CanIncludeInClipboardHistory"), dwordZero);
    history.pollClipboard();

    // Copied files often bring their paths along as text. The URLs must win, or the path would be
    // recorded as a note.
    auto *files = new QMimeData;
    files->setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/report.txt"))});
    files->setText(QStringLiteral("/tmp/report.txt"));
    clipboard->setMimeData(files);
    history.pollClipboard();

    QImage image(4, 4, QImage::Format_ARGB32);
    image.fill(Qt::red);
    clipboard->setImage(image);
    history.pollClipboard();
    // One check covers all six copies above, because each was followed by its own poll and a
    // recorded one would still be in the list.
    QVERIFY(history.entries().isEmpty());

    copyMime(QStringLiteral("history allowed"), QStringLiteral("CanIncludeInClipboardHistory"), dwordOne);
    history.pollClipboard();
    copyMime(QStringLiteral("not secret"), QStringLiteral("x-kde-passwordManagerHint"), "public");
    history.pollClipboard();
    clipboard->setText(QStringLiteral("plain"));
    history.pollClipboard();
    QCOMPARE(texts(history),
             (QStringList{QStringLiteral("plain"), QStringLiteral("not secret"),
                          QStringLiteral("history allowed")}));
}

void ClipboardTest::systemClipboardCopyBackWithLateNotice()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    ClipboardHistory history(makeClipboardBackend(), false, m_clock->dateTime());
    history.setEnabled(true);
    clipboard->setText(QStringLiteral("first"));
    history.pollClipboard();
    clipboard->setText(QStringLiteral("second"));
    history.pollClipboard();
    // Taken before the copy back, so both later comparisons prove that neither the write nor its
    // late notice moved or re-dated an entry.
    const QVariantList before = history.entries();
    QCOMPARE(texts(history), (QStringList{QStringLiteral("second"), QStringLiteral("first")}));

    m_clock->advanceMs(1000);
    QVERIFY(history.copy(entryAt(history, 1).value(QStringLiteral("id")).toString()));
    QCOMPARE(clipboard->text(), QStringLiteral("first"));
    history.pollClipboard();
    QCOMPARE(history.entries(), before);

    // The platform's notice of our own write arrives again, late.
    Q_EMIT clipboard->dataChanged();
    // Lets queued deliveries of the signal arrive before the poll, which then has to treat the
    // unchanged "first" as the history's own text.
    QCoreApplication::processEvents();
    history.pollClipboard();
    QCOMPARE(history.entries(), before);

    // A real copy after it is recorded.
    clipboard->setText(QStringLiteral("third"));
    // Ignoring the history's own write must not reach further than that write, or the user's next
    // copy would be lost.
    history.pollClipboard();
    QCOMPARE(texts(history).first(), QStringLiteral("third"));
}

// The clipboard tests need a GUI application object, which this main creates. The moc file is
// included because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(ClipboardTest)
#include "tst_clipboard.moc"
