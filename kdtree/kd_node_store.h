#pragma once

// Memory for the tree's nodes (KdNode's own operator new and delete). A build over a million
// shapes makes some two million nodes; one allocation each costs the allocator's bookkeeping
// and, on a virtual machine, a page fault every few dozen nodes. The store carves them from
// large blocks (core/large_block.h, in huge pages where the program asks for them) and keeps
// the nodes deleted for the next ones. Its blocks stay for the process's lifetime. Safe for
// several threads. Under the sanitizers every node is an allocation of its own, so that they
// see each node's lifetime.

#include <cstddef>

namespace vrel::kd_node_store {

// Room for one KdNode, aligned for it; null without memory, or when `bytes` is not a KdNode's
// size (a class derived from it).
void* allocate(std::size_t bytes) noexcept;
// Takes back room that allocate gave.
void release(void* node) noexcept;

}  // namespace vrel::kd_node_store
