#include "platform/processor_choice.h"

#include <sched.h>

#include <chrono>

namespace vrel::platform {

namespace {

// Each processor is visited kVisits times in turn, so that a burst of the host's other work
// weighs on every candidate alike; each visit runs the sample twice, the first to warm the
// processor's caches, and the best counted run stands for the processor.
constexpr int kVisits = 2;
constexpr int kMaxProcessors = 8;  // a large machine's processors are alike; probing all costs
// The slowest processor must take this much longer than the fastest for a choice to be made:
// within it the processors are as good as alike, and the thread is better left to the system,
// which can move it away from a processor that other work takes later.
constexpr double kClearMargin = 1.05;

double timedMs(void (*sample)(void*), void* context) {
    const auto start = std::chrono::steady_clock::now();
    sample(context);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

}  // namespace

std::vector<int> allowedProcessors() {
    std::vector<int> processors;
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return processors;
    for (int p = 0; p < CPU_SETSIZE; ++p) {
        if (CPU_ISSET(p, &allowed)) processors.push_back(p);
    }
    return processors;
}

bool keepToProcessor(int processor) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(processor, &one);
    return sched_setaffinity(0, sizeof one, &one) == 0;
}

ProcessorChoice settleOnFastestProcessor(void (*sample)(void*), void* context) {
    ProcessorChoice choice;
    // The processors the thread could run on before its first choice kept it to one of them.
    thread_local cpu_set_t allowed;
    thread_local bool noted = false;
    if (!noted) {
        if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return choice;
        noted = true;
    }
    if (CPU_COUNT(&allowed) < 2) return choice;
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

    double best[kMaxProcessors] = {};
    bool measured[kMaxProcessors] = {};
    for (int visit = 0; visit < kVisits; ++visit) {
        for (int i = 0; i < count; ++i) {
            if (!keepToProcessor(candidates[i])) continue;
            sample(context);  // warms the caches
            const double ms = timedMs(sample, context);
            if (!measured[i] || ms < best[i]) best[i] = ms;
            measured[i] = true;
        }
    }
    int fastest = -1;
    for (int i = 0; i < count; ++i) {
        if (!measured[i]) continue;
        ++choice.probed;
        if (fastest < 0 || best[i] < choice.fastestMs) {
            fastest = candidates[i];
            choice.fastestMs = best[i];
        }
        if (best[i] > choice.slowestMs) choice.slowestMs = best[i];
    }
    if (fastest >= 0 && choice.slowestMs >= kClearMargin * choice.fastestMs && keepToProcessor(fastest)) {
        choice.chosen = fastest;
    } else {
        // No clear difference, nothing measured, or the last step refused: give the thread all
        // its processors back.
        sched_setaffinity(0, sizeof allowed, &allowed);
    }
    return choice;
}

}  // namespace vrel::platform
