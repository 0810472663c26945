// The clock over the millisecond timer, the polled keys and the x87 precision.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <thread>

#include "app/clock.h"
#include "platform/display.h"
#include "platform/win_api.h"

namespace vrel {
namespace {

namespace headless = platform::headless;

class Clock : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(platform::useHeadlessDisplay());
        resetClock();
    }
    static double at(DWORD milliseconds) {
        headless::setMilliseconds(milliseconds);
        updateClock();
        return currentTime;
    }
};

TEST_F(Clock, StartsAtZeroWhateverTheTimerReadsAndCountsSeconds) {
    for (DWORD start : {DWORD{1}, DWORD{123456}, DWORD{4294967295u}}) {
        resetClock();
        EXPECT_EQ(at(start), 0.0) << start;
        EXPECT_EQ(at(start + 1500), 1.5) << start;  // past a wrap for the last start too
    }
}

TEST_F(Clock, CarriesTheTimersWrapWithoutAJump) {
    at(4294967000u);
    const double before = at(4294967000u + 4);
    const double after = at(200);  // 296 ms to the wrap, 200 after it
    EXPECT_NEAR(after - before, 0.492, 1e-9);
    EXPECT_NEAR(after, 0.496, 1e-9);
    EXPECT_NEAR(at(1200), 1.496, 1e-9) << "the wrap is counted once";
}

TEST_F(Clock, KeyDownSeesOnlyKeysHeldAtThePoll) {
    headless::setKeyHeld('W', true);
    EXPECT_TRUE(keyDown('W'));
    EXPECT_FALSE(keyDown('S'));
    headless::setKeyHeld('W', false);
    EXPECT_FALSE(keyDown('W'));
    // Pressed and released between two polls: not seen.
    headless::setKeyHeld(VK_SPACE, true);
    headless::setKeyHeld(VK_SPACE, false);
    EXPECT_FALSE(keyDown(VK_SPACE));
}

#if defined(__i386__) || defined(__x86_64__)

std::uint16_t loadedControlWord() {
    std::uint16_t word = 0;
    __asm__ volatile("fnstcw %0" : "=m"(word));
    return word;
}

void loadControlWord(std::uint16_t word) { __asm__ volatile("fldcw %0" : : "m"(word)); }

// Keeps the test's changes to the control word inside the test.
class FpuPrecision : public ::testing::Test {
protected:
    void SetUp() override { saved = loadedControlWord(); }
    void TearDown() override { loadControlWord(saved); }
    std::uint16_t saved = 0;
};

TEST_F(FpuPrecision, SelectsSingleBelowTheThresholdAndDoubleFromIt) {
    struct Case {
        float level;
        std::uint16_t field;  // precision field, bits 8 and 9
    };
    const Case cases[] = {
        {0.0f, 0x0000},    {0.1f, 0x0000},  {-1.0f, 0x0000},
        {0.125f, 0x0200},  // level * 3 exactly 0.375
        {1.0f, 0x0200},    {std::numeric_limits<float>::quiet_NaN(), 0x0200},
    };
    for (const Case& c : cases) {
        // Start from a word with extended precision, upward rounding and one exception
        // unmasked, to see that only the precision field changes.
        const std::uint16_t start = static_cast<std::uint16_t>((saved | 0x0300 | 0x0800) & ~0x0001);
        loadControlWord(start);
        setFpuPrecision(c.level);
        const std::uint16_t loaded = loadedControlWord();
        EXPECT_EQ(loaded, fpuControlWord) << c.level;
        EXPECT_EQ(loaded & 0x0300, c.field) << c.level;
        EXPECT_EQ(loaded & ~0x0300, start & ~0x0300) << c.level;
        loadControlWord(saved);
    }
}

TEST_F(FpuPrecision, SinglePrecisionRoundsX87ResultsTo24Bits) {
    volatile long double one = 1.0L;
    volatile long double three = 3.0L;
    setFpuPrecision(0.0f);
    const long double third = one / three;
    EXPECT_EQ(third, static_cast<long double>(1.0f / 3.0f));
    setFpuPrecision(1.0f);
    const long double finer = one / three;
    EXPECT_EQ(finer, static_cast<long double>(1.0 / 3.0));
}

// A thread's control word is its own. Linux starts a thread with a copy of its creator's;
// Windows (and Wine) with the system's, so a helper thread takes the program's precision only
// through adoptFpuPrecision.
TEST_F(FpuPrecision, AThreadAdoptsThePrecisionChosenOnAnother) {
    setFpuPrecision(0.0f);
    std::uint16_t adopted = 0;
    std::thread([&] {
        loadControlWord(static_cast<std::uint16_t>(fpuControlWord | 0x0300));  // as Windows starts it
        adoptFpuPrecision();
        adopted = loadedControlWord();
    }).join();
    EXPECT_EQ(adopted, fpuControlWord);
    EXPECT_EQ(adopted & 0x0300, 0) << "single precision";
}

#endif

}  // namespace
}  // namespace vrel
