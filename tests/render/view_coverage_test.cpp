// Which blocks of the frame can see a shape: never a block whose pixel's primary ray meets one,
// from any pose, and little else where the view is mostly background.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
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
// enough to hold a camera; a mesh ball beside them, of 320 triangles (the coverage projects
// each shape) or of 5,120 (it projects boxes around the shapes of subtrees).
class ShapesAround : public ::testing::TestWithParam<int> {
protected:
    ShapesAround() : lumps(&matte) {
        addIcosphere(lumps, {2.5f, -1.0f, 1.5f}, 0.8f, GetParam());
        for (Sphere& ball : balls) scene.addObject(&ball);
        for (const Triangle& t : lumps.triangles()) scene.addObject(const_cast<Triangle*>(&t));
        scene.addLight(&light);
        scene.finalize(KdBuildMethod::SurfaceArea);
    }

    struct Pose {
        const char* name;
        Vec3 position, angles;
        // The view has blocks of background wide of every projected shape, and of every box
        // (a box around the big sphere and the far-off small ones takes in the view).
        bool background, backgroundOfBoxes;
    };
    static constexpr Pose kPoses[] = {
        {"in front, looking at the cluster", {0, 0, -10}, {0, 0, 0}, true, false},
        {"close, looking past a small sphere's rim", {0.9f, 0.9f, -3.2f}, {0.1f, -0.2f, 0}, true, false},
        {"among the shapes, rolled", {-1.0f, 0.5f, 0.2f}, {0.4f, 1.2f, 0.7f}, false, false},
        {"inside the large sphere", {-6.0f, 0.5f, 4.0f}, {0, 2.5f, 0}, false, false},
        {"with shapes behind and beside the eye", {0.3f, 0.2f, 2.0f}, {0, 3.14159f, 0}, false, false},
        {"far off, everything a few pixels", {40, 25, -60}, {0.35f, -0.55f, 0}, true, true},
        {"looking away from everything", {0, 0, -10}, {0, 3.14159f, 0}, true, true},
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

INSTANTIATE_TEST_SUITE_P(OneByOneAndInBoxes, ShapesAround, ::testing::Values(2, 4));

// Every pixel whose ray some shape's own test hits in front of the ray's origin lies in a
// marked block, whichever rows a cover takes; views with background leave blocks out.
TEST_P(ShapesAround, EveryPixelWhoseRayMeetsAShapeLiesInAMarkedBlock) {
    const int width = 97, height = 61;
    const float stepX = 1.0f / width, stepY = 1.0f / height;
    const bool inBoxes = scene.shapeExtents.extents.size() < static_cast<std::size_t>(scene.elementCount);
    EXPECT_EQ(inBoxes, GetParam() == 4);
    for (const Pose& pose : kPoses) {
        SCOPED_TRACE(pose.name);
        const FlyCamera camera = poseAt(pose.position, pose.angles);
        struct Rows {
            int begin, end;
        } bands[] = {{0, height}, {0, 1}, {13, 30}, {58, 61}};
        int leftOut = 0;
        for (const Rows& band : bands) {
            ViewCoverage coverage;
            coverage.cover(scene, camera, stepX, stepY, width, band.begin, band.end);
            for (int y = band.begin; y < band.end; ++y) {
                for (int x = 0; x < width; ++x) {
                    if (!coverage.mayMeet(x, y, x, y)) {
                        ++leftOut;
                        const Ray ray = pixelRay(camera, x, y, stepX, stepY);
                        for (const ListNode* node = scene.objects; node != nullptr; node = node->next) {
                            float t;
                            const auto* shape = static_cast<const Shape*>(node->value);
                            if (Sphere::intersect(*shape, ray, t) != nullptr) {
                                ASSERT_FALSE(t > 0.0f) << "pixel " << x << "," << y << " meets a shape at t " << t;
                            }
                        }
                    }
                }
            }
        }
        EXPECT_EQ(leftOut > 0, inBoxes ? pose.backgroundOfBoxes : pose.background);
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
TEST_P(ShapesAround, FramesFromEveryPoseAreEachPixelsTracedColour) {
    const int width = 45, height = 29;
    const float stepX = 1.0f / width, stepY = 1.0f / height;
    const LanePath previous = activeLaneKernels().path;
    for (const LanePath path : {LanePath::Scalar, LanePath::Sse2, LanePath::Avx2, LanePath::Avx512}) {
        if (!useLanePath(path)) continue;
        for (const Pose& pose : kPoses) {
            SCOPED_TRACE(testing::Message() << lanePathName(path) << ", " << pose.name);
            const FlyCamera camera = poseAt(pose.position, pose.angles);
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
    }
    useLanePath(previous);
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
