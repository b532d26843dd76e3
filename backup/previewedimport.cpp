/*
 * Keeps the shared preview state: cancel raises the generation, empties preview, window and
 * pending data, then publishes, while within decides whether a confirm comes in time.
 */
#include "backup/previewedimport.h"

#include <QUuid>

#include <chrono>

namespace TobrinBackup {

namespace {

constexpr qint64 maxMonotonicMs = 1000000000000;

} // namespace

PreviewedImport::PreviewedImport(Clock clock, End end, QObject *parent)
    : QObject(parent)
    , m_clock(std::move(clock))
    , m_end(end)
{ }

void PreviewedImport::cancel()
{
    ++m_generation;
    m_preview.clear();
    m_window = {};
    dropPending();
    publishChanges();
}

bool PreviewedImport::within(const Window &window, qint64 reading) const
{
    if (!window.open || reading < window.start)
        return false;
    // The reading is not before the start, so the unsigned difference cannot wrap. From 1000,
    // reading 120999 counts for both ends, 121000 only for Included.
    const quint64 elapsed = quint64(reading) - quint64(window.start);
    return m_end == End::Included ? elapsed <= quint64(validityMs) : elapsed < quint64(validityMs);
}

bool PreviewedImport::rejectWith(const QString &text)
{
    m_message = text;
    publishChanges();
    return false;
}

QString PreviewedImport::newPreviewId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

bool PreviewedImport::monotonicReading(qint64 reading)
{
    return reading >= 0 && reading <= maxMonotonicMs;
}

} // namespace TobrinBackup
