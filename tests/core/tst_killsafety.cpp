#include "forkedchild.h"
#include "notestore.h"
#include "temproot.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTest>

#include <random>

using TobrinTest::ForkedChild;
using TobrinTest::NoteStore;

namespace {

// 200 unless the test's registration asks for another number.
int killCount()
{
    bool given = false;
    const int count = qEnvironmentVariableIntValue("TOBRIN_TEST_KILLS", &given);
    return given && count > 0 ? count : 200;
}

// The child's reports: "o<n>" opened holding n, "w<n>" wrote n into the
// temporary file, "c<n>" committed n. It saves n + 1, n + 2, ... until killed.
void saveUntilKilled(const QString &directory, int reportFd)
{
    NoteStore store(directory);
    if (!store.file.healthy()) {
        ForkedChild::report(reportFd, "failed to open: " + store.file.error().toUtf8());
        return;
    }
    qint64 next = store.note.toLongLong() + 1;
    ForkedChild::report(reportFd, "o" + QByteArray::number(next - 1));
    store.file.setWriterForTesting([&next, reportFd](QIODevice &device, const QByteArray &bytes) {
        const qint64 written = device.write(bytes);
        ForkedChild::report(reportFd, "w" + QByteArray::number(next));
        return written;
    });
    for (int round = 0; round < 100000; ++round, ++next) {
        if (!store.setNote(QString::number(next))) {
            ForkedChild::report(reportFd, "failed to save: " + store.file.error().toUtf8());
            return;
        }
        ForkedChild::report(reportFd, "c" + QByteArray::number(next));
    }
}

// What the parent has learnt from the child's reports.
struct Progress
{
    qint64 committed = -1; // the last document known to be on disk
    QByteArray failure;

    // False at the end of the reports or on a failure.
    bool take(const std::optional<QByteArray> &line)
    {
        if (!line)
            return false;
        const char kind = line->isEmpty() ? '?' : line->at(0);
        bool number = false;
        const qint64 value = line->mid(1).toLongLong(&number);
        if ((kind == 'o' || kind == 'c') && number)
            committed = value;
        else if (kind != 'w' || !number)
            failure = *line;
        return failure.isEmpty();
    }
};

quint32 seed()
{
    bool given = false;
    const quint32 fixed = qEnvironmentVariable("TOBRIN_TEST_SEED").toUInt(&given);
    return given ? fixed : QRandomGenerator::global()->generate();
}

} // namespace

class KillSafetyTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void killedSaverLeavesAUsableStore();
};

// Each round kills the saving child right after a random number of its
// reports, so the kill lands at varied points of a save; the store must then
// open with the last committed document or the one being committed.
void KillSafetyTest::killedSaverLeavesAUsableStore()
{
    // In memory where there is a tmpfs: a kill does not care about the disk,
    // and waiting for the disk's syncs would make this test slow.
    const QFileInfo shm(QStringLiteral("/dev/shm"));
    TobrinTest::TempRoot root(shm.isDir() && shm.isWritable() ? shm.filePath() : QString());
    QVERIFY(root.isValid());
    const QString dir = root.filePath(QStringLiteral("guest"));
    const quint32 chosen = seed();
    qInfo("seed %u (TOBRIN_TEST_SEED repeats it)", chosen);
    std::mt19937 random(chosen);
    std::uniform_int_distribution<int> reportsBeforeKill(1, 8);
    // Once open, only the document and the lock file are there.
    const QStringList settled{QStringLiteral("note-v1.json"), QStringLiteral("note-v1.json.lock")};

    int roundsWithLeftover = 0;
    const int kills = killCount();
    for (int kill = 0; kill < kills; ++kill) {
        ForkedChild saver([&dir](int reportFd) { saveUntilKilled(dir, reportFd); });
        QVERIFY(saver.isValid());
        Progress progress;
        const int wanted = reportsBeforeKill(random);
        for (int seen = 0; seen < wanted; ++seen)
            QVERIFY2(progress.take(saver.readLine()), progress.failure.constData());
        saver.kill();
        while (progress.take(saver.readLine(0))) { }
        QVERIFY2(progress.failure.isEmpty(), progress.failure.constData());

        if (QDir(dir).entryList(QDir::Files | QDir::Hidden).size() > settled.size())
            ++roundsWithLeftover;
        NoteStore store(dir);
        QVERIFY2(store.file.healthy(), qPrintable(store.file.error()));
        const qint64 found = store.note.toLongLong();
        QVERIFY2(found == progress.committed || found == progress.committed + 1,
                 qPrintable(QStringLiteral("round %1: found %2 after %3 was committed")
                                .arg(kill)
                                .arg(found)
                                .arg(progress.committed)));
        QCOMPARE(QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                     QDir::Name),
                 settled);
    }
    qInfo("%d of %d kills left a temporary copy behind", roundsWithLeftover, kills);
}

QTEST_GUILESS_MAIN(KillSafetyTest)
#include "tst_killsafety.moc"
