// The surface-area-heuristic build: its trees keep every invariant of a built tree, list their
// shapes as the shape list does, stay within the depth limit, and come out the same every
// time; and what it does at the edges (no shapes, shapes everywhere, shapes nowhere). The walk
// over its trees is checked against brute force in kd_walk_property_test.cpp.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "geometry/sphere.h"
#include "kd_test_support.h"
#include "kdtree/kd_build_method.h"
#include "kdtree/kd_leaf_record.h"
#include "kdtree/kd_node.h"
#include "kdtree/kd_sah_build.h"
#include "../geometry/generic_shapes.h"
#include "tree_invariants.h"

namespace vrel {
namespace {

using Everywhere = test::EverywhereShape;

int maxLeafDepth(const KdNode* node) {
    if (node->isLeaf()) return 1;
    return 1 + std::max(maxLeafDepth(node->children[0]), maxLeafDepth(node->children[1]));
}

struct SphereSetCase {
    const char* name;
    unsigned seed;  // seed % 4 picks the kind of test::fillRandomSpheres
    int count;
};

// Every kind of random set, from one sphere to a few thousand.
const SphereSetCase kSets[] = {
    {"OneScattered", 0, 1},      {"ScatteredHundreds", 4, 300},   {"ScatteredThousands", 8, 2500},
    {"GridFew", 1, 7},           {"GridHundreds", 5, 400},        {"GridThousands", 9, 2000},
    {"ClumpFew", 2, 3},          {"ClumpHundreds", 6, 200},       {"ClumpThousand", 10, 1000},
    {"ClusterDemoSize", 3, 37},  {"ClusterHundreds", 7, 500},     {"ClusterThousands", 11, 3000},
};

class SahTreeOnSet : public ::testing::TestWithParam<SphereSetCase> {
protected:
    void SetUp() override {
        test::fillRandomSpheres(set, GetParam().seed, GetParam().count);
        buildSahTree(tree, set.list);
        ASSERT_NE(tree.root, nullptr);
    }

    test::SphereSet set;
    KdTree tree;
};

TEST_P(SahTreeOnSet, KeepsTheTreeInvariantsAndItsStatistics) {
    for (const KdNode* face : tree.root->refs.face) ASSERT_EQ(face, nullptr);
    std::vector<const KdNode*> ancestors;
    test::InvariantCounts counts;
    test::checkSubtree(tree.root, ancestors, set, counts, GetParam().seed);
    if (HasFatalFailure()) return;
    test::expectStatisticsAsCounted(tree, counts);
}

TEST_P(SahTreeOnSet, LeavesListTheirShapesInTheListsOrder) {
    const std::map<const void*, int> index = test::listIndex(set.list);
    for (const KdNode* leaf : test::leavesOf(tree)) {
        int previous = -1;
        for (const ListNode* n = leaf->objects; n != nullptr; n = n->next) {
            ASSERT_LT(previous, index.at(n->value));
            previous = index.at(n->value);
        }
    }
}

// The walk reads a leaf's record at every step, so every leaf must have its own, and its run
// the leaf's shapes in the leaf's order, each sphere with its centre and radius squared: the
// spheres of a leaf, all listed one after another, in one entry.
TEST_P(SahTreeOnSet, EveryLeafHasItsRecord) {
    for (const KdNode* leaf : test::leavesOf(tree)) {
        ASSERT_NE(leaf->record, nullptr);
        EXPECT_EQ(leaf->record->leaf(), leaf);
        const ListNode* object = leaf->objects;
        for (const KdLeafShape& entry : *leaf->record) {
            ASSERT_EQ(entry.kind, Shape::Kind::Sphere);
            const KdLeafSpheres& spheres = entry.spheres();
            EXPECT_EQ(spheres.shape, nullptr);
            EXPECT_GT(spheres.count, 0u);
            for (std::uint32_t i = 0; i < spheres.count; ++i) {
                ASSERT_NE(object, nullptr);
                const auto& sphere = *static_cast<const Sphere*>(object->value);
                EXPECT_EQ(spheres.shapes()[i], &sphere);
                EXPECT_EQ(spheres.centerOf(i), sphere.center);
                EXPECT_EQ(spheres.radiusSquaredOf(i), sphere.radius * sphere.radius);
                object = object->next;
            }
        }
        EXPECT_EQ(object, nullptr);
    }
}

// The heuristic's own tree stays within the limit; the fence around the scene's box adds at
// most a plane per face above it.
TEST_P(SahTreeOnSet, StaysWithinTheDepthLimit) {
    KdTree open;
    buildSahTree(open, set.list, SahFence::None);
    const int limit = sahDepthLimit(set.spheres.size()) + 1;
    EXPECT_LE(maxLeafDepth(open.root), limit);
    EXPECT_LE(maxLeafDepth(tree.root), maxLeafDepth(open.root) + 6);
}

TEST_P(SahTreeOnSet, TheSameShapesGiveTheSameTree) {
    KdTree again;
    buildKdTree(again, set.list, KdBuildMethod::SurfaceArea);
    const std::map<const void*, int> index = test::listIndex(set.list);
    std::string first, second;
    test::describeTree(tree.root, index, first);
    test::describeTree(again.root, index, second);
    EXPECT_EQ(first, second);
}

INSTANTIATE_TEST_SUITE_P(Sets, SahTreeOnSet, ::testing::ValuesIn(kSets),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(KdSahBuild, NoShapesGiveOneEmptyLeaf) {
    KdTree tree;
    buildSahTree(tree, nullptr);
    ASSERT_NE(tree.root, nullptr);
    int leaves = -1, elements = -1;
    EXPECT_EQ(tree.statistics(leaves, elements), 1.0f);
    EXPECT_EQ(leaves, 1);
    EXPECT_EQ(elements, 0);
    ASSERT_NE(tree.root->record, nullptr);
}

// Two groups of 24 spheres far apart: a plane in the gap between them costs less than
// testing all of them everywhere, and of the two planes that cost the same (at either group's
// near side) the first, the low one, is taken.
TEST(KdSahBuild, SplitsInTheGapBetweenDistantSpheres) {
    test::SphereSet set;
    for (int i = 0; i < 24; ++i) {
        set.add(1.0f, {-10.0f, 0, 0});
        set.add(1.0f, {10.0f, 0, 0});
    }
    KdTree tree;
    buildSahTree(tree, set.list);
    ASSERT_FALSE(tree.root->isLeaf());
    EXPECT_EQ(tree.root->axis, 0);
    EXPECT_EQ(tree.root->split, -9.0f);
    int leaves = 0, elements = 0;
    tree.statistics(leaves, elements);
    EXPECT_EQ(elements, 48) << "each sphere in one leaf";
}

// A lone sphere is cheaper to test than to cut around: the root stays a leaf holding it.
TEST(KdSahBuild, ALoneSphereStaysInTheRootLeaf) {
    test::SphereSet set;
    set.add(1.0f, {0, 0, 0});
    KdTree tree;
    buildSahTree(tree, set.list);
    ASSERT_TRUE(tree.root->isLeaf());
    EXPECT_EQ(countList(tree.root->objects), 1);
}

// Shapes with the everything box have their boundaries on the unbounded faces, where no plane
// may go: they all stay in the root leaf, beside a sphere that alone would not be split off.
TEST(KdSahBuild, ShapesWithTheEverythingBoxStayInTheRootLeaf) {
    Everywhere a, b;
    Sphere sphere({1.0f, {0, 0, 0}}, nullptr);
    ListNode* shapes = nullptr;
    pushFront(shapes, &sphere);
    pushFront(shapes, &b);
    pushFront(shapes, &a);
    KdTree tree;
    buildSahTree(tree, shapes);
    ASSERT_TRUE(tree.root->isLeaf());
    std::vector<const void*> listed;
    for (const ListNode* n = tree.root->objects; n != nullptr; n = n->next) listed.push_back(n->value);
    EXPECT_EQ(listed, (std::vector<const void*>{&a, &b, &sphere}));
    tree.clear();
    clearList(shapes);
}

// Spheres whose bounds overlap no cell (not a number, or beyond the unbounded coordinate) are
// in no leaf; the others are built over as if they were alone.
TEST(KdSahBuild, ShapesOverlappingNoCellAreLeftOut) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    test::SphereSet strays, alone;
    for (const SphereDef& def : {SphereDef{1.0f, {nan, 0, 0}}, SphereDef{nan, {0, 0, 0}},
                                 SphereDef{1.0f, {0, inf, 0}}, SphereDef{1.0f, {0, 0, 1e38f}}}) {
        strays.add(def.radius, def.center);
    }
    for (const Vec3 centre : {Vec3{-10, 0, 0}, Vec3{10, 0, 0}, Vec3{0, 3, 0}}) {
        strays.add(1.0f, centre);
        alone.add(1.0f, centre);
    }
    KdTree withStrays, without;
    buildSahTree(withStrays, strays.list);
    buildSahTree(without, alone.list);
    int leaves[2], elements[2];
    const float depth[2] = {withStrays.statistics(leaves[0], elements[0]), without.statistics(leaves[1], elements[1])};
    EXPECT_EQ(leaves[0], leaves[1]);
    EXPECT_EQ(elements[0], elements[1]);
    EXPECT_EQ(depth[0], depth[1]);
    for (const KdNode* leaf : test::leavesOf(withStrays)) {
        for (std::size_t i = 0; i < 4; ++i) EXPECT_FALSE(test::listHas(leaf->objects, strays.spheres[i].get())) << i;
    }
}

// Many spheres sharing one centre and radius: no plane strictly inside their box separates any
// of them, so they end together in one leaf, their box, once the empty space around it is cut
// away.
TEST(KdSahBuild, CoincidentSpheresEndTogetherInTheirBox) {
    test::SphereSet set;
    for (int i = 0; i < 500; ++i) set.add(0.5f, {1, 2, 3});
    KdTree tree;
    buildSahTree(tree, set.list);
    int leaves = 0, elements = 0;
    tree.statistics(leaves, elements);
    EXPECT_EQ(elements, 500);
    for (const KdNode* leaf : test::leavesOf(tree)) {
        if (leaf->objects == nullptr) continue;
        const Box cell = test::boxOf(leaf);
        EXPECT_EQ(cell.min, (Vec3{0.5f, 1.5f, 2.5f}));
        EXPECT_EQ(cell.max, (Vec3{1.5f, 2.5f, 3.5f}));
    }
}

TEST(KdSahBuild, DepthLimitGrowsWithTheLogOfTheCountAndIsBounded) {
    EXPECT_EQ(sahDepthLimit(0), 8);
    EXPECT_EQ(sahDepthLimit(1), 8);
    EXPECT_EQ(sahDepthLimit(1024), 21);  // 8 + 1.3 * 10
    EXPECT_EQ(sahDepthLimit(std::size_t{1} << 20), 34);
    EXPECT_EQ(sahDepthLimit(std::numeric_limits<std::size_t>::max()), kSahMaxDepth);
}

}  // namespace
}  // namespace vrel
