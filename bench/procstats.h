#pragma once

#include <QtGlobal>

#include <sys/types.h>

// What one process costs, read from /proc.
namespace TobrinBench {

struct ProcSample
{
    qint64 atNs = 0;            // monotonic time of the reading
    double cpuSeconds = 0;      // utime + stime of all threads
    qint64 contextSwitches = 0; // voluntary + involuntary, summed over the live threads
    int threads = 0;
    double rssMiB = 0;
    double pssMiB = 0;
    bool valid = false;
};

ProcSample readProcess(pid_t pid);

// CPU as a percentage of one core, and context switches per second, between two readings.
double cpuPercent(const ProcSample &from, const ProcSample &to);
double switchesPerSecond(const ProcSample &from, const ProcSample &to);

qint64 monotonicNs();

} // namespace TobrinBench
