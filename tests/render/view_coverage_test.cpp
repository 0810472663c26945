// Which blocks of the frame can see a shape: never a block whose pixel's primary ray meets one,
// from any pose, and little else where the view is mostly background.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "geometry/mesh.h"
#include "geometry/mesh_shapes.h"
#include "geometry/sphere.h"
#include "render/camera.h"
#include "render/lane_kernels.h"
#include "render/light.h"
#include "render/material.h"
#include "render/pixel_loop.h"
#include "render/scene.h"
#include "render/shape_extents.h"
#include "render/view_coverage.h"
#include "render_test_support.h"

namespace vrel {
namespace {

constexpr Vec3 kViewPlane{0.05f, 0.05f, 0.066f};

FlyCamera poseAt(Vec3 position, Vec3 angles) {
    return FlyCamera(position, kViewPlane, angles, 0.25f, {1, 1, 1}, {0.1f, 0.1f, 0.1f}, {0, 0, 0});
}

Ray pixelRay(const Camera& camera, int x, int y, float stepX, float stepY) {
    Ray ray;
    camera.rayThrough(static_cast<float>(x) * stepX, static_cast<float>(y) * stepY, ray);
    return ray;
}

// Shapes of every size and distance around the origin, some of them mirrors and one large
// enough to hold a camera; a mesh ball beside them. Few enough for the coverage to project
// each shape.
class ShapesAround : public ::testing::Test {
protected:
    ShapesAround() : lumps(&matte) {
        addIcosphere(lumps, {2.5f, -1.0f, 1.5f}, 0.8f, 2);
        for (Sphere& ball : balls) scene.addObject(&ball);
        for (const Triangle& t : lumps.triangles()) scene.addObject(const_cast<Triangle*>(&t));
        scene.addLight(&light);
        scene.finalize(KdBuildMethod::SurfaceArea);
    }

    struct Pose {
        const char* name;
        Vec3 position, angles;
        bool background;  // the view has blocks of background wide of every projected shape
    };
    static constexpr Pose kPoses[] = {
        {"in front, looking at the cluster", {0, 0, -10}, {0, 0, 0}, true},
        {"close, looking past a small sphere's rim", {0.9f, 0.9f, -3.2f}, {0.1f, -0.2f, 0}, true},
        {"among the shapes, rolled", {-1.0f, 0.5f, 0.2f}, {0.4f, 1.2f, 0.7f}, false},
        {"inside the large sphere", {-6.0f, 0.5f, 4.0f}, {0, 2.5f, 0}, false},
        {"with shapes behind and beside the eye", {0.3f, 0.2f, 2.0f}, {0, 3.14159f, 0}, false},
        {"far off, everything a few pixels", {40, 25, -60}, {0.35f, -0.55f, 0}, true},
        {"looking away from everything", {0, 0, -10}, {0, 3.14159f, 0}, true},
    };

    Material matte{{0.6f, 0.4f, 0.3f}, {0.05f, 0.05f, 0.1f}, 0.0f};
    Material mirror{{0.2f, 0.3f, 0.5f}, {0.0f, 0.1f, 0.0f}, 0.5f};
    Sphere balls[8] = {
        {{1.5f, {0, 0, 0}}, &mirror},          {{0.75f, {-2.2f, 1.5f, 1}}, &matte},
        {{0.25f, {1.0f, 1.0f, -1.8f}}, &matte}, {{0.001f, {0.5f, -0.3f, -2.5f}}, &matte},
        {{0.02f, {-0.4f, 0.8f, -6.0f}}, &mirror}, {{3.0f, {-6.0f, 0.0f, 4.0f}}, &mirror},
        {{0.5f, {0.3f, 0.2f, -0.5f}}, &matte},  {{0.6f, {-1.2f, -1.5f, 0.6f}}, &matte},
    };
    Mesh lumps;
    Light light{{-5, 10, -7}, {1, 1, 0.5f}};
    Scene scene{0.02f, false};
};

// The pixels of rows [rowBegin, rowEnd) that a cover leaves out, after checking that no shape
// of the scene, by its own test, meets any of their primary rays in front of the origin.
int leftOutPixels(const Scene& scene, const Camera& camera, int width, int height, int rowBegin, int rowEnd) {
    const float stepX = 1.0f / static_cast<float>(width), stepY = 1.0f / static_cast<float>(height);
    ViewCoverage coverage;
    coverage.cover(scene, camera, stepX, stepY, width, rowBegin, rowEnd);
    int leftOut = 0;
    for (int y = rowBegin; y < rowEnd; ++y) {
        for (int x = 0; x < width; ++x) {
            if (coverage.mayMeet(x, y, x, y)) continue;
            ++leftOut;
            const Ray ray = pixelRay(camera, x, y, stepX, stepY);
            for (const ListNode* node = scene.objects; node != nullptr; node = node->next) {
                float t;
                const auto* shape = static_cast<const Shape*>(node->value);
                if (Sphere::intersect(*shape, ray, t) != nullptr) {
                    EXPECT_FALSE(t > 0.0f) << "pixel " << x << "," << y << " meets a shape at t " << t;
                }
            }
        }
    }
    return leftOut;
}

// Every word of a frame is the colour tracing its pixel's ray alone gives, on every path.
void expectEachPixelsTracedColour(const Scene& scene, const Camera& camera, int width, int height) {
    const float stepX = 1.0f / static_cast<float>(width), stepY = 1.0f / static_cast<float>(height);
    const LanePath previous = activeLaneKernels().path;
    for (const LanePath path : {LanePath::Scalar, LanePath::Sse2, LanePath::Avx2, LanePath::Avx512}) {
        if (!useLanePath(path)) continue;
        SCOPED_TRACE(lanePathName(path));
        std::vector<std::uint32_t> words(width * height);
        traceFrame(scene, camera, stepX, stepY, words.data(), width, height);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                Color colour;
                scene.trace(pixelRay(camera, x, y, stepX, stepY), colour, kTraceDepth);
                ASSERT_EQ(words[y * width + x], packPixel(colour)) << x << "," << y;
            }
        }
    }
    useLanePath(previous);
}

// Every pixel whose ray some shape's own test hits in front of the ray's origin lies in a
// marked block, whichever rows a cover takes; views with background leave blocks out.
TEST_F(ShapesAround, EveryPixelWhoseRayMeetsAShapeLiesInAMarkedBlock) {
    const int width = 97, height = 61;
    for (const Pose& pose : kPoses) {
        SCOPED_TRACE(pose.name);
        const FlyCamera camera = poseAt(pose.position, pose.angles);
        int leftOut = 0;
        for (const auto& band : {std::pair{0, height}, {0, 1}, {13, 30}, {58, 61}}) {
            leftOut += leftOutPixels(scene, camera, width, height, band.first, band.second);
        }
        EXPECT_EQ(leftOut > 0, pose.background);
    }
}

// Many small shapes scattered through a cube, more than the coverage projects one by one: it
// projects boxes around the shapes of subtrees, which must still hold every shape a ray meets.
class ScatteredShapes : public ::testing::Test {
protected:
    ScatteredShapes() : pebbles(&matte) {
        std::uint32_t seed = 12345;
        auto next = [&seed] {
            seed = seed * 1664525u + 1013904223u;
            return static_cast<float>(seed >> 8) / static_cast<float>(1 << 24) * 6.0f - 3.0f;
        };
        for (int i = 0; i < 1100; ++i) {
            const Vec3 centre{next(), next(), next()};
            balls.push_back(Sphere{{0.03f + 0.01f * static_cast<float>(i % 5), centre}, i % 3 == 0 ? &mirror : &matte});
        }
        for (int i = 0; i < 4; ++i) addIcosphere(pebbles, {next(), next(), next()}, 0.3f, 1);
        for (Sphere& ball : balls) scene.addObject(&ball);
        for (const Triangle& t : pebbles.triangles()) scene.addObject(const_cast<Triangle*>(&t));
        scene.addLight(&light);
        scene.finalize(KdBuildMethod::SurfaceArea);
    }

    static constexpr std::pair<Vec3, Vec3> kPoses[] = {
        {{0, 0, -12}, {0, 0, 0}},         // the whole cube in view
        {{0.5f, -0.3f, 0.2f}, {0.3f, 0.9f, 0.1f}},  // inside it
        {{3.5f, 1, -7}, {0.1f, 0, 0}},     // the cube at one side of the view
    };

    Material matte{{0.6f, 0.4f, 0.3f}, {0.05f, 0.05f, 0.1f}, 0.0f};
    Material mirror{{0.2f, 0.3f, 0.5f}, {0.0f, 0.1f, 0.0f}, 0.5f};
    std::vector<Sphere> balls;
    Mesh pebbles;
    Light light{{-5, 10, -7}, {1, 1, 0.5f}};
    Scene scene{0.02f, false};
};

TEST_F(ScatteredShapes, BoxesOfShapesHoldEveryPixelThatMeetsOne) {
    ASSERT_LT(scene.shapeExtents.extents.size(), static_cast<std::size_t>(scene.elementCount));
    const int width = 96, height = 64;
    for (const auto& [position, angles] : kPoses) {
        const FlyCamera camera = poseAt(position, angles);
        int leftOut = 0;
        for (const auto& band : {std::pair{0, height}, {5, 23}}) {
            leftOut += leftOutPixels(scene, camera, width, height, band.first, band.second);
        }
        EXPECT_GT(leftOut, 0) << "the background between the shapes";
    }
}

TEST_F(ScatteredShapes, FramesAreEachPixelsTracedColour) {
    for (const auto& [position, angles] : kPoses) {
        expectEachPixelsTracedColour(scene, poseAt(position, angles), 48, 32);
    }
}

// One sphere swept through a wide view from beside the eye to far ahead: its silhouette's
// edges fall on every column of the blocks, and near the eye it reaches behind the eye's plane.
TEST(ViewCoverage, SweptSphereNeverLeavesOutAPixelThatSeesIt) {
    Material matte{{0.6f, 0.4f, 0.3f}, {0.05f, 0.05f, 0.1f}, 0.0f};
    FlyCamera camera = poseAt({0, 0, 0}, {0, 0, 0});
    camera.setViewPlane({0.13f, 0.1f, 0.066f});
    const int width = 64, height = 48;
    const float stepX = 1.0f / width, stepY = 1.0f / height;
    int hits = 0, leftOut = 0;
    for (int k = 0; k < 400; ++k) {
        const float depth = -0.6f + 0.04f * static_cast<float>(k % 40);
        const float across = -1.5f + 0.3f * static_cast<float>(k / 40) + 0.0071f * static_cast<float>(k % 7);
        const Sphere ball{{0.4f + 0.05f * static_cast<float>(k % 5), {across, 0.1f * static_cast<float>(k % 3), depth}},
                          &matte};
        Scene scene(0.0f, false);
        scene.addObject(const_cast<Sphere*>(&ball));
        scene.finalize(KdBuildMethod::SurfaceArea);
        ViewCoverage coverage;
        coverage.cover(scene, camera, stepX, stepY, width, 0, height);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                float t;
                const bool hit = ball.hit(pixelRay(camera, x, y, stepX, stepY), t) != nullptr && t > 0.0f;
                hits += hit;
                if (coverage.mayMeet(x, y, x, y)) continue;
                ++leftOut;
                ASSERT_FALSE(hit) << "sphere " << k << ", pixel " << x << "," << y;
            }
        }
    }
    EXPECT_GT(hits, 100000);
    EXPECT_GT(leftOut, 100000);
}

// The frames of those poses, on every path: each word is the colour tracing its pixel's ray
// alone gives, with the walk skipped for the blocks left out.
TEST_F(ShapesAround, FramesFromEveryPoseAreEachPixelsTracedColour) {
    for (const Pose& pose : kPoses) {
        SCOPED_TRACE(pose.name);
        expectEachPixelsTracedColour(scene, poseAt(pose.position, pose.angles), 45, 29);
    }
}

// Where the blocks cannot be told apart, or the walk's steps show, every block is marked;
// shapes gathered in boxes leave the background out as single ones do.
TEST(ViewCoverage, MarksEverythingWhereItCannotTell) {
    Material matte{{0.6f, 0.4f, 0.3f}, {0.05f, 0.05f, 0.1f}, 0.0f};
    Sphere small{{0.1f, {0, 0, 0}}, &matte};
    test::RayProbe probe;
    std::vector<Sphere> many(ShapeExtents::kShapesOneByOne + 1, Sphere{{0.01f, {0, 0, 0}}, &matte});
    const FlyCamera camera = poseAt({0, 0, -10}, {0, 0, 0});

    struct Case {
        const char* name;
        bool showCost;
        bool withProbe;
        bool withMany;
        bool finalized;
        Vec3 viewPlane;
        bool cornerSeen;
    } cases[] = {
        {"a small sphere in the middle: the corners see nothing", false, false, false, true, kViewPlane, false},
        {"shapes in boxes of many, all in the middle", false, false, true, true, kViewPlane, false},
        {"the cost view counts every ray's steps", true, false, false, true, kViewPlane, true},
        {"a shape of another kind", false, true, false, true, kViewPlane, true},
        {"no tree yet", false, false, false, false, kViewPlane, true},
        {"a view plane of no width", false, false, false, true, {0.0f, 0.05f, 0.066f}, true},
        {"a view plane through the eye", false, false, false, true, {0.05f, 0.05f, 0.0f}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene(0.0f, c.showCost);
        scene.addObject(&small);
        if (c.withProbe) scene.addObject(&probe);
        if (c.withMany) {
            for (Sphere& s : many) scene.addObject(&s);
        }
        if (c.finalized) scene.finalize(KdBuildMethod::SurfaceArea);
        FlyCamera view = camera;
        view.setViewPlane(c.viewPlane);
        ViewCoverage coverage;
        coverage.cover(scene, view, 1.0f / 64, 1.0f / 48, 64, 0, 48);
        EXPECT_EQ(coverage.mayMeet(0, 0, 0, 0), c.cornerSeen);
        EXPECT_TRUE(coverage.mayMeet(32, 24, 32, 24)) << "the middle sees the sphere";
    }
}

}  // namespace
}  // namespace vrel
