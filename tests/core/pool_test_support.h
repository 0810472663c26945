#pragma once

// Counting the process pool's nodes, for tests that check an operation gives back every list
// node it took.

#include "core/node_pool.h"

namespace vrel::test {

// Nodes handed out by the process pool and not yet returned: all nodes of all blocks minus the
// free list. Comparing it before and after an operation shows leaked nodes even when the
// operation made the pool grow.
inline long nodesInUse() {
    long blocks = 0;
    for (void* block = nodePool.blocks; block != nullptr;
         block = static_cast<NodePool::BlockHeader*>(block)->nextBlock) {
        ++blocks;
    }
    long free = 0;
    for (const ListNode* node = nodePool.freeList; node != nullptr;
         node = static_cast<const ListNode*>(node->value)) {
        ++free;
    }
    return blocks * static_cast<long>(NodePool::kNodesPerBlock) - free;
}

}  // namespace vrel::test
