// The Scene's lifecycle (construction, adding, finalize, destruction) and findClosestHit, the
// nearest accepted hit along a walk through the tree.

#include <gtest/gtest.h>

#include "core/constants.h"
#include "core/palette.h"
#include "geometry/sphere.h"
#include "render/light.h"
#include "render/material.h"
#include "render/scene.h"
#include "render_test_support.h"

namespace vrel {
namespace {

using test::CountingSphere;
using test::ExhaustedPool;
using test::nodesInUse;
using test::ZSlabTree;

constexpr Ray kAlongZ{{0, 0, 0}, {0, 0, 1}};

TEST(Scene, NewSceneIsEmpty) {
    Scene scene(0.0f, true);
    EXPECT_EQ(scene.leafCount, 0);
    EXPECT_EQ(scene.elementCount, 0);
    EXPECT_EQ(scene.averageDepth, 0.0f);
    EXPECT_EQ(scene.objects, nullptr);
    EXPECT_EQ(scene.lights, nullptr);
    EXPECT_EQ(scene.tree.root, nullptr);
    EXPECT_TRUE(scene.showCost);
}

TEST(Scene, AbsorptionGivesTheAttenuationBase) {
    struct Case {
        float absorption, base;
    } cases[] = {{0.0f, 1.0f}, {0.25f, 0.75f}, {1.0f, 0.0f}};
    for (const Case& k : cases) EXPECT_EQ(Scene(k.absorption, false).attenuationBase, k.base);
}

TEST(Scene, FinalizedEmptySceneTracesBlack) {
    Scene scene(0.0f, false);
    scene.finalize();
    Color c{1, 1, 1};
    EXPECT_EQ(scene.trace(kAlongZ, c, 10), kFltMax);
    EXPECT_EQ(c, Black);
}

class SceneWithSpheres : public ::testing::Test {
protected:
    Material material{{1, 1, 1}, {0.1f, 0.1f, 0.1f}, 0.0f};
    Sphere far{{1.0f, {0, 0, 5}}, &material};      // hit at t = 4 from the origin along +z
    Sphere near{{0.5f, {0, 0, 3}}, &material};     // hit at t = 2.5
    Light light{{0, 0, 0}, {1, 0, 0}};
};

TEST_F(SceneWithSpheres, ObjectsAddedAfterFinalizeWaitForTheNextFinalize) {
    Scene scene(0.0f, false);
    scene.addObject(&far);
    scene.finalize();
    const int oneLeaves = scene.leafCount;
    ASSERT_GT(oneLeaves, 0);

    scene.addObject(&near);
    Color c;
    EXPECT_EQ(scene.trace(kAlongZ, c, 10), 4.0f) << "the new sphere is not in the tree yet";
    EXPECT_EQ(scene.leafCount, oneLeaves);

    scene.finalize();
    EXPECT_EQ(scene.trace(kAlongZ, c, 10), 2.5f);

    // The statistics now describe the tree over both spheres, as a fresh scene builds it.
    Scene fresh(0.0f, false);
    fresh.addObject(&far);
    fresh.addObject(&near);
    fresh.finalize();
    EXPECT_EQ(scene.leafCount, fresh.leafCount);
    EXPECT_EQ(scene.elementCount, fresh.elementCount);
    EXPECT_EQ(scene.averageDepth, fresh.averageDepth);
    EXPECT_GE(scene.elementCount, 2);
}

TEST_F(SceneWithSpheres, LightsTakeEffectAtOnce) {
    Scene scene(0.0f, false);
    scene.addObject(&far);
    scene.finalize();
    Color c;
    scene.trace(kAlongZ, c, 10);
    EXPECT_FLOAT_EQ(c.r, 0.1f);

    // Added after finalize: used by the very next trace.
    scene.addLight(&light);
    scene.trace(kAlongZ, c, 10);
    EXPECT_FLOAT_EQ(c.r, 1.1f);

    // Moved in place behind the sphere: no call on the scene needed.
    light.position = {0, 0, 10};
    scene.trace(kAlongZ, c, 10);
    EXPECT_FLOAT_EQ(c.r, 0.1f);
}

TEST_F(SceneWithSpheres, DestructionReturnsEveryNodeAndLeavesTheContentsAlone) {
    const long before = nodesInUse();
    {
        Scene scene(0.0f, true);
        scene.addObject(&far);
        scene.addObject(&near);
        scene.addLight(&light);
        Light second{{1, 2, 3}, {0, 1, 0}};
        scene.addLight(&second);
        scene.finalize();
        scene.finalize();  // a rebuild must free the old tree's lists too
        Color c;
        scene.trace(kAlongZ, c, 10);
        EXPECT_GT(nodesInUse(), before);
    }
    EXPECT_EQ(nodesInUse(), before);
    // Shapes, lights and materials belong to the caller.
    EXPECT_EQ(far.radius, 1.0f);
    EXPECT_EQ(far.material(), &material);
    EXPECT_EQ(material.ambient, (Color{0.1f, 0.1f, 0.1f}));
    EXPECT_EQ(light.position, (Vec3{0, 0, 0}));
    EXPECT_EQ(light.color, (Color{1, 0, 0}));
}

TEST_F(SceneWithSpheres, RepeatedFinalizeKeepsTheNodeCount) {
    Scene scene(0.0f, false);
    scene.addObject(&far);
    scene.addObject(&near);
    scene.finalize();
    const long once = nodesInUse();
    for (int i = 0; i < 3; ++i) scene.finalize();
    EXPECT_EQ(nodesInUse(), once);
}

TEST_F(SceneWithSpheres, AddingWithoutAPoolNodeFailsAndChangesNothing) {
    Scene scene(0.0f, false);
    scene.addObject(&far);
    scene.addLight(&light);
    const ListNode* objects = scene.objects;
    const ListNode* lights = scene.lights;
    {
        ExhaustedPool exhausted;
        EXPECT_FALSE(scene.addObject(&near));
        EXPECT_FALSE(scene.addLight(&light));
    }
    EXPECT_EQ(scene.objects, objects);
    EXPECT_EQ(scene.lights, lights);
    EXPECT_EQ(countList(scene.objects), 1);
    EXPECT_EQ(countList(scene.lights), 1);
}

// findClosestHit on the hand-built tree of three cells along z (low z <= 2, middle 2..4, high
// z >= 4), where the order of the walk is known.
class ClosestHit : public ::testing::Test {
protected:
    ~ClosestHit() override {
        if (tree.root == nullptr) delete slabs.root;
    }

    // The first walk hands the slabs, their shapes listed, to the tree.
    const Shape* find(const Ray& ray, float& t, int& steps) {
        if (tree.root == nullptr) slabs.handTo(tree);
        KdCursor cursor(tree.root);
        cursor.locate(ray.origin);
        steps = 0;
        return Scene::findClosestHit(ray, t, cursor, &steps);
    }

    Material material{{1, 1, 1}, {0, 0, 0}, 0.0f};
    ZSlabTree slabs;
    KdTree tree;
};

TEST_F(ClosestHit, ShapeListedInEveryCellIsIntersectedOnce) {
    CountingSphere sphere({1.0f, {0, 0, 5}}, &material);
    ZSlabTree::list(slabs.low, &sphere);
    ZSlabTree::list(slabs.middle, &sphere);
    ZSlabTree::list(slabs.high, &sphere);
    float t;
    int steps;
    EXPECT_EQ(find(kAlongZ, t, steps), &sphere);
    EXPECT_EQ(t, 4.0f);
    EXPECT_EQ(sphere.intersectCalls(), 1);
    EXPECT_EQ(steps, 1);  // found in the low cell, accepted in the middle one
}

TEST_F(ClosestHit, NearerShapeInALaterCellBeatsAnUnconfirmedCandidate) {
    // The far sphere is tested first, in the low cell, but its hit (0, 0, 4) is not in that
    // cell; in the middle cell the near sphere's hit at 2.5 replaces it.
    CountingSphere far({1.0f, {0, 0, 5}}, &material);
    CountingSphere near({0.5f, {0, 0, 3}}, &material);
    ZSlabTree::list(slabs.low, &far);
    ZSlabTree::list(slabs.middle, &near);
    float t;
    int steps;
    EXPECT_EQ(find(kAlongZ, t, steps), &near);
    EXPECT_EQ(t, 2.5f);
    EXPECT_EQ(steps, 1);
}

TEST_F(ClosestHit, CandidateConfirmedInItsCellEndsTheWalk) {
    // The far sphere's hit lies on the middle cell's upper face, so it is accepted there and
    // the high cell, which lists another sphere, is never visited.
    CountingSphere far({1.0f, {0, 0, 5}}, &material);
    CountingSphere beyond({1.0f, {0, 0, 9}}, &material);
    ZSlabTree::list(slabs.low, &far);
    ZSlabTree::list(slabs.high, &beyond);
    float t;
    int steps;
    EXPECT_EQ(find(kAlongZ, t, steps), &far);
    EXPECT_EQ(t, 4.0f);
    EXPECT_EQ(beyond.intersectCalls(), 0);
}

TEST_F(ClosestHit, EqualDistancesGoToTheShapeTestedFirst) {
    Material other{{1, 1, 1}, {0, 0, 0}, 0.0f};
    Sphere tail({1.0f, {0, 0, 5}}, &material);
    Sphere head({1.0f, {0, 0, 5}}, &other);
    ZSlabTree::list(slabs.high, &tail);
    ZSlabTree::list(slabs.high, &head);  // now first in the cell's list
    float t;
    int steps;
    EXPECT_EQ(find(kAlongZ, t, steps), &head);
    EXPECT_EQ(t, 4.0f);
}

TEST_F(ClosestHit, HitsAtOrBehindTheOriginAreNotAccepted) {
    // Leaving the far sphere from its surface at (0, 0, 4) or (0, 0, 6), or starting at its
    // centre: the smaller root is negative every time, so none of these rays sees it.
    CountingSphere far({1.0f, {0, 0, 5}}, &material);
    ZSlabTree::list(slabs.low, &far);
    ZSlabTree::list(slabs.middle, &far);
    ZSlabTree::list(slabs.high, &far);
    const Ray rays[] = {{{0, 0, 4}, {0, 0, -1}}, {{0, 0, 5}, {0, 0, 1}}, {{0, 0, 6}, {0, 0, 1}}};
    for (const Ray& ray : rays) {
        float t;
        int steps;
        EXPECT_EQ(find(ray, t, steps), nullptr) << "from z = " << ray.origin.z;
    }
}

TEST_F(ClosestHit, EveryPathReturnsItsNodesToThePool) {
    CountingSphere far({1.0f, {0, 0, 5}}, &material);
    CountingSphere near({0.5f, {0, 0, 3}}, &material);
    ZSlabTree::list(slabs.low, &far);
    ZSlabTree::list(slabs.low, &near);
    ZSlabTree::list(slabs.middle, &near);
    ZSlabTree::list(slabs.middle, &far);
    ZSlabTree::list(slabs.high, &far);
    struct Case {
        const char* what;
        Ray ray;
        const Shape* expected;
    } cases[] = {
        {"accepted after a step", kAlongZ, &near},
        {"accepted in the first cell", {{0, 0, 7}, {0, 0, -1}}, &far},
        {"miss leaving the tree", {{0, 0, 0}, {0, 0, -1}}, nullptr},
        {"miss after three cells", {{0, 3, 0}, {0, 0, 1}}, nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const long before = nodesInUse();
        float t;
        int steps;
        EXPECT_EQ(find(k.ray, t, steps), k.expected);
        EXPECT_EQ(nodesInUse(), before);
    }
}

TEST_F(ClosestHit, StillRightWithoutPoolNodes) {
    // With no node for the tested-shapes list a shape may be asked again in a later cell; the
    // answer must not change.
    CountingSphere far({1.0f, {0, 0, 5}}, &material);
    CountingSphere near({0.5f, {0, 0, 3}}, &material);
    ZSlabTree::list(slabs.low, &far);
    ZSlabTree::list(slabs.middle, &far);
    ZSlabTree::list(slabs.middle, &near);
    ZSlabTree::list(slabs.high, &far);
    float t;
    int steps;
    const Shape* hit;
    {
        ExhaustedPool exhausted;
        hit = find(kAlongZ, t, steps);
    }
    EXPECT_EQ(hit, &near);
    EXPECT_EQ(t, 2.5f);
}

}  // namespace
}  // namespace vrel
