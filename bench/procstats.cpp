/*
 * Reads one process's figures from /proc and turns samples into rates. readProcess() takes a
 * sample; cpuPercent() compares two of them, while a SwitchTally starts from one and is fed later
 * ones through add(). The rates divide by monotonic time between samples, so samples must be added
 * in the order they were taken. A reading that failed midway comes back with valid false and
 * partly filled, so callers must test that flag before using the figures.
 */
#include "bench/procstats.h"

#include <QDir>
#include <QFile>

#include <ctime>
#include <unistd.h>

namespace TobrinBench {

namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The number after "<key>:" in a /proc key-value file, or -1.
qint64 field(const QByteArray &text, const QByteArray &key)
{
    for (const QByteArray &line : text.split('\n')) {
        // The colon is part of the match, and the key must open the line:
        // "voluntary_ctxt_switches" does not match the "nonvoluntary_ctxt_switches" line.
        if (line.startsWith(QByteArray(key + ':')))
            return line.mid(key.size() + 1).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

} // namespace

qint64 monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

ProcSample readProcess(pid_t pid)
{
    ProcSample sample;
    sample.atNs = monotonicNs();
    const QString base = QStringLiteral("/proc/%1/").arg(pid);
    // The command name may hold spaces and parentheses: fields follow the last ')'.
    const QByteArray stat = readAll(base + QStringLiteral("stat"));
    // The cut text starts at the state, field 3 of the line, so indexes 11 and 12 are fields 14
    // and 15, utime and stime. An unreadable file gives a list of one empty item, which the size
    // test turns away.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return sample;
    const double ticks = double(sysconf(_SC_CLK_TCK));
    sample.cpuSeconds = (fields.at(11).toDouble() + fields.at(12).toDouble()) / ticks;

    sample.threads = int(field(readAll(base + QStringLiteral("status")), "Threads"));
    const QStringList tasks = QDir(base + QStringLiteral("task"))
                                  .entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &task : tasks) {
        const QByteArray status = readAll(base + QStringLiteral("task/") + task + QStringLiteral("/status"));
        // A thread that ended between the listing and its reading is skipped.
        const qint64 voluntary = field(status, "voluntary_ctxt_switches");
        const qint64 involuntary = field(status, "nonvoluntary_ctxt_switches");
        if (voluntary >= 0 && involuntary >= 0)
            sample.threadSwitches.insert(task.toLongLong(), Switches{voluntary, involuntary});
    }
    const QByteArray rollup = readAll(base + QStringLiteral("smaps_rollup"));
    sample.rssMiB = double(field(rollup, "Rss")) / 1024.0;
    sample.pssMiB = double(field(rollup, "Pss")) / 1024.0;
    // A process that goes away between the reads leaves the thread count or the memory text unset,
    // which makes the whole sample invalid.
    sample.valid = sample.threads > 0 && !rollup.isEmpty();
    return sample;
}

double cpuPercent(const ProcSample &from, const ProcSample &to)
{
    const double seconds = double(to.atNs - from.atNs) / 1e9;
    // Half a second of processor time within two seconds gives 25; several busy threads can pass
    // 100. Readings with no time between them give 0.
    return seconds > 0 ? 100.0 * (to.cpuSeconds - from.cpuSeconds) / seconds : 0;
}

SwitchTally::SwitchTally(const ProcSample &from)
    : m_fromNs(from.atNs)
    , m_toNs(from.atNs)
{
    for (auto it = from.threadSwitches.cbegin(); it != from.threadSwitches.cend(); ++it)
        m_threads.insert(it.key(), Thread{it.value(), it.value()});
}

void SwitchTally::add(const ProcSample &sample)
{
    if (!sample.valid)
        return;
    m_toNs = sample.atNs;
    for (auto it = sample.threadSwitches.cbegin(); it != sample.threadSwitches.cend(); ++it) {
        const auto known = m_threads.find(it.key());
        if (known == m_threads.end()) {
            m_threads.insert(it.key(), Thread{Switches{}, it.value()});
            continue;
        }
        // Counts that went down belong to a new thread under a reused id.
        if (it.value().voluntary < known->last.voluntary
            || it.value().involuntary < known->last.involuntary) {
            // With start 10, last 50 and a new count of 3, 40 moves to m_ended and the new thread
            // counts from zero, so the total becomes 43.
            m_ended.voluntary += known->last.voluntary - known->start.voluntary;
            m_ended.involuntary += known->last.involuntary - known->start.involuntary;
            known->start = Switches{};
        }
        known->last = it.value();
    }
}

// Sums what the ended threads left and what the current ones gained, so threads present in the
// first sample start at nothing.
Switches SwitchTally::total() const
{
    Switches sum = m_ended;
    for (const Thread &thread : m_threads) {
        sum.voluntary += thread.last.voluntary - thread.start.voluntary;
        sum.involuntary += thread.last.involuntary - thread.start.involuntary;
    }
    return sum;
}

double SwitchTally::wakeupsPerSecond() const
{
    const double seconds = double(m_toNs - m_fromNs) / 1e9;
    return seconds > 0 ? double(total().voluntary) / seconds : 0;
}

double SwitchTally::preemptionsPerSecond() const
{
    const double seconds = double(m_toNs - m_fromNs) / 1e9;
    return seconds > 0 ? double(total().involuntary) / seconds : 0;
}

} // namespace TobrinBench
