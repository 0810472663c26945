#include "platform/processor_choice.h"

#include <sched.h>

#include <chrono>

namespace vrel::platform {

namespace {

constexpr int kRounds = 3;         // per processor: the first warms its caches, the best counts
constexpr int kMaxProcessors = 8;  // a large machine's processors are alike; probing all costs

double bestRoundMs(void (*sample)(void*), void* context) {
    double best = 0.0;
    for (int round = 0; round < kRounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        sample(context);
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        if (round == 0 || ms < best) best = ms;
    }
    return best;
}

bool keepTo(int processor) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(processor, &one);
    return sched_setaffinity(0, sizeof one, &one) == 0;
}

}  // namespace

ProcessorChoice settleOnFastestProcessor(void (*sample)(void*), void* context) {
    ProcessorChoice choice;
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0 || CPU_COUNT(&allowed) < 2) {
        return choice;
    }
    // The current processor first: its caches are warm, and it is where a tie leaves us.
    int candidates[kMaxProcessors];
    int count = 0;
    const int current = sched_getcpu();
    if (current >= 0 && current < CPU_SETSIZE && CPU_ISSET(current, &allowed)) {
        candidates[count++] = current;
    }
    for (int p = 0; p < CPU_SETSIZE && count < kMaxProcessors; ++p) {
        if (p != current && CPU_ISSET(p, &allowed)) candidates[count++] = p;
    }

    int fastest = -1;
    for (int i = 0; i < count; ++i) {
        if (!keepTo(candidates[i])) continue;
        const double ms = bestRoundMs(sample, context);
        ++choice.probed;
        if (fastest < 0 || ms < choice.fastestMs) {
            fastest = candidates[i];
            choice.fastestMs = ms;
        }
        if (ms > choice.slowestMs) choice.slowestMs = ms;
    }
    if (fastest >= 0 && keepTo(fastest)) {
        choice.chosen = fastest;
    } else {
        // Nothing measured or the last step refused: give the thread all its processors back.
        sched_setaffinity(0, sizeof allowed, &allowed);
    }
    return choice;
}

}  // namespace vrel::platform
