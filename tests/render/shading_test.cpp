// Scene::trace and Scene::shade: ambient, lights, hard shadows, reflection, attenuation and the
// traversal-cost term.

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>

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
using test::ZSlabTree;

// Adds the shapes and then the lights, each in the order given, and builds the tree.
void fill(Scene& scene, std::initializer_list<Shape*> shapes, std::initializer_list<Light*> lights) {
    for (Shape* shape : shapes) ASSERT_TRUE(scene.addObject(shape));
    for (Light* light : lights) ASSERT_TRUE(scene.addLight(light));
    scene.finalize();
}

constexpr Ray kAlongZ{{0, 0, 0}, {0, 0, 1}};

// One white sphere at (0, 0, 5), radius 1, ambient 0.1, seen from the origin along +z: the hit
// is at (0, 0, 4) with the normal (0, 0, -1).
class OneSphere : public ::testing::Test {
protected:
    Material material{{1, 1, 1}, {0.1f, 0.1f, 0.1f}, 0.0f};
    Sphere sphere{{1.0f, {0, 0, 5}}, &material};
    Light light{{0, 0, 0}, {1, 0, 0}};
};

TEST_F(OneSphere, RedLightAtTheEye) {
    Scene scene(0.0f, false);
    fill(scene, {&sphere}, {&light});
    Color c;
    EXPECT_EQ(scene.trace(kAlongZ, c, 10), 4.0f);
    // Ambient plus the full light colour: the shadow ray from (0, 0, 4) back to the light
    // leaves the sphere and must not hit it again.
    EXPECT_FLOAT_EQ(c.r, 1.1f);
    EXPECT_FLOAT_EQ(c.g, 0.1f);
    EXPECT_FLOAT_EQ(c.b, 0.1f);
}

TEST_F(OneSphere, AttenuationScalesTheLightTermAndThenTheWholeColour) {
    Scene scene(0.5f, false);
    fill(scene, {&sphere}, {&light});
    Color c;
    EXPECT_EQ(scene.trace(kAlongZ, c, 10), 4.0f);
    // Light: 0.5^4 = 0.0625 over |L| = 4; then everything by 0.5^t with t = 4.
    EXPECT_NEAR(c.r, (0.1 + 0.0625) * 0.0625, 1e-7);  // about 0.0102
    EXPECT_NEAR(c.g, 0.1 * 0.0625, 1e-7);             // about 0.00625
    EXPECT_NEAR(c.b, 0.1 * 0.0625, 1e-7);
}

TEST_F(OneSphere, LightMustFaceTheSurfaceButNeedsNoCosine) {
    struct Case {
        Vec3 light;
        float red;  // 1.1 lit (ambient plus the full red), 0.1 unlit
    } cases[] = {
        {{0, 0, 0}, 1.1f},     // straight in front
        {{0, 0, 10}, 0.1f},    // behind the surface (N.L < 0), no occluder needed
        {{3, 0, 4}, 0.1f},     // in the tangent plane: N.L exactly 0 does not light
        {{3, 0, 3.9f}, 1.1f},  // barely in front: full colour, there is no cosine factor
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "light at " << k.light.x << "," << k.light.y << ","
                                        << k.light.z);
        light.position = k.light;
        Scene scene(0.0f, false);
        fill(scene, {&sphere}, {&light});
        Color c;
        scene.trace(kAlongZ, c, 10);
        EXPECT_FLOAT_EQ(c.r, k.red);
        EXPECT_FLOAT_EQ(c.g, 0.1f);
    }
}

TEST_F(OneSphere, ShadowOnlyFromOccludersStrictlyBetweenHitAndLight) {
    // The primary ray starts at (0, 0, 3) so that occluders on the segment from the light at
    // the origin to the hit at (0, 0, 4) lie behind it. The shadow ray is (0, 0, 4) + ts (0, 0, -4).
    const Ray ray{{0, 0, 3}, {0, 0, 1}};
    Material grey{{0.5f, 0.5f, 0.5f}, {0, 0, 0}, 0.0f};
    struct Case {
        const char* what;
        SphereDef occluder;
        float red;
    } cases[] = {
        {"between, ts = 0.625", {0.5f, {0, 0, 1}}, 0.1f},
        {"around the light, ts = 0.875", {0.5f, {0, 0, 0}}, 0.1f},
        {"touching the light, ts = 1.0", {0.5f, {0, 0, -0.5f}}, 1.1f},
        {"beyond the light, ts = 1.375", {0.5f, {0, 0, -2}}, 1.1f},
        {"off the shadow ray", {0.5f, {0, 3, 2}}, 1.1f},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Sphere occluder(k.occluder, &grey);
        Scene scene(0.0f, false);
        fill(scene, {&sphere, &occluder}, {&light});
        Color c;
        EXPECT_EQ(scene.trace(ray, c, 10), 1.0f);
        EXPECT_FLOAT_EQ(c.r, k.red);
        EXPECT_FLOAT_EQ(c.g, 0.1f);
    }
}

TEST_F(OneSphere, BlackDiffuseSkipsTheLights) {
    struct Case {
        Color diffuse;
        float red;
    } cases[] = {
        {Black, 0.1f},
        {{0.5f, 0, 0}, 0.6f},
        {{0, 0.5f, 0}, 0.1f},  // lit, but red light on a green surface adds nothing
    };
    for (const Case& k : cases) {
        material.diffuse = k.diffuse;
        Scene scene(0.0f, false);
        fill(scene, {&sphere}, {&light});
        Color c;
        scene.trace(kAlongZ, c, 10);
        EXPECT_FLOAT_EQ(c.r, k.red);
        EXPECT_FLOAT_EQ(c.g, 0.1f);
        EXPECT_FLOAT_EQ(c.b, 0.1f);
    }
}

TEST_F(OneSphere, LightsAreAddedNewestFirst) {
    // The sum depends on the order to the bit: 1 + 2^-24 rounds back to 1 (tie to even), but
    // 2^-24 + 2^-24 + 1 is the next float above 1.
    material.ambient = Black;
    const float half = std::ldexp(1.0f, -24);
    Light first{{0, 0, 0}, {1, 0, 0}};
    Light second{{0, 0, 0}, {half, 0, 0}};
    Light third{{0, 0, 0}, {half, 0, 0}};
    Scene scene(0.0f, false);
    fill(scene, {&sphere}, {&first, &second, &third});
    Color c;
    scene.trace(kAlongZ, c, 10);
    EXPECT_EQ(c.r, std::nextafter(1.0f, 2.0f));
}

TEST_F(OneSphere, CameraInsideASphereDoesNotSeeIt) {
    Material green{Black, {0, 1, 0}, 0.0f};
    Sphere around({2.0f, {0, 0, 0}}, &green);  // holds the ray's origin
    material.diffuse = Black;
    Scene scene(0.0f, false);
    fill(scene, {&around, &sphere}, {&light});
    Color c;
    EXPECT_EQ(scene.trace(kAlongZ, c, 10), 4.0f);
    EXPECT_FLOAT_EQ(c.r, 0.1f);
    EXPECT_FLOAT_EQ(c.g, 0.1f);

    // With nothing beyond it the ray sees nothing at all.
    Scene alone(0.0f, false);
    fill(alone, {&around}, {&light});
    EXPECT_EQ(alone.trace(kAlongZ, c, 10), kFltMax);
    EXPECT_EQ(c, Black);
}

TEST_F(OneSphere, DepthZeroIsBlackWithoutCost) {
    for (bool showCost : {false, true}) {
        Scene scene(0.0f, showCost);
        fill(scene, {&sphere}, {&light});
        Color c{0.3f, 0.3f, 0.3f};
        EXPECT_EQ(scene.trace(kAlongZ, c, 0), kFltMax);
        EXPECT_EQ(c, Black) << "showCost " << showCost;
    }
}

TEST_F(OneSphere, MissIsBlack) {
    Scene scene(0.0f, false);
    fill(scene, {&sphere}, {&light});
    Color c{0.3f, 0.3f, 0.3f};
    EXPECT_EQ(scene.trace({{0, 0, 0}, {0, 0, -1}}, c, 10), kFltMax);
    EXPECT_EQ(c, Black);
}

// Two mirrors facing each other along z, at z = -3 and z = +3, radius 1. A ray from the origin
// along +z bounces between (0, 0, 2) and (0, 0, -2) for ever; each shaded surface adds its
// ambient 0.125 (exact in binary) at full reflectivity, so the red channel counts the surfaces.
class MirrorPair : public ::testing::Test {
protected:
    Material mirror{Black, {0.125f, 0, 0}, 1.0f};
    Sphere front{{1.0f, {0, 0, 3}}, &mirror};
    Sphere back{{1.0f, {0, 0, -3}}, &mirror};
    Light light{{0, 0, 0}, {1, 1, 1}};  // ignored: the mirrors' diffuse is Black
};

TEST_F(MirrorPair, EachLevelOfDepthShadesOneSurface) {
    Scene scene(0.0f, false);
    fill(scene, {&front, &back}, {&light});
    RayCounts counts;
    scene.rayCounts = &counts;
    for (int depth : {1, 2, 3, 9, 10, 12}) {
        SCOPED_TRACE(depth);
        counts = {};
        Color c;
        EXPECT_EQ(scene.trace(kAlongZ, c, depth), 2.0f);
        EXPECT_EQ(c.r, 0.125f * static_cast<float>(depth));
        EXPECT_EQ(c.g, 0.0f);
        // Every shaded surface casts one reflection ray (the last one at depth 0); no shadow
        // rays, since the lights are skipped.
        EXPECT_EQ(counts.reflection, static_cast<std::uint64_t>(depth));
        EXPECT_EQ(counts.shadow, 0u);
    }
}

TEST_F(MirrorPair, ReflectionIsWeightedThenAttenuatedWithItsSurface) {
    mirror.reflectivity = 0.5f;
    Scene scene(0.5f, false);
    fill(scene, {&front, &back}, {&light});
    Color c;
    EXPECT_EQ(scene.trace(kAlongZ, c, 2), 2.0f);
    // Inner surface at t = 4: 0.125 * 0.5^4. Outer at t = 2: (0.125 + 0.5 * inner) * 0.5^2.
    const double inner = 0.125 * 0.0625;
    EXPECT_EQ(c.r, static_cast<float>((0.125 + 0.5 * inner) * 0.25));
}

TEST_F(MirrorPair, CostOfTheWholeChainAddsUp) {
    // On the three-cell tree (split at z = 2 and 4) with the front mirror listed in the middle
    // cell and the back one in the low cell, a ray along +z (levels 1, 3, 5, 7, 9) leaves the
    // low cell once before it meets the front mirror; a ray along -z from (0, 0, 2) (levels 2,
    // 4, ...) finds the back mirror in the low cell at once. Every level adds its own steps
    // before the parent weights it by reflectivity 1, so the ten levels add up to 5 steps.
    ZSlabTree slabs;
    ZSlabTree::list(slabs.middle, &front);
    ZSlabTree::list(slabs.low, &back);
    Scene scene(0.0f, true);
    slabs.handTo(scene.tree);
    Color c;
    EXPECT_EQ(scene.trace(kAlongZ, c, 10), 2.0f);
    EXPECT_NEAR(c.r, 10 * 0.125 + 5 * 0.05, 1e-6);
    EXPECT_NEAR(c.g, 5 * 0.05, 1e-6);
    EXPECT_EQ(c.g, c.b);
}

// The cost term, on a hand-built tree of three cells along z (low z <= 2, middle 2..4, high
// z >= 4) so that the number of cells each walk visits is known.
TEST(ShadingCost, StepsCountCellsLeftWithoutAHit) {
    Material material{{1, 1, 1}, {0.1f, 0.1f, 0.1f}, 0.0f};
    struct Case {
        const char* what;
        bool inLow, inMiddle, inHigh;  // the cells that list the sphere at (0, 0, 5)
        Ray ray;
        float distance;
        int steps;
    } cases[] = {
        // The hit (0, 0, 4) lies on the face between middle and high, which both cells hold.
        {"accepted in the third cell", false, false, true, kAlongZ, 4.0f, 2},
        {"accepted in the second cell", false, true, true, kAlongZ, 4.0f, 1},
        {"found in the first, accepted in the second", true, true, true, kAlongZ, 4.0f, 1},
        {"accepted in the first cell", false, false, true, {{0, 0, 7}, {0, 0, -1}}, 1.0f, 0},
        {"miss through three cells", false, false, false, kAlongZ, kFltMax, 3},
        {"miss through two cells", true, true, true, {{0, 0, 3}, {0, 0, -1}}, kFltMax, 2},
        {"miss through one cell", true, true, true, {{0, 0, 1}, {1, 0, 0}}, kFltMax, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        for (bool showCost : {false, true}) {
            CountingSphere sphere({1.0f, {0, 0, 5}}, &material);
            ZSlabTree slabs;
            if (k.inLow) ZSlabTree::list(slabs.low, &sphere);
            if (k.inMiddle) ZSlabTree::list(slabs.middle, &sphere);
            if (k.inHigh) ZSlabTree::list(slabs.high, &sphere);
            // Absorption 1: every hit at a positive distance is black, which leaves the cost.
            Scene scene(1.0f, showCost);
            slabs.handTo(scene.tree);
            Color c;
            EXPECT_EQ(scene.trace(k.ray, c, 10), k.distance);
            const float cost = showCost ? static_cast<float>(k.steps * 0.05) : 0.0f;
            EXPECT_EQ(c, (Color{cost, cost, cost})) << "showCost " << showCost;
            EXPECT_LE(sphere.intersectCalls(), 1);
        }
    }
}

// The pixel loop walks groups of rays through cells without objects itself and hands each ray
// on with the steps it took: shade resumed after k such cells, and shadeEscaped after the walk
// left the tree, give the colour and distance of the whole walk, the cost view included.
TEST(ShadingCost, ResumedWalkCountsTheStepsAlreadyTaken) {
    Material material{{1, 1, 1}, {0.1f, 0.2f, 0.3f}, 0.0f};
    struct Case {
        const char* what;
        bool inHigh;  // whether the third cell lists the sphere at (0, 0, 5)
    } cases[] = {{"hit in the third cell", true}, {"miss through three cells", false}};
    for (const Case& k : cases) {
        for (bool showCost : {false, true}) {
            SCOPED_TRACE(testing::Message() << k.what << ", cost view " << showCost);
            Sphere sphere({1.0f, {0, 0, 5}}, &material);
            ZSlabTree slabs;
            if (k.inHigh) ZSlabTree::list(slabs.high, &sphere);
            Scene scene(0.5f, showCost);
            slabs.handTo(scene.tree);
            Color whole;
            const float distance = scene.trace(kAlongZ, whole, 10);
            KdCursor walk(slabs.root);
            walk.locate(kAlongZ.origin);
            for (int steps = 0;; ++steps) {
                SCOPED_TRACE(testing::Message() << steps << " steps taken");
                KdCursor resumed = walk;
                Color colour;
                EXPECT_EQ(scene.shade(kAlongZ, colour, 10, resumed, steps), distance);
                EXPECT_EQ(colour, whole);
                if (walk.objects() != nullptr) break;
                if (!walk.advance(kAlongZ)) {
                    Color escaped{1, 1, 1};
                    EXPECT_EQ(scene.shadeEscaped(escaped, steps + 1), distance);
                    EXPECT_EQ(escaped, whole);
                    break;
                }
            }
        }
    }
}

}  // namespace
}  // namespace vrel
