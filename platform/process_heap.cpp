#include "platform/process_heap.h"

#include <cstdint>
#include <cstdlib>
#include <new>

#include "core/sanitizers.h"

// The address sanitizer's allocator does not take the C library's tuning.
#if defined(__GLIBC__) && !defined(VREL_ADDRESS_SANITIZER)
#define VREL_TUNE_GLIBC_HEAP 1
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace vrel::platform {

namespace {

#if defined(VREL_TUNE_GLIBC_HEAP)
constexpr std::size_t kHugePage = std::size_t{2} << 20;
#endif

#if defined(VREL_TUNE_GLIBC_HEAP) && defined(MADV_POPULATE_WRITE)
// The whole pages of `size` bytes inside [begin, begin + bytes), or an empty range.
struct PageRange {
    std::uintptr_t first;
    std::uintptr_t last;
};

PageRange pagesInside(void* begin, std::size_t bytes, std::uintptr_t size) {
    const auto first = (reinterpret_cast<std::uintptr_t>(begin) + size - 1) & ~(size - 1);
    const auto last = (reinterpret_cast<std::uintptr_t>(begin) + bytes) & ~(size - 1);
    return last > first ? PageRange{first, last} : PageRange{0, 0};
}

// Asks for huge pages where the kernel gives them on request. A build touching megabytes of
// fresh memory through small pages spends as long again on address translation misses, which
// on a virtual machine walk two sets of page tables. Only a hint: nothing changes without it.
void preferHugePages(void* begin, std::size_t bytes) {
#if defined(MADV_HUGEPAGE)
    const PageRange huge = pagesInside(begin, bytes, kHugePage);
    if (huge.last > huge.first) {
        madvise(reinterpret_cast<void*>(huge.first), huge.last - huge.first, MADV_HUGEPAGE);
    }
#else
    (void)begin;
    (void)bytes;
#endif
}

// Backs the whole pages inside [begin, begin + bytes) in one request.
bool backPages(void* begin, std::size_t bytes) {
    const PageRange pages =
        pagesInside(begin, bytes, static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE)));
    if (pages.last == pages.first) return false;
    return madvise(reinterpret_cast<void*>(pages.first), pages.last - pages.first,
                   MADV_POPULATE_WRITE) == 0;
}
#endif

#if defined(VREL_TUNE_GLIBC_HEAP) && defined(MADV_HUGEPAGE)
bool mappedOnItsOwn(std::size_t bytes) { return bytes >= kHugeBlockBytes; }

// Huge pages in the mapping of a block of `bytes`.
std::size_t mappedBytes(std::size_t bytes) { return (bytes + kHugePage - 1) & ~(kHugePage - 1); }
#endif

}  // namespace

void* allocateLargeBlock(std::size_t bytes) {
    // Beyond any address space, and beyond what the mapping's rounding can add to.
    if (bytes > static_cast<std::size_t>(PTRDIFF_MAX)) return nullptr;
#if defined(VREL_TUNE_GLIBC_HEAP) && defined(MADV_HUGEPAGE)
    if (mappedOnItsOwn(bytes)) {
        // Mapped one huge page over, then trimmed to a huge page's alignment at both ends.
        const std::size_t length = mappedBytes(bytes);
        void* mapped = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) return nullptr;
        const auto start = reinterpret_cast<std::uintptr_t>(mapped);
        const std::uintptr_t aligned = (start + kHugePage - 1) & ~(std::uintptr_t{kHugePage} - 1);
        if (aligned > start) munmap(mapped, aligned - start);
        const std::uintptr_t tail = start + length + kHugePage - (aligned + length);
        if (tail > 0) munmap(reinterpret_cast<void*>(aligned + length), tail);
        madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
        return reinterpret_cast<void*>(aligned);
    }
#endif
    return ::operator new[](bytes, std::align_val_t{64}, std::nothrow);
}

void releaseLargeBlock(void* block, [[maybe_unused]] std::size_t bytes) {
#if defined(VREL_TUNE_GLIBC_HEAP) && defined(MADV_HUGEPAGE)
    if (mappedOnItsOwn(bytes)) {
        munmap(block, mappedBytes(bytes));
        return;
    }
#endif
    ::operator delete[](block, std::align_val_t{64});
}

bool prepareHeap(std::size_t bytes) {
#if defined(VREL_TUNE_GLIBC_HEAP) && defined(MADV_POPULATE_WRITE)
    static bool prepared = false;
    if (prepared || bytes == 0) return false;
    prepared = true;
    // Blocks up to twice the size come from the heap, and the heap keeps up to four times the
    // size free instead of giving it back, so the backed pages serve the start-up and stay.
    const int limit = bytes <= (std::size_t{1} << 28) ? static_cast<int>(bytes) : 1 << 28;
    mallopt(M_MMAP_THRESHOLD, 2 * limit);
    mallopt(M_TRIM_THRESHOLD, 4 * limit);
    // A block of the size extends the heap; freed, it stays there as backed free memory.
    void* block = std::malloc(static_cast<std::size_t>(limit));
    if (block == nullptr) return false;
    preferHugePages(block, static_cast<std::size_t>(limit));
    const bool backed = backPages(block, static_cast<std::size_t>(limit));
    std::free(block);
    return backed;
#else
    (void)bytes;
    return false;
#endif
}

}  // namespace vrel::platform
