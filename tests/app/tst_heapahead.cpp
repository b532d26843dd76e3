// The heap mapped ahead: a thread then fills that much of its heap with few
// page faults, counted by the kernel for the thread alone.

#include "app/heapahead.h"

#include <QTest>

#include <cerrno>
#include <cstdlib>
#include <thread>
#include <vector>

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace TobrinApp;

namespace {

constexpr std::size_t kMiB = std::size_t(1) << 20;
const std::size_t kPage = std::size_t(sysconf(_SC_PAGESIZE));

long threadFaults()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

// Page faults while this thread allocates `bytes` in blocks its arena serves
// and writes to every page of them.
long faultsFilling(std::size_t bytes)
{
    constexpr std::size_t kBlock = 64 * 1024;
    std::vector<char *> blocks;
    blocks.reserve(bytes / kBlock);
    const long before = threadFaults();
    for (std::size_t filled = 0; filled < bytes; filled += kBlock) {
        auto *block = static_cast<char *>(std::malloc(kBlock));
        for (std::size_t at = 0; at < kBlock; at += kPage)
            block[at] = 1;
        blocks.push_back(block);
    }
    const long faults = threadFaults() - before;
    for (char *block : blocks)
        std::free(block);
    return faults;
}

template<typename Work> long onNewThread(Work work)
{
    long result = 0;
    std::thread([&] { result = work(); }).join();
    return result;
}

enum class Ahead {
    None,
    ThisThread,
    NextThread
};

// In a child process of its own, so that no arena an earlier case filled is
// handed to the thread: the faults of a new thread that fills `filled` bytes.
long faultsInFreshProcess(Ahead ahead, std::size_t filled)
{
    int out[2];
    if (pipe(out) != 0)
        return -1;
    const pid_t child = fork();
    if (child == 0) {
        close(out[0]);
        if (ahead == Ahead::NextThread)
            mapHeapAheadForNextThread(8 * kMiB);
        const long faults = onNewThread([&] {
            if (ahead == Ahead::ThisThread)
                mapHeapAhead(8 * kMiB);
            return faultsFilling(filled);
        });
        const bool written = write(out[1], &faults, sizeof faults) == ssize_t(sizeof faults);
        _exit(written ? 0 : 1);
    }
    close(out[1]);
    long faults = -1;
    if (child < 0 || read(out[0], &faults, sizeof faults) != ssize_t(sizeof faults))
        faults = -1;
    close(out[0]);
    int status = 0;
    if (child > 0)
        waitpid(child, &status, 0);
    return faults;
}

} // namespace

Q_DECLARE_METATYPE(Ahead)

class TestHeapAhead : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void fewFaultsWhereMappedAhead_data();
    void fewFaultsWhereMappedAhead();
};

void TestHeapAhead::initTestCase()
{
#ifdef __SANITIZE_ADDRESS__
    QSKIP("the sanitizer's allocator has arenas of its own");
#endif
    // The count itself: a fresh mapping faults once for each page written.
    const std::size_t bytes = 256 * kPage;
    auto *fresh = static_cast<char *>(
        mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    QVERIFY(fresh != MAP_FAILED);
    const long before = threadFaults();
    for (std::size_t at = 0; at < bytes; at += kPage)
        fresh[at] = 1;
    const long faults = threadFaults() - before;
    const int populated = madvise(fresh, bytes, MADV_POPULATE_WRITE);
    const int error = errno;
    munmap(fresh, bytes);
    QCOMPARE_GE(faults, 256);
    if (populated != 0 && error == EINVAL)
        QSKIP("this kernel cannot map pages ahead (before Linux 5.14)");
}

void TestHeapAhead::fewFaultsWhereMappedAhead_data()
{
    QTest::addColumn<Ahead>("ahead");
    QTest::addColumn<bool>("fewFaults");
    QTest::addRow("not mapped ahead") << Ahead::None << false;
    // On the thread that asks, as the start's main thread does.
    QTest::addRow("this thread") << Ahead::ThisThread << true;
    // On the thread made next, as the engine's loader thread is.
    QTest::addRow("next thread") << Ahead::NextThread << true;
}

void TestHeapAhead::fewFaultsWhereMappedAhead()
{
    QFETCH(Ahead, ahead);
    QFETCH(bool, fewFaults);
    const std::size_t filled = 4 * kMiB;
    const long pages = long(filled / kPage);
    const long faults = faultsInFreshProcess(ahead, filled);
    QCOMPARE_GE(faults, 0);
    if (fewFaults)
        QCOMPARE_LT(faults, pages / 10);
    else
        QCOMPARE_GE(faults, pages * 3 / 4);
}

QTEST_GUILESS_MAIN(TestHeapAhead)
#include "tst_heapahead.moc"
