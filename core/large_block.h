#pragma once

// The memory of the kd-tree's large arrays: the surface-area build's event lists and a tree's
// walk block, tens to hundreds of megabytes on scenes of a million shapes. They come from the
// C++ allocator unless the program installs another source, such as the platform's, which maps
// blocks of several huge pages on their own and asks the system for huge pages there: on a
// virtual machine the first write to each small page, and the address-translation misses of a
// walk over hundreds of megabytes, cost far more than on bare hardware. A tuning only: every
// source gives the same trees and pictures.

#include <cstddef>
#include <utility>

namespace vrel {

// Blocks aligned to kLargeBlockAlignment. allocate returns null when there is no memory;
// release takes a block back with the size it was allocated with.
struct LargeBlockSource {
    void* (*allocate)(std::size_t bytes);
    void (*release)(void* block, std::size_t bytes);
};

inline constexpr std::size_t kLargeBlockAlignment = 64;

// The C++ allocator's over-aligned nothrow arrays: the source until a program installs another.
LargeBlockSource cppAllocatorBlocks();

// Blocks allocated from now on come from `source`; each block already handed out goes back to
// the source it came from. Meant for a program's start, before any thread builds a tree.
void useLargeBlockSource(const LargeBlockSource& source);

// One block from the installed source, released when the object ends. Empty (null) when the
// source has no memory for it or when no bytes were asked for.
class LargeBlock {
public:
    LargeBlock() = default;
    explicit LargeBlock(std::size_t bytes);
    LargeBlock(LargeBlock&& other) noexcept { swap(other); }
    LargeBlock& operator=(LargeBlock&& other) noexcept {
        LargeBlock(std::move(other)).swap(*this);
        return *this;
    }
    LargeBlock(const LargeBlock&) = delete;
    LargeBlock& operator=(const LargeBlock&) = delete;
    ~LargeBlock();

    std::byte* get() const { return data; }
    std::size_t size() const { return bytes; }
    explicit operator bool() const { return data != nullptr; }

private:
    void swap(LargeBlock& other) noexcept;

    std::byte* data = nullptr;
    std::size_t bytes = 0;
    void (*release)(void* block, std::size_t bytes) = nullptr;
};

}  // namespace vrel
