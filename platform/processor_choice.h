#pragma once

// Choosing the processor a single-threaded loop runs on. On a virtual machine the processors
// the system offers can differ in speed for minutes at a time (the host runs other work on or
// beside some of them): the same frame loop has run 25-35 % slower on one than on the other,
// and which one is slower changes from one minute to the next. A program that renders on one
// thread can time a short sample of its own work on each processor and stay on the fastest.
// A tuning only: the work gives the same results on any processor.

#include <vector>

namespace vrel::platform {

struct ProcessorChoice {
    int chosen = -1;         // the processor the thread now keeps to; -1: left as it was
    int probed = 0;          // processors the sample ran on
    double fastestMs = 0.0;  // the best run of the sample on the fastest processor
    double slowestMs = 0.0;  // the best run on the slowest processor probed
};

#ifdef _WIN32
inline ProcessorChoice settleOnFastestProcessor(void (*)(void*), void*) {
    return {};
}
#else
// The processors the calling thread may run on, in ascending order; none where the system
// does not say.
std::vector<int> allowedProcessors();

// Keeps the calling thread, and the threads it starts later, to `processor`; false where the
// system refuses.
bool keepToProcessor(int processor);

// Runs sample(context) a few times on each processor the calling thread may run on (at most
// eight of them, the current one first), and restricts the thread to the processor whose best
// run was fastest, when the slowest processor's best run took at least 5 % longer. Threads it
// starts later inherit the restriction, so call it only where the rest of the work runs on
// this one thread. Leaves the thread free to run anywhere it could before (chosen -1) where
// the processors are alike within that margin, where there is only one processor, or where
// the system refuses. A later call on the same thread chooses afresh among the processors it
// could run on before the first, so a long run can follow the host's changes.
ProcessorChoice settleOnFastestProcessor(void (*sample)(void*), void* context);
#endif

// The same for any callable.
template <class Sample>
ProcessorChoice settleOnFastestProcessor(Sample& sample) {
    return settleOnFastestProcessor([](void* s) { (*static_cast<Sample*>(s))(); }, &sample);
}

}  // namespace vrel::platform
