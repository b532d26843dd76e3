/*
 * Builds a newest-first list of copied texts by polling the clipboard's change counter and reading
 * text when the counter differs from a stored baseline. Switching on, resuming and the program's
 * own writes take a new baseline, so what is on the clipboard at that moment is not recorded.
 * Switching, pausing, clearing and shutting down raise a generation number, by which a poll or
 * copy still inside a backend call learns that its result is outdated.
 */
#include "stores/clipboardhistory.h"

#include <QUuid>
#include <QVariantMap>

namespace TobrinStores {

ClipboardHistory::ClipboardHistory(std::unique_ptr<ClipboardBackend> backend, bool timersEnabled, Now now,
                                   QObject *parent)
    : QObject(parent)
    , m_backend(std::move(backend))
    , m_timersEnabled(timersEnabled)
    , m_now(std::move(now))
{
    m_pollTimer.setInterval(pollIntervalMs);
    connect(&m_pollTimer, &QTimer::timeout, this, &ClipboardHistory::pollClipboard);
    m_notifier.start();
}

ClipboardHistory::~ClipboardHistory() = default;

// An empty baseline is a valid result: the next poll that gets a number then stores it and records
// nothing.
void ClipboardHistory::captureBaseline()
{
    m_baseline = m_backend ? m_backend->sequenceNumber() : std::nullopt;
}

// Reads the flags, so callers must set them first. Calling it while the timer already runs
// restarts the interval.
void ClipboardHistory::applyTimerRule()
{
    if (recording() && m_timersEnabled)
        m_pollTimer.start();
    else
        m_pollTimer.stop();
    m_notifier.publish();
}

void ClipboardHistory::setEnabled(bool on)
{
    if (!m_alive || on == m_enabled)
        return;
    // Raised before the flags change, so a poll waiting in a backend call drops its result even if
    // recording is on again when it resumes.
    ++m_generation;
    m_enabled = on;
    m_paused = false;
    m_message.clear();
    if (on) {
        // Whatever is on the clipboard already is not recorded.
        captureBaseline();
    } else {
        m_baseline.reset();
        m_entries.clear();
    }
    applyTimerRule();
}

void ClipboardHistory::setPaused(bool on)
{
    if (!m_alive || !m_enabled || on == m_paused)
        return;
    ++m_generation;
    m_paused = on;
    m_message.clear();
    if (on)
        m_baseline.reset();
    else
        captureBaseline(); // content copied while paused is not recorded
    applyTimerRule();
}

void ClipboardHistory::pollClipboard()
{
    if (!recording() || !m_backend)
        return;
    const quint64 generation = m_generation;
    // A backend call may re-enter through the event loop or a signal.
    const auto stale = [&] { return m_generation != generation || !recording(); };

    const std::optional<quint64> sequence = m_backend->sequenceNumber();
    if (stale())
        return;
    // Changes made while the counter is unavailable cannot be told apart, so the baseline is
    // dropped and the next number starts afresh.
    if (!sequence) {
        m_baseline.reset();
        return;
    }
    // With baseline 7, counter 7 means nothing new, while 9 leads to one read: two copies between
    // polls yield just the later one.
    if (!m_baseline || *m_baseline == *sequence) {
        m_baseline = sequence;
        return;
    }
    // The change is consumed now, whatever follows.
    m_baseline = sequence;

    const ClipboardRead read = m_backend->readText(*sequence, maxChars);
    if (stale() || read.status != ClipboardReadStatus::Text)
        return;
    // If the counter moved during the read, the text may belong to another change. It is dropped,
    // and the next poll sees the newer number as a change.
    const std::optional<quint64> after = m_backend->sequenceNumber();
    if (stale() || after != sequence)
        return;

    const QString &text = read.text;
    if (text.isEmpty() || text.size() > maxChars || text.trimmed().isEmpty() || text.contains(QChar(u'\0')))
        return;

    QString id;
    // An exact repeat moves to the front and keeps its id, so an id already handed out stays
    // usable.
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        const QVariantMap entry = m_entries.at(i).toMap();
        if (entry.value(QStringLiteral("text")).toString() == text) {
            id = entry.value(QStringLiteral("id")).toString();
            m_entries.removeAt(i);
            break;
        }
    }
    if (id.isEmpty())
        id = QUuid::createUuid().toString(QUuid::WithoutBraces);

    const QDateTime now = m_now();
    m_entries.prepend(QVariantMap{{QStringLiteral("id"), id},
                                  {QStringLiteral("text"), text},
                                  {QStringLiteral("capturedAt"), now.toUTC().toString(Qt::ISODate)}});
    while (m_entries.size() > maxEntries)
        m_entries.removeLast();
    m_notifier.publish();
}

bool ClipboardHistory::copy(const QString &id)
{
    if (!m_alive || !m_enabled || !m_backend)
        return false;
    QString text;
    bool found = false;
    for (const QVariant &value : std::as_const(m_entries)) {
        const QVariantMap entry = value.toMap();
        if (entry.value(QStringLiteral("id")).toString() == id) {
            text = entry.value(QStringLiteral("text")).toString();
            found = true;
            break;
        }
    }
    if (!found)
        return false;

    // The text was copied to a local first because the write may re-enter and change the list.
    const quint64 generation = m_generation;
    const bool ok = m_backend->writeText(text);
    if (m_generation != generation || !m_alive || !m_enabled)
        return false;
    // Our own write is not a new copy, whether it succeeded or not.
    captureBaseline();
    m_message = ok ? QStringLiteral("已复制") : QStringLiteral("复制失败，请稍后重试。");
    m_notifier.publish();
    return ok;
}

void ClipboardHistory::remove(const QString &id)
{
    if (!m_alive)
        return;
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        if (m_entries.at(i).toMap().value(QStringLiteral("id")).toString() == id) {
            m_entries.removeAt(i);
            m_message.clear();
            m_notifier.publish();
            return;
        }
    }
}

void ClipboardHistory::clear()
{
    if (!m_alive)
        return;
    // Drops a text whose read is under way. Its number is already the baseline, so it does not
    // come back on the next poll.
    ++m_generation;
    m_entries.clear();
    m_message.clear();
    m_notifier.publish();
}

void ClipboardHistory::shutdown()
{
    // Clearing the alive flag is final: nothing sets it again, and the setters, copy, remove and
    // clear all test it.
    ++m_generation;
    m_enabled = false;
    m_paused = false;
    m_alive = false;
    m_baseline.reset();
    m_entries.clear();
    m_message.clear();
    m_pollTimer.stop();
    m_notifier.publish();
}

} // namespace TobrinStores
