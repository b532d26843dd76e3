#include "app/heapahead.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <vector>

namespace TobrinApp {

namespace {
#if defined(MADV_POPULATE_WRITE) && !defined(__SANITIZE_ADDRESS__)
// Under glibc's smallest threshold for serving a block with mmap of its own,
// so every block comes from the arena's heap.
constexpr std::size_t kBlockBytes = 96 * 1024;

// Kept for the whole run, and reachable, so leak checkers do not count them.
std::atomic<void *> g_keptBlocks[2];

void keepTaken(void *block)
{
    for (auto &slot : g_keptBlocks) {
        void *empty = nullptr;
        if (slot.compare_exchange_strong(empty, block))
            return;
    }
}

std::vector<std::uintptr_t> takeBlocks(std::size_t bytes)
{
    std::vector<std::uintptr_t> blocks;
    blocks.reserve(bytes / kBlockBytes + 1);
    for (std::size_t taken = 0; taken <= bytes; taken += kBlockBytes) {
        void *block = std::malloc(kBlockBytes);
        if (!block)
            break;
        blocks.push_back(reinterpret_cast<std::uintptr_t>(block));
    }
    std::sort(blocks.begin(), blocks.end());
    return blocks;
}

// Blocks one after the other, as the heap's top gives them: any other
// allocator, or a heap with holes, is left alone.
bool oneRun(const std::vector<std::uintptr_t> &blocks)
{
    if (blocks.size() < 3)
        return false;
    const std::uintptr_t stride = blocks[1] - blocks[0];
    return stride >= kBlockBytes && stride < kBlockBytes + 64
        && std::adjacent_find(blocks.begin(), blocks.end(),
                              [stride](std::uintptr_t a, std::uintptr_t b) { return b - a != stride; })
        == blocks.end();
}
#endif
} // namespace

void mapHeapAhead(std::size_t bytes)
{
    // A sanitizer's allocator has arenas of its own.
#if defined(MADV_POPULATE_WRITE) && !defined(__SANITIZE_ADDRESS__)
    const std::vector<std::uintptr_t> blocks = takeBlocks(bytes);
    if (!oneRun(blocks)) {
        for (const std::uintptr_t block : blocks)
            std::free(reinterpret_cast<void *>(block));
        return;
    }
    // The highest block stays taken, so the freed ones below it are not
    // given back to the system as free space at the heap's top would be.
    const std::uintptr_t top = blocks.back();
    keepTaken(reinterpret_cast<void *>(top));
    for (auto block = blocks.begin(); block + 1 != blocks.end(); ++block)
        std::free(reinterpret_cast<void *>(*block));
    const auto page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    const std::uintptr_t from = (blocks.front() + page - 1) & ~(page - 1);
    const std::uintptr_t to = top & ~(page - 1);
    // A hint: where it fails, the pages are mapped at their first touch.
    if (to > from)
        madvise(reinterpret_cast<void *>(from), to - from, MADV_POPULATE_WRITE);
#else
    (void)bytes;
#endif
}

void mapHeapAheadForNextThread(std::size_t bytes)
{
    try {
        std::thread([bytes] { mapHeapAhead(bytes); }).join();
    } catch (const std::system_error &) {
        // No thread to spare: the next thread's heap fills as it goes.
    }
}

} // namespace TobrinApp
