// The start-up heap preparation, in a process of its own (it acts once per process).

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdlib>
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

}  // namespace
}  // namespace vrel
