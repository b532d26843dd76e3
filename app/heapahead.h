#pragma once

#include <cstddef>

namespace TobrinApp {

// A fresh heap page costs a page fault at its first touch, about 12 µs each
// on a virtual machine, and the start touches a few thousand of them; one
// madvise call maps the same pages for about a tenth of that each.

// Maps about `bytes` of free heap ahead in the calling thread's malloc arena.
// Where the kernel or the allocator cannot, it leaves the heap as it is.
void mapHeapAhead(std::size_t bytes);

// The same for the next thread that first allocates: the heap is mapped on a
// short-lived thread, and glibc hands an ended thread's arena to the next new
// thread. Call just before making that thread.
void mapHeapAheadForNextThread(std::size_t bytes);

} // namespace TobrinApp
