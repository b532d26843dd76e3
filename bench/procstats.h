#pragma once

#include <QHash>
#include <QtGlobal>

#include <sys/types.h>

// What one process costs, read from /proc.
namespace TobrinBench {

struct ProcSample
{
    qint64 atNs = 0;       // monotonic time of the reading
    double cpuSeconds = 0; // utime + stime of all threads
    // Voluntary + involuntary context switches of each live thread, by thread id.
    QHash<qint64, qint64> contextSwitches;
    int threads = 0;
    double rssMiB = 0;
    double pssMiB = 0;
    bool valid = false;
};

ProcSample readProcess(pid_t pid);

// CPU as a percentage of one core, and context switches per second, between two
// readings. A thread that ended in between takes its switches with it, so only
// the threads alive at the second reading count (from zero if they are new).
double cpuPercent(const ProcSample &from, const ProcSample &to);
double switchesPerSecond(const ProcSample &from, const ProcSample &to);

qint64 monotonicNs();

} // namespace TobrinBench
