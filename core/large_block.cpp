/*
 * Keeps one process-wide source of large blocks; each LargeBlock copies that source's release
 * function beside its pointer, which is how a block outlives a change of source.
 */
#include "core/large_block.h"

#include <new>

namespace vrel {

namespace {

void* allocateFromCpp(std::size_t bytes) {
    return ::operator new[](bytes, std::align_val_t{kLargeBlockAlignment}, std::nothrow);
}

void releaseToCpp(void* block, std::size_t /*bytes*/) {
    ::operator delete[](block, std::align_val_t{kLargeBlockAlignment});
}

LargeBlockSource installed = {allocateFromCpp, releaseToCpp};

}  // namespace

LargeBlockSource cppAllocatorBlocks() { return {allocateFromCpp, releaseToCpp}; }

void useLargeBlockSource(const LargeBlockSource& source) { installed = source; }

LargeBlock::LargeBlock(std::size_t size) {
    if (size == 0) return;
    data = static_cast<std::byte*>(installed.allocate(size));
    if (data == nullptr) return;
    // Set only after success, so a refused request leaves size() at 0.
    bytes = size;
    release = installed.release;
}

LargeBlock::~LargeBlock() {
    if (data != nullptr) release(data, bytes);
}

// Moves swap with an empty block, so the moved-from object's destructor finds null and releases
// nothing.
void LargeBlock::swap(LargeBlock& other) noexcept {
    std::swap(data, other.data);
    std::swap(bytes, other.bytes);
    std::swap(release, other.release);
}

}  // namespace vrel
