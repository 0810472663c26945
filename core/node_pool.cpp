#include "core/node_pool.h"

#include <cstdlib>
#include <cstring>

#include "platform/global_memory.h"

namespace vrel {

// Constant-initialised: usable by any static initialiser, whatever the order of translation units.
NodePool nodePool{};

bool NodePool::obtainBlock() {
    auto* block = static_cast<unsigned char*>(GlobalAlloc(GMEM_FIXED, kBlockBytes));
    if (block == nullptr) return false;

    auto* header = reinterpret_cast<BlockHeader*>(block);
    header->nextBlock = blocks;
    std::memcpy(header->tag, "vrel", sizeof header->tag);
    blocks = block;

    // Chain slots 1..kNodesPerBlock in ascending address order, so a fresh block hands its
    // nodes out in that order; the last one links to whatever was free before (nothing).
    auto* slots = reinterpret_cast<ListNode*>(block);
    for (std::size_t i = 1; i < kNodesPerBlock; ++i) slots[i].value = &slots[i + 1];
    slots[kNodesPerBlock].value = freeList;
    freeList = &slots[1];
    return true;
}

void NodePool::releaseAll() {
    while (blocks != nullptr) {
        void* block = blocks;
        blocks = static_cast<BlockHeader*>(block)->nextBlock;
        GlobalFree(block);
    }
    freeList = nullptr;
}

namespace {

void releaseProcessPool() { nodePool.releaseAll(); }

// Registered with the earliest static-initialisation priority, so that this at-exit release
// runs after every other static clean-up that still hands nodes back (the window registry's).
struct ProcessPoolSetUp {
    ProcessPoolSetUp() { std::atexit(releaseProcessPool); }
};
__attribute__((init_priority(101))) ProcessPoolSetUp processPoolSetUp;

}  // namespace

}  // namespace vrel
