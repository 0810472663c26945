// The fence around the scene's box: the surface-area build puts a plane on each face of the
// scene's box that many leaves meet, above the tree, with the space beyond in a leaf of its
// own. The fenced tree keeps every invariant of a built tree (no plane on its cell's face, each
// shape listed where it overlaps, even flat on a fenced face), and where few leaves meet the
// box it is the tree the heuristic built.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "geometry/mesh.h"
#include "geometry/mesh_shapes.h"
#include "geometry/sphere.h"
#include "kd_test_support.h"
#include "shape_set.h"
#include "kdtree/kd_node.h"
#include "kdtree/kd_sah_build.h"
#include "kdtree/kd_scene_enclosure.h"
#include "tree_invariants.h"

namespace vrel {
namespace {

using test::ShapeSet;

void randomSpheres(ShapeSet& set, unsigned seed, int count, float lowestY) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> across(-4.0f, 4.0f), up(lowestY, 4.0f), radius(0.05f, 0.5f);
    for (int i = 0; i < count; ++i) {
        const float r = radius(rng);
        set.addSphere(r, {across(rng), up(rng) + r, across(rng)});
    }
}

Box sceneBoxOf(const std::vector<const Shape*>& shapes) {
    Box box{{kUnbounded, kUnbounded, kUnbounded}, {-kUnbounded, -kUnbounded, -kUnbounded}};
    for (const Shape* shape : shapes) {
        Box bounds;
        shape->bounds(bounds);
        for (int a = 0; a < 3; ++a) {
            box.min[a] = std::min(box.min[a], bounds.min[a]);
            box.max[a] = std::max(box.max[a], bounds.max[a]);
        }
    }
    return box;
}

float faceCoordinate(const Box& box, int face) { return face < 3 ? box.min[face] : box.max[face - 3]; }

// The faces the fence should close, most-met first, from the tree the heuristic built.
std::vector<int> facesManyLeavesMeet(const KdTree& open) {
    int leaves[6] = {0, 0, 0, 0, 0, 0};
    for (const KdNode* leaf : test::leavesOf(open)) {
        for (int f = 0; f < 6; ++f) leaves[f] += leaf->refs.face[f] == nullptr;
    }
    std::vector<int> faces;
    for (int f = 0; f < 6; ++f) {
        if (leaves[f] >= kFenceMinLeaves) faces.push_back(f);
    }
    std::stable_sort(faces.begin(), faces.end(), [&leaves](int a, int b) { return leaves[a] > leaves[b]; });
    return faces;
}

// The fence above a tree: from the root down, each plane on a face of the box whose child
// beyond the face is a leaf.
struct FencePlane {
    int face;
    const KdNode* beyond;
};
std::vector<FencePlane> fenceOf(const KdTree& tree, const Box& box) {
    std::vector<FencePlane> fence;
    const KdNode* node = tree.root;
    while (!node->isLeaf()) {
        const int a = node->axis;
        const int face = node->split == box.min[a] && node->children[0]->isLeaf()   ? a
                         : node->split == box.max[a] && node->children[1]->isLeaf() ? 3 + a
                                                                                     : -1;
        if (face < 0) break;
        const int outer = face < 3 ? 0 : 1;
        fence.push_back({face, node->children[outer]});
        node = node->children[1 - outer];
    }
    return fence;
}

struct FenceCase {
    const char* name;
    std::function<void(ShapeSet&)> fill;
    int fencedFaces;  // as the open tree's leaves on the box's faces call for
};

// One of the random sets of kd_test_support.h.
void testSpheres(ShapeSet& set, unsigned seed, int count) {
    test::SphereSet spheres;
    test::fillRandomSpheres(spheres, seed, count);
    for (const auto& sphere : spheres.spheres) set.addSphere(sphere->radius, sphere->center);
}

const FenceCase kCases[] = {
    {"ScatteredSpheres", [](ShapeSet& s) { randomSpheres(s, 1, 3000, -4.0f); }, 6},
    // A dense clump, cut down to its box early by the heuristic itself: few leaves meet its
    // faces.
    {"ClumpOfSpheres", [](ShapeSet& s) { testSpheres(s, 6, 1000); }, 0},
    {"ClusterOfSpheres", [](ShapeSet& s) { testSpheres(s, 11, 3000); }, 6},
    {"WavyTerrain", [](ShapeSet& s) { addTerrain(s.newMesh(), {40, 8.0f, {0, 0, 0}, 0.6f, 0.5f}); }, 6},
    // The terrain lies in the plane y = -1, the box's floor, with the spheres above it.
    {"SpheresOnAFlatFloor",
     [](ShapeSet& s) {
         randomSpheres(s, 2, 800, -0.9f);
         addTerrain(s.newMesh(), {24, 8.0f, {0, -1, 0}, 0.0f, 0.0f});
     },
     6},
    {"FewSpheres", [](ShapeSet& s) { randomSpheres(s, 3, 12, -4.0f); }, 0},
};

class SceneFence : public ::testing::TestWithParam<FenceCase> {
protected:
    void SetUp() override {
        GetParam().fill(set);
        set.finish();
        buildSahTree(open, set.list, SahFence::None);
        buildSahTree(fenced, set.list);
        box = sceneBoxOf(set.shapes);
    }

    ShapeSet set;
    KdTree open;
    KdTree fenced;
    Box box{};
};

TEST_P(SceneFence, ClosesTheFacesManyLeavesMeetMostMetFirst) {
    const std::vector<int> expected = facesManyLeavesMeet(open);
    ASSERT_EQ(static_cast<int>(expected.size()), GetParam().fencedFaces);
    const std::vector<FencePlane> fence = fenceOf(fenced, box);
    ASSERT_GE(fence.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(fence[i].face, expected[i]) << "plane " << i;
        // The cell beyond the face reaches no further than the face.
        const Box beyond = test::boxOf(fence[i].beyond);
        const int f = fence[i].face;
        EXPECT_EQ(f < 3 ? beyond.max[f] : beyond.min[f - 3], faceCoordinate(box, f));
    }
    if (expected.empty()) {
        const std::map<const void*, int> index = test::listIndex(set.list);
        std::string openTree, fencedTree;
        test::describeTree(open.root, index, openTree);
        test::describeTree(fenced.root, index, fencedTree);
        EXPECT_EQ(fencedTree, openTree);
    }
}

TEST_P(SceneFence, KeepsTheTreeInvariantsAndItsStatistics) {
    for (const KdNode* face : fenced.root->refs.face) ASSERT_EQ(face, nullptr);
    std::vector<const KdNode*> ancestors;
    test::InvariantCounts counts;
    test::checkSubtreeOf(fenced.root, ancestors, set.shapes, counts, 0);
    if (HasFatalFailure()) return;
    test::expectStatisticsAsCounted(fenced, counts);
    for (const KdNode* leaf : test::leavesOf(fenced)) ASSERT_NE(leaf->record, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Sets, SceneFence, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A floor lying in the box's lowest plane meets the fenced face: the leaf beyond lists its
// triangles (a ray from below meets them there), and nothing else.
TEST(SceneFenceFloor, TheLeafBeyondAFaceListsTheShapesLyingFlatOnIt) {
    ShapeSet set;
    const auto floor = std::find_if(std::begin(kCases), std::end(kCases),
                                    [](const FenceCase& c) { return std::string(c.name) == "SpheresOnAFlatFloor"; });
    floor->fill(set);
    set.finish();
    KdTree tree;
    buildSahTree(tree, set.list);
    const Box box = sceneBoxOf(set.shapes);
    ASSERT_EQ(box.min.y, -1.0f);
    const std::vector<FencePlane> fence = fenceOf(tree, box);
    const auto below = std::find_if(fence.begin(), fence.end(), [](const FencePlane& p) { return p.face == 1; });
    ASSERT_NE(below, fence.end());
    int triangles = 0;
    for (const ListNode* n = below->beyond->objects; n != nullptr; n = n->next) {
        EXPECT_EQ(static_cast<const Shape*>(n->value)->kind, Shape::Kind::Triangle);
        ++triangles;
    }
    EXPECT_EQ(static_cast<std::size_t>(triangles), terrainTriangleCount(24));
    // Every other fenced cell is empty.
    for (const FencePlane& plane : fence) {
        if (plane.face != 1) {
            EXPECT_EQ(plane.beyond->objects, nullptr) << "face " << plane.face;
        }
    }
}

// Where the heuristic itself split on a plane the fence now puts on a face, the split gives way
// to its inner side: a cell may not be flat. (The invariants above check it on every set; this
// set is one where the heuristic makes such a split.)
TEST(SceneFenceFloor, ASplitOnAFencedFaceGivesWayToItsInnerSide) {
    test::SphereSet spheres;
    test::fillRandomSpheres(spheres, 1, 1000);
    KdTree open, fenced;
    buildSahTree(open, spheres.list, SahFence::None);
    buildSahTree(fenced, spheres.list);
    std::vector<const Shape*> shapes;
    for (const auto& sphere : spheres.spheres) shapes.push_back(sphere.get());
    const Box box = sceneBoxOf(shapes);

    int onFaces = 0;
    std::vector<const KdNode*> pending{open.root};
    while (!pending.empty()) {
        const KdNode* node = pending.back();
        pending.pop_back();
        if (node->isLeaf()) continue;
        onFaces += node->split == box.min[node->axis] || node->split == box.max[node->axis];
        pending.push_back(node->children[0]);
        pending.push_back(node->children[1]);
    }
    ASSERT_GT(onFaces, 0) << "the set should make the heuristic split on a face of its box";

    std::vector<const KdNode*> ancestors;
    test::InvariantCounts counts;
    test::checkSubtreeOf(fenced.root, ancestors, shapes, counts, 1);
}

}  // namespace
}  // namespace vrel
