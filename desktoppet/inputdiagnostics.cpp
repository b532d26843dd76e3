/*
 * Writes each reported stage as one JSON line, from whatever thread reports it, and adds a
 * heartbeat from a thread of its own, so that a stalled GUI thread still leaves a trace. The
 * thread that runs the constructor is taken as the GUI thread. Lines pass through
 * writeDiagnosticLine, which numbers and limits them under one mutex that also guards the
 * counters. The destructor writes a summary, joins the heartbeat thread and then writes a closing
 * line.
 */
#include "desktoppet/inputdiagnostics.h"

#include "playback/diagnosticepoch.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>

#include <pthread.h>
#include <time.h>
#include <unistd.h>

namespace TobrinDesktopPet {

struct InputDiagnostics::Private
{
    QFile file;
    QElapsedTimer clock;
    quint32 guiThreadId = 0;
    pthread_t guiThread{};
    std::mutex mutex;
    std::condition_variable wake;
    std::atomic<bool> stop{false};
    std::thread watchdog;
    quint64 lines = 0;
    quint64 bytes = 0;
    std::atomic<quint64> dropped{0};
    quint64 ticks = 0;
    quint64 frameSwaps = 0;
    qint64 lastTick = -1;
    QString lastGuiStage;
    bool enabled = false;

    // CPU time used by the GUI thread, whichever thread asks: 2 s and 500,000 ns give 2000.5. It
    // returns -1 when that clock cannot be read.
    double guiThreadCpuMs() const
    {
        clockid_t id;
        timespec ts{};
        if (pthread_getcpuclockid(guiThread, &id) != 0 || clock_gettime(id, &ts) != 0)
            return -1;
        return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
    }
};

namespace {

quint32 currentThreadId()
{
    return quint32(gettid());
}

} // namespace

InputDiagnostics::InputDiagnostics(const QString &path)
    : d(std::make_unique<Private>())
{
    if (path.isEmpty())
        return;
    d->clock.start();
    d->file.setFileName(path);
    // Set before the first line, which writeDiagnosticLine would otherwise discard; that line also
    // reads the clock and both thread fields.
    d->enabled = true;
    d->guiThreadId = currentThreadId();
    d->guiThread = pthread_self();
    // A failed open is not fatal: the start line reports it and the lines still go to stderr.
    const bool opened = d->file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    writeDiagnosticLine("diagnostics.start",
                        {{QStringLiteral("schema"), QStringLiteral("pet-qt-input-diagnostics/v1")},
                         {QStringLiteral("fileOpened"), opened},
                         {QStringLiteral("maxLines"), double(maxLines)},
                         {QStringLiteral("maxBytes"), double(maxBytes)},
                         {QStringLiteral("diagnosticOnly"), true}},
                        true);
    // Started last, when everything the loop reads is set. If it fails, the constructor throws and
    // the destructor does not run, so no closing lines follow.
    try {
        d->watchdog = std::thread([this] { heartbeatLoop(); });
    } catch (const std::system_error &) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
}

InputDiagnostics::~InputDiagnostics()
{
    if (!d->enabled)
        return;
    QJsonObject summary;
    {
        // The counters are copied in a scope of their own because writeDiagnosticLine locks the
        // same mutex, which is not recursive.
        std::lock_guard lock(d->mutex);
        summary = {{QStringLiteral("enabled"), true},
                   {QStringLiteral("lines"), double(d->lines)},
                   {QStringLiteral("bytes"), double(d->bytes)},
                   {QStringLiteral("dropped"), double(d->dropped.load())},
                   {QStringLiteral("ticks"), double(d->ticks)},
                   {QStringLiteral("frameSwaps"), double(d->frameSwaps)},
                   {QStringLiteral("lastGuiStage"), d->lastGuiStage}};
    }
    writeDiagnosticLine("diagnostics.destroy.begin", summary, true);
    {
        // Setting the flag under the mutex keeps it from falling between the loop's check and its
        // sleep, where the notification would be lost and the join would wait out the second.
        std::lock_guard lock(d->mutex);
        d->stop = true;
    }
    d->wake.notify_all();
    if (d->watchdog.joinable())
        d->watchdog.join();
    // After the join, so no heartbeat can follow this line.
    writeDiagnosticLine("diagnostics.destroy.end", {}, true);
}

bool InputDiagnostics::enabled() const
{
    return d->enabled;
}

// The fields added here replace any of the same name that the caller passed.
void InputDiagnostics::writeDiagnosticLine(const char *stage, QJsonObject fields, bool important)
{
    if (!d->enabled)
        return;
    const QString stageName = QString::fromLatin1(stage);
    const quint32 writer = currentThreadId();
    fields.insert(QStringLiteral("diagnosticNs"), double(PetPlayback::diagnosticNs()));
    fields.insert(QStringLiteral("stage"), stageName);
    fields.insert(QStringLiteral("ms"), double(d->clock.elapsed()));
    fields.insert(QStringLiteral("guiThreadCpuMs"), d->guiThreadCpuMs());
    fields.insert(QStringLiteral("writerThreadId"), double(writer));
    fields.insert(QStringLiteral("guiThreadId"), double(d->guiThreadId));

    // With 992 lines written a heartbeat is dropped, while the destructor's lines still get
    // through up to 1024.
    const quint64 lineLimit = important ? maxLines : maxOrdinaryLines;
    const quint64 byteLimit = important ? maxBytes : maxOrdinaryBytes;
    std::lock_guard lock(d->mutex);
    if (d->lines >= lineLimit) {
        ++d->dropped;
        return;
    }
    // Numbered under the lock, so accepted lines count from 0 without gaps; lost ones show only in
    // the dropped count. The line's length depends on this number, so the byte limit is checked
    // after it is built.
    fields.insert(QStringLiteral("seq"), double(d->lines));
    fields.insert(QStringLiteral("dropped"), double(d->dropped.load()));
    const QByteArray line = QJsonDocument(fields).toJson(QJsonDocument::Compact) + '\n';
    if (d->bytes + quint64(line.size()) > byteLimit) {
        ++d->dropped;
        return;
    }
    ++d->lines;
    d->bytes += quint64(line.size());
    // Other threads leave this alone, or a heartbeat would overwrite the very stage it is there to
    // report.
    if (writer == d->guiThreadId)
        d->lastGuiStage = stageName;
    if (d->file.isOpen()) {
        d->file.write(line);
        // Flushed line by line, so the last stage before a hang or crash is not left in a buffer.
        d->file.flush();
    }
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}

void InputDiagnostics::heartbeatLoop()
{
    for (;;) {
        QJsonObject fields;
        {
            std::unique_lock lock(d->mutex);
            // Sleeps for a second, or until the destructor sets stop; the predicate makes a
            // spurious wakeup go back to waiting.
            d->wake.wait_for(lock, std::chrono::seconds(1), [this] { return d->stop.load(); });
            if (d->stop)
                return;
            const qint64 age = d->lastTick < 0 ? -1 : d->clock.elapsed() - d->lastTick;
            fields = {{QStringLiteral("lastGuiStage"), d->lastGuiStage},
                      {QStringLiteral("lastTickAgeMs"), double(age)},
                      {QStringLiteral("ticks"), double(d->ticks)},
                      {QStringLiteral("frameSwaps"), double(d->frameSwaps)}};
        }
        writeDiagnosticLine("watchdog.heartbeat", fields, false);
    }
}

} // namespace TobrinDesktopPet
