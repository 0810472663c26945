// The processor choice: the thread ends up kept to the processor where the sample ran fastest,
// and is left alone where there is nothing to choose. Each case runs on a thread of its own,
// so the test process itself stays free to run anywhere.

#include "platform/processor_choice.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <chrono>
#include <thread>
#include <vector>

namespace vrel::test {
namespace {

std::vector<int> allowedProcessors() {
    cpu_set_t set;
    std::vector<int> all;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return all;
    for (int p = 0; p < CPU_SETSIZE; ++p) {
        if (CPU_ISSET(p, &set)) all.push_back(p);
    }
    return all;
}

// How much longer the sample takes on the slow processor: far more than a busy machine's
// other processes can add to a 1 ms run by taking the processor away from it.
constexpr double kSlowerMs = 30.0;

// A sample that takes `slowMs` longer on the processor `slow` than anywhere else.
struct SlowOn {
    int slow;
    double slowMs;
    void operator()() const {
        const double ms = sched_getcpu() == slow ? slowMs + 1.0 : 1.0;
        const auto until =
            std::chrono::steady_clock::now() + std::chrono::duration<double, std::milli>(ms);
        while (std::chrono::steady_clock::now() < until) {
        }
    }
};

TEST(ProcessorChoice, KeepsToAProcessorOtherThanTheSlowOne) {
    const std::vector<int> processors = allowedProcessors();
    if (processors.size() < 2) GTEST_SKIP() << "one processor: nothing to choose";
    // Each processor in turn is the slow one (at most the first four, to keep the test short).
    for (std::size_t i = 0; i < processors.size() && i < 4; ++i) {
        SCOPED_TRACE(processors[i]);
        platform::ProcessorChoice choice;
        std::vector<int> keptTo;
        std::thread([&] {
            SlowOn sample{processors[i], kSlowerMs};
            choice = platform::settleOnFastestProcessor(sample);
            keptTo.clear();
            cpu_set_t set;
            ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
            for (int p = 0; p < CPU_SETSIZE; ++p) {
                if (CPU_ISSET(p, &set)) keptTo.push_back(p);
            }
        }).join();
        EXPECT_GE(choice.probed, 2);
        EXPECT_NE(choice.chosen, processors[i]);
        EXPECT_EQ(keptTo, std::vector<int>{choice.chosen});
        EXPECT_LT(choice.fastestMs, choice.slowestMs);
    }
}

// A second choice on the same thread looks at every processor again, not only at the one the
// first choice kept it to, so it can move away when that one becomes the slow one.
TEST(ProcessorChoice, ALaterChoiceCanMoveTheThread) {
    const std::vector<int> processors = allowedProcessors();
    if (processors.size() < 2) GTEST_SKIP() << "one processor: nothing to choose";
    platform::ProcessorChoice first, second;
    std::thread([&] {
        SlowOn slowFirst{processors[0], kSlowerMs};
        first = platform::settleOnFastestProcessor(slowFirst);
        SlowOn slowChosen{first.chosen, kSlowerMs};
        second = platform::settleOnFastestProcessor(slowChosen);
    }).join();
    EXPECT_NE(first.chosen, processors[0]);
    EXPECT_GE(second.probed, 2);
    EXPECT_NE(second.chosen, -1);
    EXPECT_NE(second.chosen, first.chosen);
}

TEST(ProcessorChoice, LeavesAThreadWithOneProcessorAsItWas) {
    const std::vector<int> processors = allowedProcessors();
    ASSERT_FALSE(processors.empty());
    platform::ProcessorChoice choice;
    int runs = 0;
    bool stillThere = false;
    std::thread([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(processors.back(), &one);
        ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
        auto sample = [&runs] { ++runs; };
        choice = platform::settleOnFastestProcessor(sample);
        cpu_set_t after;
        ASSERT_EQ(sched_getaffinity(0, sizeof after, &after), 0);
        stillThere = CPU_COUNT(&after) == 1 && CPU_ISSET(processors.back(), &after);
    }).join();
    EXPECT_EQ(choice.chosen, -1);
    EXPECT_EQ(runs, 0);
    EXPECT_TRUE(stillThere);
}

}  // namespace
}  // namespace vrel::test
