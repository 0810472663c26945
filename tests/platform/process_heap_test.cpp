// The start-up heap preparation, in a process of its own (it acts once per process), and the
// large blocks of the kd-tree's arrays.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <vector>

#include "platform/process_heap.h"

namespace vrel {
namespace {

long minorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// What the tree build does: many blocks, a few kilobytes to a few hundred, written at once.
// Each page written for the first time would otherwise be a fault of its own.
TEST(PrepareHeap, BacksTheMemoryAStartUpAllocatesNext) {
    constexpr std::size_t kPrepared = std::size_t{16} << 20;
    if (!platform::prepareHeap(kPrepared)) {
        GTEST_SKIP() << "this C library, kernel or sanitizer offers no way to back memory early";
    }
    constexpr std::size_t kBlockBytes = 96 * 1024;
    constexpr int kBlocks = 120;  // about 11 MiB, less than prepared
    std::vector<char*> blocks;
    const long before = minorFaults();
    for (int i = 0; i < kBlocks; ++i) {
        auto* block = static_cast<char*>(std::malloc(kBlockBytes));
        ASSERT_NE(block, nullptr);
        for (std::size_t at = 0; at < kBlockBytes; at += 4096) block[at] = static_cast<char>(i);
        blocks.push_back(block);
    }
    const long faults = minorFaults() - before;
    const long pagesWritten = static_cast<long>(kBlocks * kBlockBytes / 4096);
    EXPECT_LT(faults, pagesWritten / 10) << "pages written: " << pagesWritten;
    for (int i = 0; i < kBlocks; ++i) {
        EXPECT_EQ(blocks[static_cast<std::size_t>(i)][kBlockBytes - 4096], static_cast<char>(i));
        std::free(blocks[static_cast<std::size_t>(i)]);
    }
    EXPECT_FALSE(platform::prepareHeap(kPrepared)) << "a second call does nothing";
}

// Blocks on either side of the size mapped on its own: aligned, writable to their last byte,
// and given back without disturbing one another.
TEST(LargeBlocks, EverySizeIsAlignedWritableAndGivenBack) {
    const std::size_t sizes[] = {1,
                                 4096,
                                 platform::kHugeBlockBytes - 1,
                                 platform::kHugeBlockBytes,
                                 platform::kHugeBlockBytes + 1,
                                 (std::size_t{37} << 20) + 3};
    std::vector<unsigned char*> blocks;
    for (const std::size_t bytes : sizes) {
        auto* block = static_cast<unsigned char*>(platform::allocateLargeBlock(bytes));
        ASSERT_NE(block, nullptr) << bytes << " bytes";
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 64, 0u) << bytes << " bytes";
        for (std::size_t at = 0; at < bytes; at += 4096) block[at] = static_cast<unsigned char>(bytes + at / 4096);
        block[bytes - 1] = 0xa5;
        blocks.push_back(block);
    }
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const std::size_t bytes = sizes[i];
        for (std::size_t at = 0; at < bytes - 1; at += 4096) {
            ASSERT_EQ(blocks[i][at], static_cast<unsigned char>(bytes + at / 4096)) << bytes << " bytes, at " << at;
        }
        EXPECT_EQ(blocks[i][bytes - 1], 0xa5) << bytes << " bytes";
        platform::releaseLargeBlock(blocks[i], bytes);
    }
}

TEST(LargeBlocks, ASizeNoMemoryHoldsIsRefused) {
    const std::size_t sizes[] = {std::numeric_limits<std::size_t>::max(),
                                 std::numeric_limits<std::size_t>::max() - (std::size_t{3} << 20),
                                 std::numeric_limits<std::size_t>::max() / 2 + 1};
    for (const std::size_t bytes : sizes) EXPECT_EQ(platform::allocateLargeBlock(bytes), nullptr) << bytes << " bytes";
}

}  // namespace
}  // namespace vrel
