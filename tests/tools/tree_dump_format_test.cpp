// The kd-tree text format on a hand-built tree whose every line is known.

#include <gtest/gtest.h>

#include "core/node_pool.h"
#include "kdtree/kd_node.h"
#include "tools/tree_dump.h"

namespace vrel::test {
namespace {

// Shapes are only names here: the dump never looks behind the pointers.
int shapeA, shapeB, shapeC;

int idOf(const void* shape) {
    if (shape == &shapeA) return 7;
    if (shape == &shapeB) return 3;
    if (shape == &shapeC) return 12;
    return -1;
}

KdNode* leaf(std::initializer_list<int*> shapes) {
    auto* node = new KdNode();
    // pushFront puts each at the front, so push in reverse to keep the given order.
    for (auto it = std::rbegin(shapes); it != std::rend(shapes); ++it) {
        EXPECT_TRUE(pushFront(node->objects, *it));
    }
    return node;
}

KdNode* inner(int axis, float split, KdNode* low, KdNode* high) {
    auto* node = new KdNode();
    node->axis = axis;
    node->split = split;
    node->children[0] = low;
    node->children[1] = high;
    return node;
}

TEST(TreeDumpFormat, PreorderWithExactSplitBits) {
    KdTree tree;
    // Low subtree before high, at every level; negative zero and a negative split keep their
    // bit patterns.
    tree.root = inner(2, -1.5f,
                      inner(0, -0.0f, leaf({&shapeA, &shapeB}), leaf({})),
                      inner(1, 0.1f, leaf({&shapeC}), leaf({&shapeB, &shapeA, &shapeC})));
    EXPECT_EQ(formatTreeDump(tree, idOf),
              "I 2 bfc00000\n"
              "I 0 80000000\n"
              "L 2 7 3\n"
              "L 0\n"
              "I 1 3dcccccd\n"
              "L 1 12\n"
              "L 3 3 7 12\n");
}

TEST(TreeDumpFormat, SingleLeafAndEmptyTree) {
    KdTree tree;
    EXPECT_EQ(formatTreeDump(tree, idOf), "");
    tree.root = leaf({&shapeC});
    EXPECT_EQ(formatTreeDump(tree, idOf), "L 1 12\n");
}

}  // namespace
}  // namespace vrel::test
