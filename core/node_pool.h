#pragma once

// Every collection in vrel is a singly linked list of untyped pointers whose nodes come from
// one process-wide pool. Taking or returning a node is a few pointer moves; the platform's
// fixed-memory allocator is asked once per block.

#include <cassert>
#include <cstddef>
#include <cstdint>

namespace vrel {

struct ListNode {
    void* value;     // the element; a list never owns it. While free: the next free node.
    ListNode* next;  // null at the end of the list
};

class NodePool {
public:
    static constexpr std::size_t kBlockBytes = 8192;
    static constexpr std::size_t kSlotBytes = sizeof(ListNode);
    // Slot 0 of every block is its header.
    static constexpr std::size_t kNodesPerBlock = kBlockBytes / kSlotBytes - 1;

    // Block header; occupies slot 0.
    struct BlockHeader {
        void* nextBlock;  // the block obtained before this one, null for the first
        char tag[4];      // "vrel": marks pool blocks in memory; nothing reads it
    };
    static_assert(sizeof(BlockHeader) <= kSlotBytes, "the header must fit in one slot");

    // A node with a null value and an unset next, or null when the platform refuses a block
    // (the pool is then unchanged and a later call tries again).
    ListNode* allocate() {
        assert(busy == 0 && "the pool is not re-entrant");
        busy = 1;
        if (freeList == nullptr && !obtainBlock()) {
            busy = 0;
            return nullptr;
        }
        ListNode* node = freeList;
        freeList = static_cast<ListNode*>(node->value);
        busy = 0;
        node->value = nullptr;
        return node;
    }

    // Last in, first out: the node released most recently is the next one handed out.
    void release(ListNode* node) {
        assert(busy == 0 && "the pool is not re-entrant");
        node->value = freeList;
        freeList = node;
        busy = 0;
    }

    // Gives every block back to the platform, newest first. Afterwards the pool is empty.
    void releaseAll();

    // Set only while an allocation is in progress; a re-entrancy check, not a lock.
    std::uint8_t busy;
    void* blocks;        // most recently obtained block, null while there is none
    ListNode* freeList;  // first free node, null when none is free

private:
    bool obtainBlock();
};

// The process-wide pool. Zero-initialised static storage; its at-exit release is registered
// before any other static object's clean-up, so it runs after all of them.
extern NodePool nodePool;

// The pool the list idioms use on the calling thread: the process pool, unless the thread
// installed one of its own with ThreadNodePool. The pool is not safe for several threads;
// worker threads that build lists of their own (the tested-shapes lists of ray casting) each
// use their own.
inline thread_local NodePool* currentThreadPool = &nodePool;
inline NodePool& threadPool() { return *currentThreadPool; }

// Gives the calling thread a pool of its own for the object's lifetime. Every node the thread
// takes meanwhile must be back by the end of it: the pool's blocks are then freed.
class ThreadNodePool {
public:
    ThreadNodePool() : previous(currentThreadPool) { currentThreadPool = &pool; }
    ~ThreadNodePool() {
        currentThreadPool = previous;
        pool.releaseAll();
    }
    ThreadNodePool(const ThreadNodePool&) = delete;
    ThreadNodePool& operator=(const ThreadNodePool&) = delete;

private:
    NodePool pool{};
    NodePool* previous;
};

// ---- List idioms. A list is its head pointer; null is the empty list. ----

// Puts value at the front. Returns false, leaving the list unchanged, when the pool has no
// node to give.
inline bool pushFront(ListNode*& head, void* value, NodePool& pool = threadPool()) {
    ListNode* node = pool.allocate();
    if (node == nullptr) return false;
    node->next = head;
    node->value = value;
    head = node;
    return true;
}

inline int countList(const ListNode* head) {
    int count = 0;
    for (; head != nullptr; head = head->next) ++count;
    return count;
}

// Returns every node to the pool, head first. The elements are not touched.
inline void clearList(ListNode*& head, NodePool& pool = threadPool()) {
    while (head != nullptr) {
        ListNode* node = head;
        head = node->next;
        pool.release(node);
    }
}

// Unlinks and releases every node whose value is `value`.
inline void removeValue(ListNode*& head, const void* value, NodePool& pool = threadPool()) {
    ListNode** link = &head;
    while (*link != nullptr) {
        ListNode* node = *link;
        if (node->value == value) {
            *link = node->next;
            pool.release(node);
        } else {
            link = &node->next;
        }
    }
}

}  // namespace vrel
