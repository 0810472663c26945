#include <gtest/gtest.h>

#include "geometry/sphere.h"
#include "kdtree/kd_build.h"
#include "kdtree/kd_node.h"

namespace vrel {
namespace {

TEST(KdBuild, OneSphereTree) {
    Sphere sphere({1.0f, {0, 0, 0}}, nullptr);
    ListNode* shapes = nullptr;
    pushFront(shapes, &sphere);
    KdTree tree;
    tree.build(shapes);
    int leaves = 0, elements = 0;
    float depth = tree.statistics(leaves, elements);
    EXPECT_EQ(leaves, 7);
    EXPECT_EQ(elements, 1);
    EXPECT_EQ(depth, 2.96875f);
    EXPECT_EQ(tree.root->axis, 1);
    EXPECT_EQ(tree.root->split, -1.0f);
    clearList(shapes);
}

}  // namespace
}  // namespace vrel
