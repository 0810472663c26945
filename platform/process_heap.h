#pragma once

// Readying the process heap for a start-up that allocates a lot at once (the demo's kd-tree
// build touches some 12 MiB of fresh memory). On virtual machines the first touch of each new
// page can cost tens of microseconds, thousands of times over; backing the memory in one
// request costs a few milliseconds, and in huge pages, where the kernel offers them, the
// build itself runs twice as fast. A tuning only: allocation works the same without it.

#include <cstddef>
#include <cstdint>
#include <new>

namespace vrel::platform {

// Memory for the kd-tree's large arrays (core/large_block.h's source), aligned to 64 bytes. A
// block of at least kHugeBlockBytes is mapped on its own, aligned to huge pages and marked for
// them, so that the kernel backs it 2 MiB at a time where it offers them on request: a build
// over a million shapes writes some 300 MiB of fresh memory, and its walks read most of it.
// Smaller blocks, and all blocks where the system has no such request, come from the C++
// allocator. Null when there is no memory.
inline constexpr std::size_t kHugeBlockBytes = std::size_t{4} << 20;

#ifdef _WIN32
inline bool prepareHeap(std::size_t /*bytes*/) { return false; }
inline void* allocateLargeBlock(std::size_t bytes) {
    if (bytes > static_cast<std::size_t>(PTRDIFF_MAX)) return nullptr;
    return ::operator new[](bytes, std::align_val_t{64}, std::nothrow);
}
inline void releaseLargeBlock(void* block, std::size_t /*bytes*/) {
    ::operator delete[](block, std::align_val_t{64});
}
#else
void* allocateLargeBlock(std::size_t bytes);
void releaseLargeBlock(void* block, std::size_t bytes);

// Once per process: keeps blocks of up to `bytes` in the heap (not in mappings of their own),
// keeps freed memory there for reuse, and backs `bytes` of it before anything needs it.
// Returns whether this call backed the memory; false after the first call, and where the C
// library, the kernel or a sanitizer's allocator offers no way to do so.
bool prepareHeap(std::size_t bytes);
#endif

}  // namespace vrel::platform
