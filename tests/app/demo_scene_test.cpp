// The demo's world: the 37-sphere cluster, its materials, the order the scene receives the
// spheres in, the tree built over them, and the light animation.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "tests/core/pool_test_support.h"
#include "app/demo_scene.h"
#include "core/constants.h"
#include "core/palette.h"
#include "geometry/sphere.h"
#include "render/material.h"

namespace vrel {
namespace {

using test::nodesInUse;

std::vector<const Sphere*> listed(const ListNode* head) {
    std::vector<const Sphere*> spheres;
    for (; head != nullptr; head = head->next) spheres.push_back(static_cast<const Sphere*>(head->value));
    return spheres;
}

// The cluster in creation order: the root, then each child followed by its five children,
// children in the order -x, +x, -y, +y, -z, +z with the direction back to the parent left out.
const Vec3 kCreationOrder[kDemoSphereCount] = {
    {0, 0, 0},
    {-2, 0, 0}, {-3, 0, 0}, {-2, -1, 0}, {-2, 1, 0}, {-2, 0, -1}, {-2, 0, 1},
    {2, 0, 0}, {3, 0, 0}, {2, -1, 0}, {2, 1, 0}, {2, 0, -1}, {2, 0, 1},
    {0, -2, 0}, {-1, -2, 0}, {1, -2, 0}, {0, -3, 0}, {0, -2, -1}, {0, -2, 1},
    {0, 2, 0}, {-1, 2, 0}, {1, 2, 0}, {0, 3, 0}, {0, 2, -1}, {0, 2, 1},
    {0, 0, -2}, {-1, 0, -2}, {1, 0, -2}, {0, -1, -2}, {0, 1, -2}, {0, 0, -3},
    {0, 0, 2}, {-1, 0, 2}, {1, 0, 2}, {0, -1, 2}, {0, 1, 2}, {0, 0, 3},
};

// One demo scene for the read-only tests; building it runs the full tree construction.
class Demo : public ::testing::Test {
protected:
    static void SetUpTestSuite() { demo = new DemoScene; }
    static void TearDownTestSuite() {
        delete demo;
        demo = nullptr;
    }

    // The driver's list is newest first; reversed, it is the creation order.
    static std::vector<const Sphere*> created() {
        std::vector<const Sphere*> spheres = listed(demo->spheres);
        std::reverse(spheres.begin(), spheres.end());
        return spheres;
    }

    static DemoScene* demo;
};

DemoScene* Demo::demo = nullptr;

TEST_F(Demo, ClusterIsBuiltInCreationOrder) {
    const std::vector<const Sphere*> spheres = created();
    ASSERT_EQ(spheres.size(), static_cast<size_t>(kDemoSphereCount));
    for (int i = 0; i < kDemoSphereCount; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(spheres[i]->center, kCreationOrder[i]);
        EXPECT_EQ(demo->creationIndex(spheres[i]), i);
    }
    EXPECT_EQ(demo->creationIndex(&kCreationOrder[0]), -1);
}

TEST_F(Demo, EachGenerationHasItsSizeAndSharedMaterial) {
    struct Generation {
        float radius;
        int count;
        int depthIndex;  // index into the materials array
        float diffuse;
        float reflectivity;
    } generations[] = {
        {1.5f, 1, 2, 1.0f, 1.0f},
        {0.75f, 6, 1, 0.5f, 0.5f},
        {0.375f, 30, 0, 0.25f, 0.0f},
    };
    const std::vector<const Sphere*> spheres = created();
    for (const Generation& g : generations) {
        SCOPED_TRACE(g.radius);
        const Material* material = demo->materials[g.depthIndex];
        ASSERT_NE(material, nullptr);
        EXPECT_EQ(material->diffuse, (Color{g.diffuse, g.diffuse, g.diffuse}));
        EXPECT_EQ(material->ambient, Black);
        EXPECT_EQ(material->reflectivity, g.reflectivity);
        int count = 0;
        for (const Sphere* s : spheres) {
            if (s->radius != g.radius) continue;
            ++count;
            EXPECT_EQ(s->material(), material);
        }
        EXPECT_EQ(count, g.count);
    }
}

TEST_F(Demo, CentresAreDistinctAndNoneGrowsBackTowardsTheRoot) {
    const std::vector<const Sphere*> spheres = created();
    for (size_t i = 0; i < spheres.size(); ++i) {
        for (size_t j = i + 1; j < spheres.size(); ++j) {
            EXPECT_FALSE(spheres[i]->center == spheres[j]->center) << i << " and " << j;
        }
    }
    auto exists = [&](Vec3 c) {
        return std::any_of(spheres.begin(), spheres.end(),
                           [&](const Sphere* s) { return s->center == c; });
    };
    for (Vec3 between : {Vec3{1, 0, 0}, Vec3{-1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, -1}}) {
        EXPECT_FALSE(exists(between)) << between.x << "," << between.y << "," << between.z;
    }
    EXPECT_TRUE(exists({3, 0, 0}));
    EXPECT_TRUE(exists({0, -3, 0}));
}

TEST_F(Demo, SceneReceivesTheNewestSphereFirstAndTheRootLast) {
    // Adding from the head of the driver's list pushes each sphere in front of the previous
    // one, so the scene's own list reads in creation order: the root at its head (received
    // last) and the grandchild at (0, 0, 3) at its tail (received first).
    const std::vector<const Sphere*> received = listed(demo->scene.objects);
    ASSERT_EQ(received.size(), static_cast<size_t>(kDemoSphereCount));
    EXPECT_EQ(received, created());
    EXPECT_EQ(received.front()->center, (Vec3{0, 0, 0}));
    EXPECT_EQ(received.back()->center, (Vec3{0, 0, 3}));
}

TEST_F(Demo, SceneSettingsAndLights) {
    EXPECT_EQ(demo->scene.attenuationBase, 1.0f);
    EXPECT_FALSE(demo->scene.showCost);
    // Added Cyan, Yellow, Magenta: newest first in the scene's list.
    std::vector<const Light*> lights;
    for (const ListNode* n = demo->scene.lights; n != nullptr; n = n->next) {
        lights.push_back(static_cast<const Light*>(n->value));
    }
    ASSERT_EQ(lights.size(), 3u);
    EXPECT_EQ(lights[0], &demo->lights[2]);
    EXPECT_EQ(lights[1], &demo->lights[1]);
    EXPECT_EQ(lights[2], &demo->lights[0]);
    EXPECT_EQ(demo->lights[0].color, Cyan);
    EXPECT_EQ(demo->lights[1].color, Yellow);
    EXPECT_EQ(demo->lights[2].color, Magenta);
}

TEST_F(Demo, TreeStatistics) {
    EXPECT_EQ(demo->scene.leafCount, 372);
    EXPECT_EQ(demo->scene.elementCount, 251);
    char text[16];
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(demo->scene.averageDepth));
    EXPECT_STREQ(text, "3.07");
    ASSERT_NE(demo->scene.tree.root, nullptr);
    EXPECT_EQ(demo->scene.tree.root->axis, 1);
    EXPECT_EQ(demo->scene.tree.root->split, -3.375f);
}

TEST_F(Demo, TreeFindsTheNearestSphere) {
    // Along the z axis from (0, 0, -10) the grandchild at (0, 0, -3) is met first, at z = -3.375.
    Color c;
    EXPECT_EQ(demo->scene.trace({{0, 0, -10}, {0, 0, 1}}, c, 1), 6.625f);

    // Against testing every sphere, on rays from a shell around the cluster towards points
    // inside it; each case comes from its index, so a failure replays.
    const std::vector<const Sphere*> spheres = created();
    std::uint32_t state = 12345;
    auto next = [&] {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state >> 8) / 16777216.0f * 2.0f - 1.0f;  // [-1, 1)
    };
    for (int i = 0; i < 500; ++i) {
        const Vec3 from{8 * next(), 8 * next(), 8 * next()};
        const Vec3 to{3.5f * next(), 3.5f * next(), 3.5f * next()};
        Vec3 d = to - from;
        d = d * (1.0f / std::sqrt(dot(d, d)));
        const Ray ray{from, d};
        float nearest = kFltMax;
        for (const Sphere* s : spheres) {
            float t;
            if (s->intersect(ray, t) != nullptr && t > 0.0f && t < nearest) nearest = t;
        }
        EXPECT_EQ(demo->scene.trace(ray, c, 1), nearest) << "case " << i;
    }
}

TEST_F(Demo, LightsStartAtTheirPlaceholderUntilMoved) {
    for (const Light& light : demo->lights) EXPECT_EQ(light.position, (Vec3{-5, 10, 7}));
}

TEST(DemoLightPaths, ParametersFromTheTable) {
    LightPath paths[kDemoLightCount];
    computeLightPaths(paths);
    // frequency, phase, amplitude for x, y, z of each light, to six significant digits.
    const float expected[kDemoLightCount][3][3] = {
        {{0.501068f, 34.0007f, 2.69372f}, {1.40759f, 95.5473f, 1.68603f},
         {0.602969f, 24.0181f, 18.1485f}},
        {{0.62183f, 35.9233f, 23.3013f}, {0.683142f, 50.3647f, 7.94277f},
         {1.35623f, 94.9522f, 3.83965f}},
        {{0.535585f, 50.0809f, 2.16265f}, {1.23009f, 20.2643f, 14.5284f},
         {0.791757f, 57.6556f, 3.7031f}},
    };
    for (int light = 0; light < kDemoLightCount; ++light) {
        for (int a = 0; a < 3; ++a) {
            SCOPED_TRACE(testing::Message() << "light " << light + 1 << " axis " << a);
            const float* e = expected[light][a];
            auto tolerance = [](float v) { return 5e-6f * std::max(1.0f, std::fabs(v)); };
            EXPECT_NEAR(paths[light].frequency[a], e[0], tolerance(e[0]));
            EXPECT_NEAR(paths[light].phase[a], e[1], tolerance(e[1]));
            EXPECT_NEAR(paths[light].amplitude[a], e[2], tolerance(e[2]));
        }
    }
}

TEST(DemoLightPaths, PositionsAtZeroAndOneSecond) {
    LightPath paths[kDemoLightCount];
    computeLightPaths(paths);
    struct Case {
        double t;
        Vec3 positions[kDemoLightCount];
    } cases[] = {
        {0.0, {{-2.6152f, 0.9478f, 17.0792f}, {-7.9255f, 1.1972f, 0.1093f},
               {2.1474f, -2.9682f, 3.6860f}}},
        {1.0, {{-2.6039f, -1.2219f, 10.5867f}, {-19.2062f, -4.0279f, -3.7268f},
               {1.7156f, 12.4126f, 2.3369f}}},
    };
    for (const Case& k : cases) {
        for (int light = 0; light < kDemoLightCount; ++light) {
            SCOPED_TRACE(testing::Message() << "t " << k.t << " light " << light + 1);
            const Vec3 p = lightPosition(paths[light], k.t);
            EXPECT_NEAR(p.x, k.positions[light].x, 1e-4f);
            EXPECT_NEAR(p.y, k.positions[light].y, 1e-4f);
            EXPECT_NEAR(p.z, k.positions[light].z, 1e-4f);
        }
    }
}

TEST(DemoScene, MovingTheLightsMovesWhatTheSceneSees) {
    DemoScene demo;
    for (double t : {0.0, 1.0, 37.5}) {
        SCOPED_TRACE(t);
        demo.moveLights(t);
        for (int i = 0; i < kDemoLightCount; ++i) {
            EXPECT_EQ(demo.lights[i].position, lightPosition(demo.paths[i], t)) << i;
        }
        // The scene reads the very same records, newest first.
        const ListNode* n = demo.scene.lights;
        for (int i = kDemoLightCount - 1; i >= 0; --i, n = n->next) {
            ASSERT_NE(n, nullptr);
            EXPECT_EQ(static_cast<const Light*>(n->value)->position, demo.lights[i].position);
        }
    }
}

TEST(DemoScene, DestructionReturnsEveryPoolNode) {
    const long before = nodesInUse();
    {
        DemoScene demo;
        EXPECT_GT(nodesInUse(), before);
    }
    EXPECT_EQ(nodesInUse(), before);
}

}  // namespace
}  // namespace vrel
