#pragma once

// Readying the process heap for a start-up that allocates a lot at once (the demo's kd-tree
// build touches some 12 MiB of fresh memory). On virtual machines the first touch of each new
// page can cost tens of microseconds, thousands of times over; backing the memory in one
// request costs a few milliseconds, and in huge pages, where the kernel offers them, the
// build itself runs twice as fast. A tuning only: allocation works the same without it.

#include <cstddef>

namespace vrel::platform {

#ifdef _WIN32
inline bool prepareHeap(std::size_t /*bytes*/) { return false; }
#else
// Once per process: keeps blocks of up to `bytes` in the heap (not in mappings of their own),
// keeps freed memory there for reuse, and backs `bytes` of it before anything needs it.
// Returns whether this call backed the memory; false after the first call, and where the C
// library, the kernel or a sanitizer's allocator offers no way to do so.
bool prepareHeap(std::size_t bytes);
#endif

}  // namespace vrel::platform
