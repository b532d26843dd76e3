#pragma once

#include <QHash>
#include <QtGlobal>

#include <sys/types.h>

// What one process costs, read from /proc.
namespace TobrinBench {

// The context switches of one thread so far.
struct Switches
{
    qint64 voluntary = 0;   // the thread slept: it waited for something and was woken
    qint64 involuntary = 0; // the scheduler took the core away: a preemption
};

struct ProcSample
{
    qint64 atNs = 0;                        // monotonic time of the reading
    double cpuSeconds = 0;                  // utime + stime of the process, ended threads included
    QHash<qint64, Switches> threadSwitches; // each live thread, by thread id
    int threads = 0;
    double rssMiB = 0;
    double pssMiB = 0;
    bool valid = false;
};

ProcSample readProcess(pid_t pid);

// CPU as a percentage of one core between two readings: the kernel keeps the
// time of ended threads in the process's own figures.
double cpuPercent(const ProcSample &from, const ProcSample &to);

// Follows the context switches of every thread of a process over a time:
// the kernel keeps a thread's counts only while it lives, so the threads are
// read every few milliseconds, and one that ends keeps what it had at the
// last reading.
class SwitchTally
{
public:
    explicit SwitchTally(const ProcSample &from);
    void add(const ProcSample &sample);

    // Per second since the first sample, up to the last one added.
    double wakeupsPerSecond() const;
    double preemptionsPerSecond() const;

private:
    struct Thread
    {
        Switches start; // at the first reading (zero for a thread born later)
        Switches last;  // at the latest reading
    };
    qint64 m_fromNs = 0;
    qint64 m_toNs = 0;
    Switches m_ended; // threads replaced under a reused id
    QHash<qint64, Thread> m_threads;

    Switches total() const;
};

qint64 monotonicNs();

} // namespace TobrinBench
