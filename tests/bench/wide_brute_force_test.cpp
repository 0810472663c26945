// The brute force in vector lanes against the scalar brute force and vrel: the same nearest
// hit (sphere and distance, to the bit) for every ray, ties included, and so the same frames.

#include "bench/wide_brute_force.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench/wide_kernels.h"
#include "geometry/sphere.h"
#include "render/material.h"
#include "render/scene.h"
#include "tests/tools/frame_test_support.h"
#include "tools/brute_force_trace.h"

namespace vrel::test {
namespace {

std::vector<const bench::WideKernels*> availableKernels() {
    std::vector<const bench::WideKernels*> all;
    for (const int lanes : {8, 16}) {
        if (const bench::WideKernels* kernels = bench::wideKernels(lanes)) all.push_back(kernels);
    }
    return all;
}

std::string describe(const FrameRequest& r) {
    std::ostringstream text;
    text << r.width << "x" << r.height << " at t = " << r.time;
    return text.str();
}

// Sizes whose rows end in a partial group of four and odd heights, light positions spread
// over the animation; none holds a pixel where vrel's walk is known to lose a hit.
const FrameRequest kFrames[] = {
    {61, 37, 0.0, false},
    {64, 48, 2.5, false},
    {224, 161, 6.25, false},
};

TEST(WideBruteForce, DemoFramesEqualVrelsWordForWord) {
    const auto kernels = availableKernels();
    if (kernels.empty()) GTEST_SKIP() << "this processor has neither AVX2 nor AVX-512";
    DemoScene& demo = sharedDemo();
    for (const bench::WideKernels* k : kernels) {
        const bench::WideBruteForce wide(demo.scene, *k);
        for (const FrameRequest& request : kFrames) {
            SCOPED_TRACE(std::string(k->name) + ", " + describe(request));
            const std::vector<std::uint32_t> vrel = renderFrame(request);
            demo.moveLights(request.time);
            const DemoView view(request.width, request.height);
            std::vector<std::uint32_t> words(vrel.size());
            wide.frame(view.camera, view.stepX, view.stepY, words.data(), request.width,
                       request.height);
            int differing = 0;
            for (std::size_t i = 0; i < words.size(); ++i) differing += words[i] != vrel[i];
            EXPECT_EQ(differing, 0);
        }
    }
}

// A cluster of spheres with exact copies. The scene lists them newest first, so definition d
// is list index 19 - d: the three copies at (3, 0, 0) are indices 1, 9 and 17, one lane of
// successive groups of 8 and of 16; the other copies fall in different lanes of one group.
// Also nested, overlapping and touching spheres, and a tiny one.
class WideNearestHit : public ::testing::Test {
protected:
    void SetUp() override {
        const SphereDef defs[] = {
            {1.0f, {0, 0, 0}},    {1.0f, {0, 0, 0}},  {0.5f, {3, 0, 0}},   {2.0f, {0, 0, 0}},
            {0.25f, {-3, 1, 2}},  {1.0f, {2, 0, 0}},  {0.001f, {1, 1, 1}}, {0.75f, {0, 3, 0}},
            {3.0f, {0, 0, 8}},    {1.5f, {0, -3, 1}}, {0.5f, {3, 0, 0}},   {0.75f, {0, 3, 0}},
            {1.0f, {-2, -2, -2}}, {0.5f, {0, 0, 4}},  {1.0f, {2, 2, 0}},   {1.0f, {0, 0, 0}},
            {0.75f, {0, 3, 0}},   {0.5f, {0, 0, 4}},  {0.5f, {3, 0, 0}},   {1.0f, {2, 0, 0}},
        };
        for (const SphereDef& def : defs) spheres.emplace_back(def, &material);
        for (Sphere& sphere : spheres) ASSERT_TRUE(scene.addObject(&sphere));
    }

    // Rays from seeded random origins in and around the row, towards random points of it and
    // along the axes, plus rays that start on a sphere where an earlier ray hit it (reflections
    // and shadow rays start there) and rays to a light (t = 1 at the light).
    std::vector<Ray> rays() const {
        std::mt19937 random(1234);
        std::uniform_real_distribution<float> coordinate(-6.0f, 6.0f);
        const auto point = [&] {
            return Vec3{coordinate(random), coordinate(random), coordinate(random)};
        };
        const auto unit = [](Vec3 d) { return d * (1.0f / std::sqrt(dot(d, d))); };
        std::vector<Ray> all;
        for (int i = 0; i < 400; ++i) {
            const Vec3 origin = point();
            all.push_back({origin, unit(point() - origin)});
            const Vec3 axes[] = {{1, 0, 0},  {0, 1, 0},  {0, 0, 1},
                                 {-1, 0, 0}, {0, -1, 0}, {0, 0, -1}};
            all.push_back({origin, axes[i % 6]});
            all.push_back({origin, Vec3{4, 3, 2} - origin});  // to a light at t = 1
        }
        const std::size_t firstRays = all.size();
        for (std::size_t i = 0; i < firstRays; ++i) {
            float t;
            if (bruteForceNearestHit(scene, all[i], t) == nullptr) continue;
            const Vec3 onSurface = all[i].origin + t * all[i].direction;
            all.push_back({onSurface, all[i].direction});
            all.push_back({onSurface, Vec3{4, 3, 2} - onSurface});
        }
        return all;
    }

    Material material{{1, 1, 1}, {0, 0, 0}, 0.0f};
    std::vector<Sphere> spheres;
    Scene scene{0.0f, false};
};

TEST_F(WideNearestHit, SameSphereAndDistanceAsTheScalarBruteForce) {
    const auto kernels = availableKernels();
    if (kernels.empty()) GTEST_SKIP() << "this processor has neither AVX2 nor AVX-512";
    const bench::SphereColumns columns(scene);
    const std::vector<Ray> all = rays();
    for (const bench::WideKernels* k : kernels) {
        SCOPED_TRACE(k->name);
        int hits = 0, shadowed = 0, mismatches = 0;
        for (const Ray& ray : all) {
            float scalarT;
            const Shape* scalar = bruteForceNearestHit(scene, ray, scalarT);
            float wideT = 0.0f;
            const int index = k->nearestSphere(columns.table(), ray, wideT);
            const Shape* wide = index < 0 ? nullptr : &columns.sphere(index);
            const bool scalarShadow = scalar != nullptr && 0.0f < scalarT && scalarT < 1.0f;
            const bool wideShadow = k->hitBeforeLight(columns.table(), ray);
            hits += scalar != nullptr;
            shadowed += scalarShadow;
            // Distances compared as floats: equal, or both the no-hit FLT_MAX.
            if (wide != scalar || wideT != scalarT || wideShadow != scalarShadow) {
                if (++mismatches <= 5) {
                    ADD_FAILURE() << "ray (" << ray.origin.x << ", " << ray.origin.y << ", "
                                  << ray.origin.z << ") -> (" << ray.direction.x << ", "
                                  << ray.direction.y << ", " << ray.direction.z << "): scalar "
                                  << scalar << " at " << scalarT << ", wide " << wide << " at "
                                  << wideT << "; shadow " << scalarShadow << " vs " << wideShadow;
                }
            }
        }
        EXPECT_EQ(mismatches, 0);
        // The rays must exercise hits, misses and both shadow answers.
        EXPECT_GT(hits, 300);
        EXPECT_LT(hits, static_cast<int>(all.size()));
        EXPECT_GT(shadowed, 50);
    }
}

// Of exact copies, the one listed first wins, wherever the copies fall among the lanes.
TEST_F(WideNearestHit, TiesGoToTheSphereListedFirst) {
    const auto kernels = availableKernels();
    if (kernels.empty()) GTEST_SKIP() << "this processor has neither AVX2 nor AVX-512";
    const bench::SphereColumns columns(scene);
    // Rays straight at each group of copies from outside.
    const Ray towards[] = {
        {{3, 0, -5}, {0, 0, 1}},     // the three (0.5, (3, 0, 0))
        {{0, 3, -5}, {0, 0, 1}},     // the three (0.75, (0, 3, 0))
        {{0, 0, -1.5f}, {0, 0, 1}},  // the unit spheres at the origin, from inside the radius-2 one
        {{0, 0, 10}, {0, 0, -1}},    // the pair at z = 4, from inside the radius-3 sphere
    };
    for (const bench::WideKernels* k : kernels) {
        SCOPED_TRACE(k->name);
        for (const Ray& ray : towards) {
            float scalarT, wideT;
            const Shape* scalar = bruteForceNearestHit(scene, ray, scalarT);
            ASSERT_NE(scalar, nullptr);
            const int index = k->nearestSphere(columns.table(), ray, wideT);
            ASSERT_GE(index, 0);
            EXPECT_EQ(&columns.sphere(index), scalar);
            EXPECT_EQ(wideT, scalarT);
            // And it is the first in the list among those at that distance.
            for (int i = 0; i < index; ++i) {
                float t;
                if (columns.sphere(i).hit(ray, t) != nullptr) {
                    EXPECT_FALSE(t > 0.0f && t == scalarT) << i;
                }
            }
        }
    }
}

}  // namespace
}  // namespace vrel::test
