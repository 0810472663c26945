#include "platform/global_memory.h"

#include <cstdlib>

namespace {

int refusalsPending = 0;
int liveBlocks = 0;

}  // namespace

void* GlobalAlloc(unsigned /*flags*/, std::size_t bytes) {
    if (refusalsPending > 0) {
        --refusalsPending;
        return nullptr;
    }
    void* block = std::malloc(bytes);
    if (block != nullptr) ++liveBlocks;
    return block;
}

void* GlobalFree(void* block) {
    if (block != nullptr) --liveBlocks;
    std::free(block);
    return nullptr;
}

namespace vrel::platform {

void refuseGlobalAllocs(int count) { refusalsPending = count; }
int liveGlobalBlocks() { return liveBlocks; }

}  // namespace vrel::platform
