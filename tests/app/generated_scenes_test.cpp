// Scenes made from a name: the names that are read and those that are refused (the mesh
// generators' too), the cluster
// grown to any depth (cluster:2 being the demo itself), and the random spheres that come out
// the same from the same seed on every build.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "app/demo_scene.h"
#include "app/generated_scenes.h"
#include "app/scene_world.h"
#include "geometry/sphere.h"
#include "kdtree/kd_node.h"
#include "tests/core/pool_test_support.h"

namespace vrel {
namespace {

struct NameCase {
    const char* name;
    SceneRecipe::Kind kind;
    int depth;
    std::uint32_t count;
    std::uint64_t seed;
    const char* canonical;
};

const NameCase kValidNames[] = {
    {"cluster:0", SceneRecipe::Kind::Cluster, 0, 0, 1, "cluster:0"},
    {"cluster:2", SceneRecipe::Kind::Cluster, 2, 0, 1, "cluster:2"},
    {"cluster:9", SceneRecipe::Kind::Cluster, 9, 0, 1, "cluster:9"},
    {"random:1", SceneRecipe::Kind::Random, 2, 1, 1, "random:1:1"},
    {"random:1000", SceneRecipe::Kind::Random, 2, 1000, 1, "random:1000:1"},
    {"random:10000000", SceneRecipe::Kind::Random, 2, 10000000, 1, "random:10000000:1"},
    {"random:5:0", SceneRecipe::Kind::Random, 2, 5, 0, "random:5:0"},
    {"random:5:18446744073709551615", SceneRecipe::Kind::Random, 2, 5, UINT64_MAX,
     "random:5:18446744073709551615"},
};

TEST(SceneNames, ValidNamesGiveTheirRecipeAndReadBack) {
    for (const NameCase& c : kValidNames) {
        SCOPED_TRACE(c.name);
        SceneRecipe recipe;
        std::string error;
        ASSERT_TRUE(parseSceneName(c.name, recipe, error)) << error;
        EXPECT_EQ(recipe.kind, c.kind);
        if (c.kind == SceneRecipe::Kind::Cluster) {
            EXPECT_EQ(recipe.depth, c.depth);
        } else {
            EXPECT_EQ(recipe.count, c.count);
            EXPECT_EQ(recipe.seed, c.seed);
        }
        EXPECT_EQ(sceneName(recipe), c.canonical);
        EXPECT_EQ(recipe.isDemo(), std::string(c.name) == "cluster:2");
    }
}

const char* const kInvalidNames[] = {
    "",                  // empty
    "cluster:10",        // deeper than 9
    "cluster:",          // no depth
    "cluster:-1",        // signed
    "cluster:+2",        // signed
    "cluster:02",        // leading zero
    "cluster:2 ",        // trailing blank
    " cluster:2",        // leading blank
    "Cluster:2",         // letter case
    "cluster:2:1",       // a seed for a cluster
    "random:0",          // no spheres
    "random:abc",        // not a number
    "random:",           // no count
    "random:10000001",   // more than ten million
    "random:99999999999999999999999",  // beyond every integer type
    "random:1e3",        // not plain digits
    "random:5:",         // empty seed
    "random:5:x",        // not a number
    "random:5:-1",       // signed seed
    "random:5:18446744073709551616",  // seed beyond 64 bits
    "random:5:1:2",      // two seeds
    "nosuch:3",          // unknown kind
    "cluster",           // no colon
    "random:1\n2",       // a control character
    // The mesh generators'.
    "mesh:",                   // no kind
    "mesh:sphere:",            // no subdivisions
    "mesh:sphere:9",           // beyond 8
    "mesh:sphere:-1",          // signed
    "mesh:sphere:03",          // leading zero
    "mesh:sphere:3:1",         // a second number
    "mesh:grid:0",             // no cells
    "mesh:grid:1025",          // beyond 1024
    "mesh:grid:1e3",           // not plain digits
    "mesh:grid:99999999999999999999999",  // beyond every integer type
    "mesh:scatter:10",         // no subdivisions
    "mesh:scatter:0:2",        // no spheres
    "mesh:scatter:10:",        // empty subdivisions
    "mesh:scatter:100001:0",   // more than the spheres allowed
    "mesh:scatter:100:6",      // 100 * 81920 triangles: more than the scene limit
    "mesh:scatter:10:2:1",     // a third number
    "mesh:scatter:100000:1",   // 8 million triangles
    "mesh:cube:2",             // unknown kind
    "Mesh:sphere:2",           // letter case
    "mesh:sphere:2\n",         // a control character
};

TEST(SceneNames, InvalidNamesAreRefusedWithOneLine) {
    for (const char* name : kInvalidNames) {
        SCOPED_TRACE(name);
        SceneRecipe recipe;
        recipe.depth = 7;  // must stay untouched
        std::string error;
        EXPECT_FALSE(parseSceneName(name, recipe, error));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(error.find('\n'), std::string::npos);
        EXPECT_EQ(recipe.depth, 7);
        EXPECT_EQ(recipe.kind, SceneRecipe::Kind::Cluster);
    }
}

// ---- The cluster ----

std::vector<SphereDef> spheresOf(const SceneRecipe& recipe, std::vector<int>* materialIndices = nullptr) {
    std::vector<SphereDef> defs;
    generateSpheres(recipe, [&](const SphereDef& def, int materialIndex) {
        defs.push_back(def);
        if (materialIndices != nullptr) materialIndices->push_back(materialIndex);
    });
    return defs;
}

SceneRecipe cluster(int depth) {
    SceneRecipe recipe;
    recipe.kind = SceneRecipe::Kind::Cluster;
    recipe.depth = depth;
    return recipe;
}

SceneRecipe random(std::uint32_t count, std::uint64_t seed = kDefaultRandomSeed) {
    SceneRecipe recipe;
    recipe.kind = SceneRecipe::Kind::Random;
    recipe.count = count;
    recipe.seed = seed;
    return recipe;
}

TEST(ClusterScenes, CountsGrowFivefoldAfterTheRootsSixChildren) {
    const std::size_t expected[] = {1, 7, 37, 187, 937, 4687, 23437, 117187, 585937, 2929687};
    for (int depth = 0; depth <= kMaxClusterDepth; ++depth) {
        EXPECT_EQ(sphereCount(cluster(depth)), expected[depth]) << depth;
        if (depth <= 5) {
            EXPECT_EQ(spheresOf(cluster(depth)).size(), expected[depth]) << depth;
        }
    }
}

// Each generation halves the size; the material is the demo's for min(generations still to
// grow, 2), so the smallest spheres always look like the demo's grandchildren.
TEST(ClusterScenes, RadiiHalveAndMaterialsFollowTheGenerationsStillToGrow) {
    for (int depth : {0, 1, 3, 5}) {
        SCOPED_TRACE(depth);
        std::vector<int> materials;
        const std::vector<SphereDef> defs = spheresOf(cluster(depth), &materials);
        for (std::size_t i = 0; i < defs.size(); ++i) {
            const int generation = static_cast<int>(std::lround(std::log2(1.5 / defs[i].radius)));
            ASSERT_EQ(defs[i].radius, std::ldexp(1.5f, -generation)) << i;
            ASSERT_EQ(materials[i], std::min(depth - generation, 2)) << i;
        }
    }
}

TEST(ClusterScenes, EverySphereStaysInsideTheDemosCube) {
    for (const SphereDef& def : spheresOf(cluster(6))) {
        for (int a = 0; a < 3; ++a) {
            ASSERT_LT(def.center[a] + def.radius, 4.0f);
            ASSERT_GT(def.center[a] - def.radius, -4.0f);
        }
    }
}

// cluster:2 is the demo scene: the same spheres in the same order, the same materials,
// lights, attenuation, and, built by the search, the same tree.
TEST(ClusterScenes, ClusterTwoIsTheDemoScene) {
    DemoScene demo;
    SceneWorld generated(describeGenerated(cluster(2)));
    generated.scene.finalize();
    ASSERT_EQ(countList(generated.scene.objects), countList(demo.scene.objects));
    const ListNode* d = demo.scene.objects;
    for (const ListNode* g = generated.scene.objects; g != nullptr; g = g->next, d = d->next) {
        const auto* a = static_cast<const Sphere*>(g->value);
        const auto* b = static_cast<const Sphere*>(d->value);
        ASSERT_EQ(a->center, b->center);
        ASSERT_EQ(a->radius, b->radius);
        const Material& ma = *a->material();
        const Material& mb = *b->material();
        EXPECT_EQ(ma.diffuse, mb.diffuse);
        EXPECT_EQ(ma.ambient, mb.ambient);
        EXPECT_EQ(ma.reflectivity, mb.reflectivity);
        EXPECT_EQ(generated.creationIndex(a), demo.creationIndex(b));
    }
    for (int i = 0; i < kDemoLightCount; ++i) {
        const LightEntry& entry = generated.lightEntries[static_cast<std::size_t>(i)];
        EXPECT_TRUE(entry.wanders);
        EXPECT_EQ(entry.path.frequency, demo.paths[i].frequency);
        EXPECT_EQ(entry.path.phase, demo.paths[i].phase);
        EXPECT_EQ(entry.path.amplitude, demo.paths[i].amplitude);
    }
    // The scene shades with its lights in the order of its list: the same lights, in the same
    // order, at the same places.
    demo.moveLights(1.5);
    generated.moveLights(1.5);
    const ListNode* demoLight = demo.scene.lights;
    for (const ListNode* g = generated.scene.lights; g != nullptr; g = g->next, demoLight = demoLight->next) {
        ASSERT_NE(demoLight, nullptr);
        const auto* a = static_cast<const Light*>(g->value);
        const auto* b = static_cast<const Light*>(demoLight->value);
        EXPECT_EQ(a->color, b->color);
        EXPECT_EQ(a->position, b->position);
    }
    EXPECT_EQ(demoLight, nullptr);
    // The demo's start camera, but for the turn rate: the scenes' is per second.
    const FlyCamera camera = generated.startCamera();
    const FlyCamera demoCamera = demoStartCamera();
    EXPECT_EQ(camera.position, demoCamera.position);
    EXPECT_EQ(camera.viewPlane, demoCamera.viewPlane);
    EXPECT_EQ(camera.angles, demoCamera.angles);
    EXPECT_EQ(camera.damping, demoCamera.damping);
    EXPECT_EQ(camera.thrust, demoCamera.thrust);
    EXPECT_EQ(camera.velocity, demoCamera.velocity);
    EXPECT_EQ(generated.aspectMode, Expand);
    EXPECT_EQ(generated.scene.attenuationBase, demo.scene.attenuationBase);
    EXPECT_EQ(generated.scene.showCost, demo.scene.showCost);
    EXPECT_EQ(generated.scene.leafCount, 372);
    EXPECT_EQ(generated.scene.elementCount, 251);
    EXPECT_EQ(generated.scene.averageDepth, demo.scene.averageDepth);
}

// ---- Random spheres ----

// The published first outputs of SplitMix64 from seed 1234567.
TEST(RandomScenes, TheGeneratorIsSplitMix64) {
    SplitMix64 random(1234567);
    for (const std::uint64_t expected : {6457827717110365317ull, 3203168211198807973ull, 9817491932198370423ull,
                                         4593380528125082431ull, 16408922859458223821ull}) {
        EXPECT_EQ(random.next(), expected);
    }
}

TEST(RandomScenes, CoordinatesAreExactStepsOfTwoToTheMinus21InTheCube) {
    EXPECT_EQ(randomCoordinate(0), -4.0f);
    EXPECT_EQ(randomCoordinate(UINT64_MAX), 4.0f - 0x1p-21f);
    EXPECT_EQ(randomCoordinate(std::uint64_t{1} << 63), 0.0f);
    EXPECT_EQ(randomCoordinate((std::uint64_t{1} << 63) + (std::uint64_t{1} << 40)), 0x1p-21f);
    // The low 40 bits play no part.
    EXPECT_EQ(randomCoordinate((std::uint64_t{1} << 40) - 1), -4.0f);
}

TEST(RandomScenes, RadiusSpreadsTheDemosFilledVolume) {
    EXPECT_EQ(randomSphereRadius(37), 0.9f);
    for (const std::uint32_t count : {1u, 2u, 3u, 100u, 1000u, 12345u, 1000000u, kMaxRandomSpheres}) {
        const double expected = 0.9 * std::cbrt(37.0 / count);
        EXPECT_NEAR(randomSphereRadius(count), expected, expected * 1e-7) << count;
    }
}

// Pinned values: a change to the generator, the coordinate rule or the radius shows here
// before it shows in a frame.
TEST(RandomScenes, TheFirstSpheresOfASeedArePinned) {
    const std::vector<SphereDef> defs = spheresOf(random(1000));
    ASSERT_EQ(defs.size(), 1000u);
    EXPECT_EQ(defs[0].center, (Vec3{0x1.10a2dp-1f, 0x1.f75c68p+0f, 0x1.e24e88p+1f}));
    EXPECT_EQ(defs[1].center, (Vec3{-0x1.c7cf4p-2f, -0x1.c8958p-2f, 0x1.0d342cp+1f}));
    for (const SphereDef& def : defs) ASSERT_EQ(def.radius, randomSphereRadius(1000));
}

TEST(RandomScenes, TheSeedDecidesTheSpheres) {
    const std::vector<SphereDef> a = spheresOf(random(300, 7));
    const std::vector<SphereDef> b = spheresOf(random(300, 7));
    const std::vector<SphereDef> c = spheresOf(random(300, 8));
    int sameAsOtherSeed = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        ASSERT_EQ(a[i].center, b[i].center);
        sameAsOtherSeed += a[i].center == c[i].center;
        for (int k = 0; k < 3; ++k) {
            ASSERT_GE(a[i].center[k], -4.0f);
            ASSERT_LT(a[i].center[k], 4.0f);
        }
    }
    EXPECT_EQ(sameAsOtherSeed, 0);
}

TEST(RandomScenes, MaterialsCycleInTheOrderTheDemoMakesThem) {
    std::vector<int> materials;
    spheresOf(random(7), &materials);
    EXPECT_EQ(materials, (std::vector<int>{2, 1, 0, 2, 1, 0, 2}));
}

// ---- The scene object ----

TEST(SceneWorld, HandsTheSpheresToTheSceneInCreationOrderAndIndexesThem) {
    SceneWorld generated(describeGenerated(random(50)));
    ASSERT_EQ(generated.spheres.size(), 50u);
    int i = 0;
    for (const ListNode* n = generated.scene.objects; n != nullptr; n = n->next, ++i) {
        EXPECT_EQ(n->value, &generated.spheres[static_cast<std::size_t>(i)]);
        EXPECT_EQ(generated.creationIndex(n->value), i);
    }
    EXPECT_EQ(i, 50);
    const Sphere stranger({1.0f, {0, 0, 0}}, nullptr);
    EXPECT_EQ(generated.creationIndex(&stranger), -1);
    EXPECT_EQ(generated.creationIndex(reinterpret_cast<const char*>(generated.spheres.data()) + 1), -1);
    EXPECT_EQ(generated.scene.tree.root, nullptr) << "the tree waits for finalize";
}

TEST(SceneWorld, DestructionReturnsEveryPoolNode) {
    const long before = test::nodesInUse();
    {
        SceneWorld generated(describeGenerated(cluster(3)));
        generated.scene.finalize(KdBuildMethod::SurfaceArea);
        EXPECT_GT(test::nodesInUse(), before);
    }
    EXPECT_EQ(test::nodesInUse(), before);
}

}  // namespace
}  // namespace vrel
