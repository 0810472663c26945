// The tree's nodes come from the node store: distinct, aligned, reused once deleted, shared
// safely by threads, and a build that runs out of them ends like any build without memory.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <thread>
#include <vector>

#include "core/fatal.h"
#include "core/large_block.h"
#include "core/node_pool.h"
#include "core/sanitizers.h"
#include "geometry/sphere.h"
#include "kdtree/kd_node.h"
#include "kdtree/kd_sah_build.h"

namespace vrel {
namespace {

#if defined(VREL_ADDRESS_SANITIZER) || defined(VREL_THREAD_SANITIZER)
// The two tests that count on the store's blocks skip when this is true; the thread test runs
// either way.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// More nodes than the store's largest block holds.
constexpr int kManyNodes = 250000;

// Stamps each node with the split value so that a later read can tell whether something else wrote
// over it. The caller must delete the nodes one by one, since the vector frees just the pointers.
std::vector<KdNode*> makeNodes(int count, float split) {
    std::vector<KdNode*> nodes;
    nodes.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        nodes.push_back(new KdNode());
        nodes.back()->split = split;
        nodes.back()->axis = i % 3;
    }
    return nodes;
}

// Sorted, so that two rounds can be compared whatever order their nodes were handed out in. The
// pointers become integers because subtracting pointers to separate objects is undefined.
std::vector<std::uintptr_t> addresses(const std::vector<KdNode*>& nodes) {
    std::vector<std::uintptr_t> at;
    for (const KdNode* node : nodes) at.push_back(reinterpret_cast<std::uintptr_t>(node));
    std::sort(at.begin(), at.end());
    return at;
}

TEST(KdNodeStore, NodesAreDistinctAlignedAndReusedOnceDeleted) {
    if (kSanitized) GTEST_SKIP() << "under the sanitizers every node is an allocation of its own";
    std::vector<KdNode*> nodes = makeNodes(kManyNodes, 1.0f);
    const std::vector<std::uintptr_t> first = addresses(nodes);
    EXPECT_EQ(std::adjacent_find(first.begin(), first.end()), first.end()) << "a node handed out twice";
    // In sorted order, a gap of at least one node's size between neighbours rules out overlap
    // between any two nodes.
    for (std::size_t i = 1; i < first.size(); ++i) ASSERT_GE(first[i] - first[i - 1], sizeof(KdNode));
    for (const std::uintptr_t at : first) ASSERT_EQ(at % alignof(KdNode), 0u);
    for (const KdNode* node : nodes) ASSERT_EQ(node->split, 1.0f);
    for (KdNode* node : nodes) delete node;
    nodes = makeNodes(kManyNodes, 2.0f);
    EXPECT_EQ(addresses(nodes), first) << "the nodes deleted are the ones made next, and no more memory";
    for (KdNode* node : nodes) delete node;
}

TEST(KdNodeStore, ThreadsMakingAndDeletingTogetherKeepTheirOwnNodes) {
    constexpr int kThreads = 4;
    constexpr int kNodes = 20000;
    // One element per thread, sized before the threads start: no two threads write the same int,
    // and nothing reallocates under them. The counts are read after the joins.
    std::vector<int> wrong(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &wrong] {
            const float mine = static_cast<float>(t + 1);
            for (int round = 0; round < 3; ++round) {
                std::vector<KdNode*> nodes = makeNodes(kNodes, mine);
                for (const KdNode* node : nodes) wrong[static_cast<std::size_t>(t)] += node->split != mine;
                for (KdNode* node : nodes) delete node;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[static_cast<std::size_t>(t)], 0) << "thread " << t;
}

void* noMemory(std::size_t /*bytes*/) { return nullptr; }
void nothingToRelease(void* /*block*/, std::size_t /*bytes*/) {}

// Hands out every node the store has left, so that the next one needs a block.
std::vector<KdNode*> takeEveryNodeLeft() {
    // Ends on the null that the nothrow form returns, so the refusing block source must be in
    // place first. The nodes stay undeleted, as deleting them would give the store something to
    // hand out.
    std::vector<KdNode*> taken;
    while (KdNode* node = new (std::nothrow) KdNode()) taken.push_back(node);
    return taken;
}

TEST(KdNodeStoreExit, WithoutMemoryForNodesNewThrowsAndABuildEndsWithExitCode3) {
    if (kSanitized) GTEST_SKIP() << "under the sanitizers nodes do not come from the store's blocks";
    // This style runs the child as a fresh start of the test binary, and the replaced block source
    // stays in that child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            useLargeBlockSource({noMemory, nothingToRelease});
            const std::vector<KdNode*> taken = takeEveryNodeLeft();
            bool threw = false;
            try {
                // If this new succeeds, threw stays false and the child exits with 1; if the build
                // returns, it exits with 0. Either one fails the test.
                delete new KdNode();
            } catch (const std::bad_alloc&) {
                threw = true;
            }
            if (!threw) std::_Exit(1);
            Sphere sphere({1.0f, {0, 0, 0}}, nullptr);
            ListNode* shapes = nullptr;
            pushFront(shapes, &sphere);
            KdTree tree;
            buildSahTree(tree, shapes);
            std::_Exit(0);
        },
        testing::ExitedWithCode(kOutOfMemoryExit), "^vrel: out of memory while building the kd-tree\n$");
}

}  // namespace
}  // namespace vrel
