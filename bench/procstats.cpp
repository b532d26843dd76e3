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
        sample.contextSwitches.insert(task.toLongLong(),
                                      std::max<qint64>(0, field(status, "voluntary_ctxt_switches"))
                                          + std::max<qint64>(0, field(status, "nonvoluntary_ctxt_switches")));
    }
    const QByteArray rollup = readAll(base + QStringLiteral("smaps_rollup"));
    sample.rssMiB = double(field(rollup, "Rss")) / 1024.0;
    sample.pssMiB = double(field(rollup, "Pss")) / 1024.0;
    sample.valid = sample.threads > 0 && !rollup.isEmpty();
    return sample;
}

double cpuPercent(const ProcSample &from, const ProcSample &to)
{
    const double seconds = double(to.atNs - from.atNs) / 1e9;
    return seconds > 0 ? 100.0 * (to.cpuSeconds - from.cpuSeconds) / seconds : 0;
}

double switchesPerSecond(const ProcSample &from, const ProcSample &to)
{
    const double seconds = double(to.atNs - from.atNs) / 1e9;
    if (seconds <= 0)
        return 0;
    qint64 switches = 0;
    for (auto it = to.contextSwitches.cbegin(); it != to.contextSwitches.cend(); ++it)
        switches += std::max<qint64>(0, it.value() - from.contextSwitches.value(it.key(), 0));
    return double(switches) / seconds;
}

} // namespace TobrinBench
