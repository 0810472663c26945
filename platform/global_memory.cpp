#include "platform/global_memory.h"

#include <atomic>
#include <cstdlib>

namespace {

// The system's allocator may be called from any thread (each rendering thread's node pool
// asks for its own blocks), so the stand-in's bookkeeping is atomic too.
std::atomic<int> refusalsPending{0};
std::atomic<int> liveBlocks{0};

// Takes one pending refusal, if there is one.
bool takeRefusal() {
    int pending = refusalsPending.load(std::memory_order_relaxed);
    while (pending > 0) {
        if (refusalsPending.compare_exchange_weak(pending, pending - 1, std::memory_order_relaxed)) {
            return true;
        }
    }
    return false;
}

}  // namespace

void* GlobalAlloc(unsigned /*flags*/, std::size_t bytes) {
    if (takeRefusal()) return nullptr;
    void* block = std::malloc(bytes);
    if (block != nullptr) liveBlocks.fetch_add(1, std::memory_order_relaxed);
    return block;
}

void* GlobalFree(void* block) {
    if (block != nullptr) liveBlocks.fetch_sub(1, std::memory_order_relaxed);
    std::free(block);
    return nullptr;
}

namespace vrel::platform {

void refuseGlobalAllocs(int count) { refusalsPending.store(count, std::memory_order_relaxed); }
int liveGlobalBlocks() { return liveBlocks.load(std::memory_order_relaxed); }

}  // namespace vrel::platform
