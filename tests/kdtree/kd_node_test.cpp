// Kd-tree cells, face references, statistics and destruction, on hand-built
// trees. The cursor has its own file.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "core/constants.h"
#include "geometry/sphere.h"
#include "kd_test_support.h"
#include "kdtree/kd_cursor.h"
#include "kdtree/kd_node.h"

namespace vrel {
namespace {

using test::splitLeaf;

// The classic small tree: the root split at x = 0 into two leaves.
class SplitAtXZero : public ::testing::Test {
protected:
    // The records are linked after the split, when both leaves exist.
    void SetUp() override {
        tree.root = new KdNode();
        splitLeaf(tree.root, 0, 0.0f);
        low = tree.root->children[0];
        high = tree.root->children[1];
        tree.linkLeafRecords();
    }

    KdTree tree;
    // Both point into the tree, which owns them, so the fixture never deletes them.
    KdNode* low = nullptr;
    KdNode* high = nullptr;
};

TEST_F(SplitAtXZero, EachChildNamesTheRootAsItsFaceOnThePlane) {
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(tree.root->refs.face[i], nullptr) << i;
        // Faces are numbered side * 3 + axis: 0 to 2 are the min faces on x, y and z, 3 to 5 the
        // max faces. The plane x = 0 is therefore face 3 of the low leaf and face 0 of the high
        // one; null marks an unbounded side.
        EXPECT_EQ(low->refs.face[i], i == 3 ? tree.root : nullptr) << i;
        EXPECT_EQ(high->refs.face[i], i == 0 ? tree.root : nullptr) << i;
    }
    EXPECT_FALSE(tree.root->isLeaf());
    EXPECT_TRUE(low->isLeaf());
    EXPECT_TRUE(high->isLeaf());
}

TEST_F(SplitAtXZero, Contains) {
    EXPECT_TRUE(low->refs.contains({0, 3, -7}));  // on the face: closed
    EXPECT_FALSE(low->refs.contains({0.5f, 0, 0}));
    EXPECT_TRUE(low->refs.contains({-FLT_MAX, FLT_MAX, -FLT_MAX}));  // unbounded excludes nothing
    EXPECT_TRUE(high->refs.contains({0, 0, 0}));
    EXPECT_TRUE(high->refs.contains({FLT_MAX, -FLT_MAX, FLT_MAX}));
    // The comparison has no tolerance: a point 1e-30 below the plane is already outside, while
    // -0.0 compares equal to 0 and so lies in both leaves.
    EXPECT_FALSE(high->refs.contains({-1e-30f, 0, 0}));
    EXPECT_TRUE(low->refs.contains({-0.0f, 0, 0}));
    EXPECT_TRUE(high->refs.contains({-0.0f, 0, 0}));
    EXPECT_TRUE(tree.root->refs.contains({1e38f, -3e38f, 0}));
}

// Unlike contains, which lets a missing face exclude nothing, toBox turns it into a finite plane
// at plus or minus kUnbounded. A point at FLT_MAX can thus be in the cell and yet outside its box.
TEST_F(SplitAtXZero, ToBox) {
    Box box;
    low->refs.toBox(box);
    EXPECT_EQ(box.min.x, -8.50705867e+37f);
    EXPECT_EQ(box.min.y, -8.50705867e+37f);
    EXPECT_EQ(box.min.z, -8.50705867e+37f);
    EXPECT_EQ(box.max.x, 0.0f);
    EXPECT_EQ(box.max.y, 8.50705867e+37f);
    EXPECT_EQ(box.max.z, 8.50705867e+37f);
    // The box is reused, so the max x of 0 left by the low leaf must be overwritten with
    // kUnbounded.
    high->refs.toBox(box);
    EXPECT_EQ(box.min.x, 0.0f);
    EXPECT_EQ(box.max.x, kUnbounded);
    EXPECT_EQ(box.min.y, -kUnbounded);
}

// A face's value is the split of the node it refers to, here 0 whichever side asks. With no node
// the side decides the sign of kUnbounded.
TEST_F(SplitAtXZero, FaceValues) {
    EXPECT_EQ(CellRefs::minFaceValue(nullptr), -kUnbounded);
    EXPECT_EQ(CellRefs::maxFaceValue(nullptr), kUnbounded);
    EXPECT_EQ(CellRefs::minFaceValue(tree.root), 0.0f);
    EXPECT_EQ(CellRefs::maxFaceValue(tree.root), 0.0f);
    EXPECT_EQ(low->refs.faceValue(CellRefs::kMaxSide, 0), 0.0f);
    EXPECT_EQ(low->refs.faceValue(CellRefs::kMinSide, 0), -kUnbounded);
    EXPECT_EQ(low->refs.faceValue(CellRefs::kMinSide, 1), -kUnbounded);
    EXPECT_EQ(low->refs.faceValue(CellRefs::kMaxSide, 2), kUnbounded);
    EXPECT_EQ(high->refs.faceValue(CellRefs::kMinSide, 0), 0.0f);
}

TEST_F(SplitAtXZero, LocateFromTheRoot) {
    KdCursor cursor(tree.root);
    cursor.locate({0, 0, 0});
    EXPECT_EQ(cursor.node(), low) << "a point on the plane goes to the low child";
    // Locating starts from the cursor's present node, so each case takes a new cursor at the root
    // to test the descent alone.
    cursor = KdCursor(tree.root);
    cursor.locate({0.5f, 0, 0});
    EXPECT_EQ(cursor.node(), high);
    cursor = KdCursor(tree.root);
    cursor.locate({-0.0f, 5, 5});
    EXPECT_EQ(cursor.node(), low);
    cursor = KdCursor(tree.root);
    // If this value were flushed to zero in the comparison, it would count as on the plane and end
    // in the low leaf.
    cursor.locate({1e-45f, 0, 0});  // the smallest positive float
    EXPECT_EQ(cursor.node(), high);
}

// The point x = -3 fails the high leaf's min x face, whose reference is the root; the search goes
// on from there and descends into the low leaf.
TEST_F(SplitAtXZero, LocateClimbsThroughAFaceReference) {
    KdCursor cursor(high);
    cursor.locate({-3, 1, 1});
    EXPECT_EQ(cursor.node(), low);
    cursor = KdCursor(low);
    cursor.locate({3, 1, 1});
    EXPECT_EQ(cursor.node(), high);
    // A point inside the current cell (a face counts) does not move the cursor.
    cursor = KdCursor(low);
    cursor.locate({0, -9, 9});
    EXPECT_EQ(cursor.node(), low);
    cursor = KdCursor(high);
    cursor.locate({0, -9, 9});
    EXPECT_EQ(cursor.node(), high) << "the high leaf's closed cell holds x = 0: no climb";
}

// These coordinates lie beyond kUnbounded, about 8.5e37. If a missing face were compared as a
// plane at that value, they would be outside every cell.
TEST_F(SplitAtXZero, PointsBeyondTheUnboundedCoordinateStayInTheOutermostCell) {
    KdCursor cursor(tree.root);
    cursor.locate({3e38f, -3e38f, 3e38f});
    EXPECT_EQ(cursor.node(), high);
    cursor = KdCursor(tree.root);
    cursor.locate({-FLT_MAX, FLT_MAX, 0});
    EXPECT_EQ(cursor.node(), low);
    cursor = KdCursor(low);
    cursor.locate({-FLT_MAX, FLT_MAX, -FLT_MAX});
    EXPECT_EQ(cursor.node(), low);
    cursor = KdCursor(high);
    cursor.locate({-FLT_MAX, 0, 0});
    EXPECT_EQ(cursor.node(), low);
}

TEST_F(SplitAtXZero, AdvanceAcrossThePlaneThenOutOfTheTree) {
    KdCursor cursor(low);
    const Ray ray{{-1, 0, 0}, {1, 0, 0}};
    EXPECT_TRUE(cursor.advance(ray));
    EXPECT_EQ(cursor.node(), high);
    // The ray still has its first origin, x = -1; the cursor alone has moved. The high leaf has no
    // max x face, so this step leaves the tree.
    EXPECT_FALSE(cursor.advance(ray));
    EXPECT_EQ(cursor.node(), high) << "a false advance leaves the node unchanged";
}

TEST_F(SplitAtXZero, AdvanceThroughAnUnboundedFaceReturnsFalse) {
    KdCursor cursor(low);
    EXPECT_FALSE(cursor.advance({{-1, 0, 0}, {0, 1, 0}}));
    EXPECT_EQ(cursor.node(), low);
    EXPECT_FALSE(cursor.advance({{-1, 0, 0}, {-1, 0, 0}}));
    EXPECT_EQ(cursor.node(), low);
    EXPECT_FALSE(cursor.advance({{-1, 0, 0}, {0, 0, -1}}));
    EXPECT_EQ(cursor.node(), low);
    // High to low through the shared face, with a negative x component.
    cursor = KdCursor(high);
    // The plane x = 0 is met at distance 5, in the point (0, 4.5, 3.25). The low leaf is entered
    // there although the point lies on its face.
    EXPECT_TRUE(cursor.advance({{5, 2, 2}, {-1, 0.5f, 0.25f}}));
    EXPECT_EQ(cursor.node(), low);
}

TEST_F(SplitAtXZero, AdvanceFromAnOriginOnThePlane) {
    // Located on the plane (low side), heading +x: the face is at distance 0, so the walk
    // crosses at once into the high leaf.
    KdCursor cursor(tree.root);
    const Ray ray{{0, 1, 1}, {1, 0, 0}};
    cursor.locate(ray.origin);
    ASSERT_EQ(cursor.node(), low);
    EXPECT_TRUE(cursor.advance(ray));
    EXPECT_EQ(cursor.node(), high);
    // Heading along the plane: x has a zero component and cannot be chosen.
    cursor = KdCursor(low);
    EXPECT_FALSE(cursor.advance({{0, 1, 1}, {0, 1, 0}}));
    EXPECT_EQ(cursor.node(), low);
}

TEST_F(SplitAtXZero, Statistics) {
    Sphere a({1, {-2, 0, 0}}, nullptr), b({1, {2, 0, 0}}, nullptr), c({1, {3, 0, 0}}, nullptr);
    pushFront(low->objects, &a);
    pushFront(high->objects, &b);
    pushFront(high->objects, &c);
    int leaves = -1, elements = -1;
    // The root counts as depth 1, so both leaves are at depth 2 and the average is 2. The counts
    // start at -1 to show that the call sets them.
    EXPECT_EQ(tree.statistics(leaves, elements), 2.0f);
    EXPECT_EQ(leaves, 2);
    EXPECT_EQ(elements, 3);
}

TEST(KdTreeStatistics, EmptyTree) {
    KdTree tree;
    int leaves = -1, elements = -1;
    EXPECT_EQ(tree.statistics(leaves, elements), 0.0f);
    EXPECT_EQ(leaves, 0);
    EXPECT_EQ(elements, 0);
}

// A leaf at depth d weighs 2^-(d-1), the chance of reaching it by picking a child at random at
// each split. Here that gives 2/2 + 3/4 + 3/4 = 2.5, where a plain mean of the depths 2, 3 and 3
// would give about 2.67.
TEST(KdTreeStatistics, RootWithALeafAndAnInnerChildGivesTwoAndAHalf) {
    KdTree tree;
    tree.root = new KdNode();
    splitLeaf(tree.root, 1, 2.0f);
    splitLeaf(tree.root->children[1], 2, 5.0f);
    Sphere s({1, {0, 0, 0}}, nullptr);
    pushFront(tree.root->children[0]->objects, &s);
    pushFront(tree.root->children[1]->children[0]->objects, &s);
    pushFront(tree.root->children[1]->children[1]->objects, &s);
    pushFront(tree.root->children[1]->children[1]->objects, &s);
    int leaves = -1, elements = -1;
    EXPECT_EQ(tree.statistics(leaves, elements), 2.5f);
    EXPECT_EQ(leaves, 3);
    EXPECT_EQ(elements, 4) << "a shape listed k times counts k times";
    // subtreeStats on an inner node counts from the depth it is given.
    int subLeaves = -1, subElements = -1;
    // The depth passed in is that of the node itself: given 2, its two leaves are at depth 3. A
    // leaf returns the given depth unchanged, as the call with 7 shows.
    EXPECT_EQ(tree.root->children[1]->subtreeStats(subLeaves, subElements, 2), 3.0f);
    EXPECT_EQ(subLeaves, 2);
    EXPECT_EQ(subElements, 3);
    EXPECT_EQ(tree.root->children[0]->subtreeStats(subLeaves, subElements, 7), 7.0f);
    EXPECT_EQ(subLeaves, 1);
    EXPECT_EQ(subElements, 1);
}

TEST(KdTreeStatistics, LopsidedTreeAveragesByHalvingProbabilities) {
    // A chain: each high child splits again, five inner nodes: depth = sum over leaves of
    // depth * 2^-(depth-1): 2/2 + 3/4 + 4/8 + 5/16 + 6/32 + 6/32.
    KdTree tree;
    tree.root = new KdNode();
    KdNode* node = tree.root;
    for (int i = 0; i < 5; ++i) {
        splitLeaf(node, i % 3, static_cast<float>(i));
        node = node->children[1];
    }
    int leaves = 0, elements = 0;
    // The sum is 2.9375. Each term is a fraction over a power of two, so floats hold it exactly
    // and the test can ask for equality.
    EXPECT_EQ(tree.statistics(leaves, elements), 2.0f / 2 + 3.0f / 4 + 4.0f / 8 + 5.0f / 16 + 12.0f / 32);
    EXPECT_EQ(leaves, 6);
    EXPECT_EQ(elements, 0);
}

// A tree of one leaf is a valid tree.
TEST(OneLeafTree, EveryOperationWorks) {
    Sphere a({1, {0, 0, 0}}, nullptr), b({2, {5, 5, 5}}, nullptr);
    KdTree tree;
    tree.root = new KdNode();
    pushFront(tree.root->objects, &a);
    pushFront(tree.root->objects, &b);
    tree.linkLeafRecords();
    KdCursor cursor(tree.root);
    cursor.locate({1e30f, -5, 3});
    EXPECT_EQ(cursor.node(), tree.root);
    // For the last direction, the distance to a plane at kUnbounded would be about 8.5e67, too
    // large for a float. The advance must still report that the ray leaves the tree.
    for (const Vec3 d : {Vec3{1, 0, 0}, Vec3{0, -1, 0}, Vec3{0.3f, 0.3f, -0.9f}, Vec3{0, 0, 1e-30f}}) {
        EXPECT_FALSE(cursor.advance({{0, 0, 0}, d}));
        EXPECT_EQ(cursor.node(), tree.root);
    }
    EXPECT_TRUE(tree.root->refs.contains({FLT_MAX, -FLT_MAX, 0}));
    int leaves = 0, elements = 0;
    EXPECT_EQ(tree.statistics(leaves, elements), 1.0f);
    EXPECT_EQ(leaves, 1);
    EXPECT_EQ(elements, 2);
}

TEST(KdTreeLifecycle, DestroyingTheTreeReturnsTheObjectNodesToTheProcessPool) {
    Sphere a({1, {0, 0, 0}}, nullptr), b({1, {1, 0, 0}}, nullptr);
    auto* tree = new KdTree;
    tree->root = new KdNode();
    splitLeaf(tree->root, 2, 0.0f);
    pushFront(tree->root->children[0]->objects, &a);
    ListNode* first = tree->root->children[0]->objects;
    pushFront(tree->root->children[1]->objects, &b);
    ListNode* second = tree->root->children[1]->objects;
    delete tree;  // the low child's list is released before the high child's
    // The free list is last in, first out: the low child's node goes in first and the high child's
    // lands on top. The two allocations below must then return second before first.
    EXPECT_EQ(nodePool.freeList, second);
    ListNode* again = nodePool.allocate();
    EXPECT_EQ(again, second);
    ListNode* again2 = nodePool.allocate();
    EXPECT_EQ(again2, first);
    // Released in the opposite order to the allocations, so that the process-wide pool gets its
    // free list back as it was.
    nodePool.release(again2);
    nodePool.release(again);
    EXPECT_EQ(a.radius, 1.0f) << "shapes are not touched";
}

// Clearing must work on a tree that never had a root, and must reset the root to null so that a
// second clear, or the destructor, finds nothing to delete again.
TEST(KdTreeLifecycle, ClearEmptiesTheTreeAndMayBeRepeated) {
    KdTree tree;
    tree.clear();
    EXPECT_EQ(tree.root, nullptr);
    tree.root = new KdNode();
    splitLeaf(tree.root, 0, 1.0f);
    tree.clear();
    EXPECT_EQ(tree.root, nullptr);
    tree.clear();
    EXPECT_EQ(tree.root, nullptr);
    int leaves = -1, elements = -1;
    EXPECT_EQ(tree.statistics(leaves, elements), 0.0f);
    EXPECT_EQ(leaves, 0);
}

TEST(KdConstants, UnboundedIsAQuarterOfTheLargestFloat) {
    EXPECT_EQ(kUnbounded, 8.50705867e+37f);
    EXPECT_EQ(kUnbounded, FLT_MAX / 4.0f);
    // FLT_MAX is 2^128 - 2^104, and dividing by 4 lowers just the exponent, which gives 2^126 -
    // 2^102 with no rounding.
    EXPECT_EQ(static_cast<double>(kUnbounded), std::ldexp(1.0, 126) - std::ldexp(1.0, 102));
    EXPECT_EQ(kUnbounded - -kUnbounded, 1.70141173e+38f);
    // The width of a fully unbounded cell is half of FLT_MAX, so subtracting one unbounded face
    // from the opposite one stays finite.
    EXPECT_FALSE(std::isinf(kUnbounded - -kUnbounded));
}

}  // namespace
}  // namespace vrel
