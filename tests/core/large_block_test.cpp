// Large blocks come from the source installed when they were made and go back to it.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/large_block.h"

namespace vrel {
namespace {

// Two sources that keep a log of what they were asked, and one that has no memory.
struct Call {
    char source;
    bool allocate;
    std::size_t bytes;
    bool operator==(const Call& other) const {
        return source == other.source && allocate == other.allocate && bytes == other.bytes;
    }
};
std::vector<Call> calls;

template <char kName>
void* logAllocate(std::size_t bytes) {
    calls.push_back({kName, true, bytes});
    return cppAllocatorBlocks().allocate(bytes);
}

template <char kName>
void logRelease(void* block, std::size_t bytes) {
    calls.push_back({kName, false, bytes});
    cppAllocatorBlocks().release(block, bytes);
}

void* noMemory(std::size_t /*bytes*/) { return nullptr; }
void neverCalled(void* /*block*/, std::size_t /*bytes*/) { ADD_FAILURE() << "a block that was never made went back"; }

class LargeBlockTest : public testing::Test {
protected:
    void SetUp() override { calls.clear(); }
    void TearDown() override { useLargeBlockSource(cppAllocatorBlocks()); }
};

TEST_F(LargeBlockTest, ABlockGoesBackToTheSourceItCameFromAfterAnotherIsInstalled) {
    useLargeBlockSource({logAllocate<'a'>, logRelease<'a'>});
    {
        LargeBlock first(1000);
        ASSERT_TRUE(first);
        EXPECT_EQ(first.size(), 1000u);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(first.get()) % kLargeBlockAlignment, 0u);
        useLargeBlockSource({logAllocate<'b'>, logRelease<'b'>});
        LargeBlock second(24);
        // Moving a block carries its source with it.
        LargeBlock moved = std::move(first);
        EXPECT_FALSE(first);
        first = std::move(second);
    }
    const std::vector<Call> expected = {
        {'a', true, 1000}, {'b', true, 24}, {'a', false, 1000}, {'b', false, 24}};
    EXPECT_EQ(calls, expected);
}

TEST_F(LargeBlockTest, NoBytesOrNoMemoryMakeAnEmptyBlockThatReleasesNothing) {
    useLargeBlockSource({logAllocate<'a'>, logRelease<'a'>});
    {
        const LargeBlock none(0);
        EXPECT_FALSE(none);
        EXPECT_EQ(none.size(), 0u);
    }
    EXPECT_TRUE(calls.empty());
    useLargeBlockSource({noMemory, neverCalled});
    const LargeBlock refused(1 << 20);
    EXPECT_FALSE(refused);
    EXPECT_EQ(refused.get(), nullptr);
    EXPECT_EQ(refused.size(), 0u);
}

}  // namespace
}  // namespace vrel
