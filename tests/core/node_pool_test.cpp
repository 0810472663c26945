// The list-node pool and the list idioms. Every test works on a local pool so
// that the process pool, which other code shares, is left alone; the fixture gives every block
// back and checks that the platform's count of live blocks returns to where it was.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/node_pool.h"
#include "platform/global_memory.h"

namespace vrel {
namespace {

using Header = NodePool::BlockHeader;

// Slot 0 of a block holds the header, so the first node is slotsOf(block) + 1 and the last is
// slotsOf(block) + kNodesPerBlock.
ListNode* slotsOf(void* block) { return static_cast<ListNode*>(block); }
const Header* headerOf(const void* block) { return static_cast<const Header*>(block); }

class NodePoolTest : public ::testing::Test {
protected:
    // GoogleTest runs this even after a failed ASSERT has ended the test early. Clearing the
    // refusal count keeps unused refusals from reaching the next test, and the blocks have to go
    // back before the live count is compared.
    void TearDown() override {
        pool.releaseAll();
        platform::refuseGlobalAllocs(0);
        EXPECT_EQ(platform::liveGlobalBlocks(), liveAtStart) << "a block was not given back";
    }

    // Number of nodes reachable from the free list (links through `value`).
    int freeCount() const {
        int count = 0;
        // A free node has no separate link field: its `value` holds the address of the next free
        // node. That is why allocate has to null `value` again before a node is handed out.
        for (const ListNode* node = pool.freeList; node != nullptr;
             node = static_cast<const ListNode*>(node->value)) {
            ++count;
        }
        return count;
    }

    // Blocks are chained through their headers, the newest first, so this counts full blocks as
    // well as the one still being used.
    int blockCount() const {
        int count = 0;
        for (const void* block = pool.blocks; block != nullptr; block = headerOf(block)->nextBlock) {
            ++count;
        }
        return count;
    }

    NodePool pool{};
    // Taken before the test body runs. Blocks held elsewhere, such as those of the process pool,
    // are part of this baseline, so the tests compare against it and not against zero.
    const int liveAtStart = platform::liveGlobalBlocks();
    int elements[8] = {};  // distinct addresses to store in lists
};

TEST_F(NodePoolTest, GeometryOfABlock) {
    EXPECT_EQ(NodePool::kBlockBytes, 8192u);
    // The header takes the room of one node, which gives the count below: 8192 / 16 - 1 = 511 with
    // 8-byte pointers and 8192 / 8 - 1 = 1023 with 4-byte ones.
    EXPECT_EQ(NodePool::kSlotBytes, sizeof(ListNode));
    EXPECT_EQ(sizeof(ListNode), 2 * sizeof(void*));
    // 1023 nodes with 32-bit pointers, 511 with 64-bit ones (a block is 8192 bytes and slot 0 is its header).
    EXPECT_EQ(NodePool::kNodesPerBlock, sizeof(void*) == 8 ? 511u : 1023u);
}

TEST_F(NodePoolTest, StartsEmpty) {
    EXPECT_EQ(pool.busy, 0);
    EXPECT_EQ(pool.blocks, nullptr);
    EXPECT_EQ(pool.freeList, nullptr);
}

TEST_F(NodePoolTest, FirstAllocationTakesSlotOneOfANewBlock) {
    ListNode* node = pool.allocate();
    ASSERT_NE(node, nullptr);
    ASSERT_NE(pool.blocks, nullptr);
    EXPECT_EQ(platform::liveGlobalBlocks(), liveAtStart + 1);
    EXPECT_EQ(node, slotsOf(pool.blocks) + 1);
    EXPECT_EQ(node->value, nullptr);
    // `busy` has to read 0 again whenever a call has returned, after a refused allocation just as
    // after a successful one; later tests check both.
    EXPECT_EQ(pool.busy, 0);
    EXPECT_EQ(headerOf(pool.blocks)->nextBlock, nullptr);
    // Exactly four bytes are compared, so the tag needs no terminating null.
    EXPECT_EQ(std::memcmp(headerOf(pool.blocks)->tag, "vrel", 4), 0);
    // A new block puts all its nodes on the free list at once. With 64-bit pointers 510 remain
    // after the first is handed out.
    EXPECT_EQ(freeCount(), static_cast<int>(NodePool::kNodesPerBlock) - 1);
}

TEST_F(NodePoolTest, FreshBlockHandsOutEverySlotInAscendingOrderThenChainsASecondBlock) {
    const int perBlock = static_cast<int>(NodePool::kNodesPerBlock);
    ListNode* first = pool.allocate();
    ASSERT_NE(first, nullptr);
    void* firstBlock = pool.blocks;
    // Slot 1 went to `first`, so the loop begins at 2 and takes exactly the rest of the block.
    // ASSERT stops at the first wrong slot instead of reporting hundreds that follow from it.
    for (int slot = 2; slot <= perBlock; ++slot) {
        ListNode* node = pool.allocate();
        ASSERT_EQ(node, slotsOf(firstBlock) + slot) << "slot " << slot;
        ASSERT_EQ(node->value, nullptr);
    }
    EXPECT_EQ(pool.blocks, firstBlock) << "no second block before the first is used up";
    EXPECT_EQ(pool.freeList, nullptr);
    EXPECT_EQ(platform::liveGlobalBlocks(), liveAtStart + 1);

    // The free list is empty here, and that is what makes allocate ask the platform for another
    // block.
    ListNode* next = pool.allocate();
    ASSERT_NE(next, nullptr);
    void* secondBlock = pool.blocks;
    EXPECT_NE(secondBlock, firstBlock);
    // The new block goes to the front of the chain and its header points at the older one, so
    // releaseAll can still reach both from `pool.blocks`.
    EXPECT_EQ(headerOf(secondBlock)->nextBlock, firstBlock);
    EXPECT_EQ(next, slotsOf(secondBlock) + 1);
    EXPECT_EQ(platform::liveGlobalBlocks(), liveAtStart + 2);
    EXPECT_EQ(blockCount(), 2);
    // The last slot of a block is within the block; the header is not handed out.
    EXPECT_LE(reinterpret_cast<char*>(slotsOf(firstBlock) + perBlock + 1),
              static_cast<char*>(firstBlock) + NodePool::kBlockBytes);
}

TEST_F(NodePoolTest, EveryBlockIsTaggedVrel) {
    // Three full blocks and one node more: 3 * 511 + 1 = 1534 nodes with 64-bit pointers, which
    // needs a fourth block.
    const int nodes = 3 * static_cast<int>(NodePool::kNodesPerBlock) + 1;
    for (int i = 0; i < nodes; ++i) ASSERT_NE(pool.allocate(), nullptr);
    EXPECT_EQ(blockCount(), 4);
    for (const void* block = pool.blocks; block != nullptr; block = headerOf(block)->nextBlock) {
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(headerOf(block)->tag);
        EXPECT_EQ(bytes[0], 'v');
        EXPECT_EQ(bytes[1], 'r');
        EXPECT_EQ(bytes[2], 'e');
        EXPECT_EQ(bytes[3], 'l');
    }
}

TEST_F(NodePoolTest, ReleaseThenAllocateReturnsTheSameNodeWithValueNull) {
    ListNode* node = pool.allocate();
    // A non-null value is stored so that the check for null after reuse means something. In
    // between, release overwrites it with the free-list link.
    node->value = &elements[0];
    node->next = nullptr;
    pool.release(node);
    EXPECT_EQ(pool.busy, 0);
    EXPECT_EQ(pool.freeList, node);
    EXPECT_EQ(elements[0], 0) << "the element is not touched";
    ListNode* again = pool.allocate();
    EXPECT_EQ(again, node);
    EXPECT_EQ(again->value, nullptr);
}

TEST_F(NodePoolTest, FreeListIsLastInFirstOut) {
    ListNode* a = pool.allocate();
    ListNode* b = pool.allocate();
    ListNode* c = pool.allocate();
    a->value = &elements[0];
    c->value = &elements[2];
    // The nodes sit in slots 1, 2 and 3 and go back as 1, 3, 2. The free list then reads b, c, a,
    // slot 4, an order that neither ascending nor descending slots would give.
    pool.release(a);
    pool.release(c);
    pool.release(b);
    EXPECT_EQ(pool.allocate(), b);
    ListNode* second = pool.allocate();
    EXPECT_EQ(second, c);
    EXPECT_EQ(second->value, nullptr);
    ListNode* third = pool.allocate();
    EXPECT_EQ(third, a);
    EXPECT_EQ(third->value, nullptr);
    // Then the fresh block goes on where it stopped.
    EXPECT_EQ(pool.allocate(), slotsOf(pool.blocks) + 4);
}

TEST_F(NodePoolTest, ReleasedNodesAreReusedBeforeANewBlockIsObtained) {
    const int perBlock = static_cast<int>(NodePool::kNodesPerBlock);
    std::vector<ListNode*> nodes;
    for (int i = 0; i < perBlock; ++i) nodes.push_back(pool.allocate());
    // The block is used up, so this node is the only free one. The next allocate must find it, or
    // it would have to obtain a second block.
    pool.release(nodes[100]);
    EXPECT_EQ(pool.allocate(), nodes[100]);
    EXPECT_EQ(blockCount(), 1);
    EXPECT_EQ(platform::liveGlobalBlocks(), liveAtStart + 1);
}

TEST_F(NodePoolTest, RefusedFirstBlockLeavesThePoolUnchangedAndALaterAllocationSucceeds) {
    // The count covers the next requests only: one is refused, and the allocation further down
    // succeeds without any reset.
    platform::refuseGlobalAllocs(1);
    EXPECT_EQ(pool.allocate(), nullptr);
    EXPECT_EQ(pool.busy, 0);
    EXPECT_EQ(pool.blocks, nullptr);
    EXPECT_EQ(pool.freeList, nullptr);
    EXPECT_EQ(platform::liveGlobalBlocks(), liveAtStart);

    ListNode* node = pool.allocate();
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node, slotsOf(pool.blocks) + 1);
    EXPECT_EQ(pool.busy, 0);
}

TEST_F(NodePoolTest, RefusedSecondBlockLeavesThePoolUnchanged) {
    const int perBlock = static_cast<int>(NodePool::kNodesPerBlock);
    for (int i = 0; i < perBlock; ++i) ASSERT_NE(pool.allocate(), nullptr);
    void* firstBlock = pool.blocks;

    // An allocate that finds the free list empty makes one request, so two refusals fail exactly
    // the next two calls and the third gets its block. A retry inside allocate would use up both
    // refusals in the first call.
    platform::refuseGlobalAllocs(2);
    EXPECT_EQ(pool.allocate(), nullptr);
    EXPECT_EQ(pool.allocate(), nullptr);
    EXPECT_EQ(pool.busy, 0);
    EXPECT_EQ(pool.blocks, firstBlock);
    EXPECT_EQ(pool.freeList, nullptr);
    EXPECT_EQ(platform::liveGlobalBlocks(), liveAtStart + 1);

    ListNode* node = pool.allocate();
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(headerOf(pool.blocks)->nextBlock, firstBlock);
    EXPECT_EQ(node, slotsOf(pool.blocks) + 1);
}

TEST_F(NodePoolTest, PushFrontOnARefusedBlockLeavesTheListUnchanged) {
    ListNode* head = nullptr;
    ASSERT_TRUE(pushFront(head, &elements[0], pool));
    const int perBlock = static_cast<int>(NodePool::kNodesPerBlock);
    // Together with the push above this makes perBlock nodes and empties the free list, so the
    // next push depends on a new block and can be refused.
    for (int i = 1; i < perBlock; ++i) ASSERT_TRUE(pushFront(head, &elements[1], pool));
    ListNode* before = head;
    platform::refuseGlobalAllocs(1);
    EXPECT_FALSE(pushFront(head, &elements[2], pool));
    EXPECT_EQ(head, before);
    EXPECT_EQ(countList(head), perBlock);
    EXPECT_EQ(pool.busy, 0);
    EXPECT_TRUE(pushFront(head, &elements[2], pool));
    EXPECT_EQ(head->value, &elements[2]);
    clearList(head, pool);
}

TEST_F(NodePoolTest, ReleaseAllFreesEveryBlockAndEmptiesThePool) {
    // With 64-bit pointers this is 2 * 511 + 5 = 1027 nodes, so the third block is only partly
    // used. None is released first: releaseAll frees blocks whether or not their nodes are still
    // handed out, and pointers to those nodes are invalid afterwards.
    const int nodes = 2 * static_cast<int>(NodePool::kNodesPerBlock) + 5;
    for (int i = 0; i < nodes; ++i) ASSERT_NE(pool.allocate(), nullptr);
    EXPECT_EQ(platform::liveGlobalBlocks(), liveAtStart + 3);
    pool.releaseAll();
    EXPECT_EQ(platform::liveGlobalBlocks(), liveAtStart);
    EXPECT_EQ(pool.blocks, nullptr);
    // The free nodes lay inside the freed blocks. A list left standing here would make the next
    // allocate hand out freed memory.
    EXPECT_EQ(pool.freeList, nullptr);
    // The pool can be used again afterwards.
    ListNode* node = pool.allocate();
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node, slotsOf(pool.blocks) + 1);
}

TEST_F(NodePoolTest, ReleaseAllOfAPoolThatNeverAllocatedFreesNothing) {
    // The fixture calls releaseAll once more after the test, so a call on an empty pool has to be
    // harmless each time.
    pool.releaseAll();
    EXPECT_EQ(platform::liveGlobalBlocks(), liveAtStart);
    EXPECT_EQ(pool.blocks, nullptr);
    EXPECT_EQ(pool.freeList, nullptr);
}

// ---- List idioms ----

std::vector<void*> valuesOf(const ListNode* head) {
    // Lists in use are linked through `next`, unlike the free list. `head` is a copy, so the walk
    // leaves the caller's list where it is.
    std::vector<void*> values;
    for (; head != nullptr; head = head->next) values.push_back(head->value);
    return values;
}

TEST_F(NodePoolTest, PushFrontPutsTheNewestFirst) {
    ListNode* head = nullptr;
    EXPECT_EQ(countList(head), 0);
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(pushFront(head, &elements[i], pool));
    EXPECT_EQ(valuesOf(head), (std::vector<void*>{&elements[3], &elements[2], &elements[1], &elements[0]}));
    EXPECT_EQ(countList(head), 4);
    // The four pushes take slots 1 to 4 in turn, and the last one pushed is the head.
    EXPECT_EQ(head, slotsOf(pool.blocks) + 4) << "the node comes from the given pool";
    clearList(head, pool);
}

TEST_F(NodePoolTest, CountListWalksTheWholeList) {
    ListNode* head = nullptr;
    const int nodes = static_cast<int>(NodePool::kNodesPerBlock) + 3;  // across two blocks
    // The eight addresses repeat along the list, so the count must be of nodes and not of distinct
    // values.
    for (int i = 0; i < nodes; ++i) pushFront(head, &elements[i % 8], pool);
    EXPECT_EQ(countList(head), nodes);
    EXPECT_EQ(countList(head->next), nodes - 1);
    clearList(head, pool);
}

TEST_F(NodePoolTest, ClearListReturnsEveryNodeHeadFirstAndLeavesTheElements) {
    ListNode* head = nullptr;
    for (int i = 0; i < 3; ++i) pushFront(head, &elements[i], pool);
    // The nodes are remembered because clearList sets `head` to null. Their addresses stay valid,
    // since the pool keeps its blocks.
    ListNode* n2 = head;          // holds elements[2]
    ListNode* n1 = head->next;    // holds elements[1]
    ListNode* n0 = n1->next;      // holds elements[0]
    const int freeBefore = freeCount();
    clearList(head, pool);
    EXPECT_EQ(head, nullptr);
    EXPECT_EQ(freeCount(), freeBefore + 3);
    for (int e : elements) EXPECT_EQ(e, 0);
    // Released head first, so the tail node was released last and comes back first.
    EXPECT_EQ(pool.allocate(), n0);
    EXPECT_EQ(pool.allocate(), n1);
    EXPECT_EQ(pool.allocate(), n2);
    ListNode* empty = nullptr;
    clearList(empty, pool);
    EXPECT_EQ(empty, nullptr);
}

TEST_F(NodePoolTest, RemoveValueRemovesEveryDuplicate) {
    ListNode* head = nullptr;
    // List order: e0 e1 e0 e2 e0 e0 (front first).
    for (void* v : {&elements[0], &elements[0], &elements[2], &elements[0], &elements[1], &elements[0]}) {
        pushFront(head, v, pool);
    }
    const int freeBefore = freeCount();
    // The value sits at the head, between two others and twice in a row at the tail. The walk must
    // therefore look again at whichever node moves into a removed one's place, or the second of
    // the pair would survive.
    removeValue(head, &elements[0], pool);
    EXPECT_EQ(valuesOf(head), (std::vector<void*>{&elements[1], &elements[2]}));
    EXPECT_EQ(freeCount(), freeBefore + 4) << "every removed node goes back to the pool";
    removeValue(head, &elements[1], pool);  // the head
    EXPECT_EQ(valuesOf(head), (std::vector<void*>{&elements[2]}));
    removeValue(head, &elements[2], pool);  // the last node
    EXPECT_EQ(head, nullptr);
    // Four nodes from the first call and one from each of the other two.
    EXPECT_EQ(freeCount(), freeBefore + 6);
}

TEST_F(NodePoolTest, RemoveValueOfAnAbsentValueChangesNothing) {
    ListNode* head = nullptr;
    for (int i = 0; i < 3; ++i) pushFront(head, &elements[i], pool);
    // Node addresses are compared and not only values, so a removal that rebuilt the list with
    // equal contents would fail.
    std::vector<const ListNode*> nodesBefore;
    for (const ListNode* n = head; n != nullptr; n = n->next) nodesBefore.push_back(n);
    ListNode* freeBefore = pool.freeList;
    removeValue(head, &elements[5], pool);
    // No node holds null, so null is simply one more value that isn't found.
    removeValue(head, nullptr, pool);
    std::vector<const ListNode*> nodesAfter;
    for (const ListNode* n = head; n != nullptr; n = n->next) nodesAfter.push_back(n);
    EXPECT_EQ(nodesAfter, nodesBefore);
    EXPECT_EQ(pool.freeList, freeBefore);
    ListNode* empty = nullptr;
    removeValue(empty, &elements[0], pool);
    EXPECT_EQ(empty, nullptr);
    clearList(head, pool);
}

TEST_F(NodePoolTest, RemoveValueOfAListHoldingOnlyThatValueEmptiesIt) {
    ListNode* head = nullptr;
    for (int i = 0; i < 5; ++i) pushFront(head, &elements[3], pool);
    removeValue(head, &elements[3], pool);
    EXPECT_EQ(head, nullptr);
    // All five nodes came from a single block and are back, so the whole block is free again: 511
    // nodes with 64-bit pointers.
    EXPECT_EQ(freeCount(), static_cast<int>(NodePool::kNodesPerBlock));
}

// This one runs without the fixture because it needs the shared pool. It returns its node but
// leaves the pool's blocks in place, as other code may hold nodes in them.
TEST(ProcessNodePool, ListIdiomsWithoutAPoolUseTheProcessPool) {
    int element = 0;
    ListNode* head = nullptr;
    ASSERT_TRUE(pushFront(head, &element));
    ASSERT_NE(nodePool.blocks, nullptr);
    // The node lies inside one of the process pool's blocks.
    bool inside = false;
    // The process pool may already have several blocks and free nodes from earlier use, so the
    // node can lie in any block, not just the newest.
    for (const void* block = nodePool.blocks; block != nullptr; block = headerOf(block)->nextBlock) {
        const char* begin = static_cast<const char*>(block);
        const char* p = reinterpret_cast<const char*>(head);
        // The first comparison is strict because the header is at `begin`, where no node can be.
        if (p > begin && p < begin + NodePool::kBlockBytes) inside = true;
    }
    EXPECT_TRUE(inside);
    ListNode* node = head;
    clearList(head);
    // Release puts a node at the front of the free list, so finding it there shows that clearList
    // without a pool argument used the same pool as pushFront.
    EXPECT_EQ(nodePool.freeList, node);
    EXPECT_EQ(nodePool.busy, 0);
}

}  // namespace
}  // namespace vrel
