// The pixel loop: channel packing, which ray each pixel casts, and where its word goes.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/palette.h"
#include "geometry/sphere.h"
#include "render/camera.h"
#include "render/light.h"
#include "render/material.h"
#include "render/pixel_loop.h"
#include "render/scene.h"
#include "render_test_support.h"

namespace vrel {
namespace {

using test::RayProbe;

constexpr std::uint32_t kGuard = 0xDEADBEEFu;

TEST(PackChannel, ScalesRoundsHalvesToEvenAndClamps) {
    struct Case {
        float channel;
        std::uint32_t value;
    } cases[] = {
        {0.0f, 0},   {1.0f, 255}, {2.0f, 255}, {0.25f, 64}, {0.5f, 128},
        // 0.1, 0.3 and 0.7 times 255 are exact halves in floats: 25.5, 76.5, 178.5.
        {0.1f, 26},  {0.3f, 76},  {0.7f, 178}, {1000.0f, 255},
    };
    for (const Case& k : cases) EXPECT_EQ(packChannel(k.channel), k.value) << k.channel;
}

TEST(PackChannel, HugeChannelsClampTo255) {
    // A channel too bright for the integer conversion (an attenuation base above 1 overflows
    // pow to infinity) is still full intensity, not black.
    const float inf = std::numeric_limits<float>::infinity();
    for (float c : {1e17f, 1e30f, std::numeric_limits<float>::max(), inf}) {
        EXPECT_EQ(packChannel(c), 255u) << c;
    }
}

TEST(PackPixel, RedGreenBlueFromTheTopByteDown) {
    EXPECT_EQ(packPixel({1, 0.5f, 0}), 0xFF8000u);
    EXPECT_EQ(packPixel({0, 0, 1}), 0x0000FFu);
    EXPECT_EQ(packPixel({3, 3, 3}), 0xFFFFFFu);  // the top byte stays zero
}

TEST(PackPixel, BadChannelStaysInItsOwnByte) {
    // Never produced by the shading, but a stray value must not spill into other channels.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(packPixel({nan, 0.5f, 1}) & 0xFF00FFFFu, 0x000080FFu);
    EXPECT_EQ(packPixel({1, nan, 0}) & 0xFFFF00FFu, 0x00FF0000u);
    EXPECT_EQ(packPixel({0, 1, -1}) & 0xFFFFFF00u, 0x0000FF00u);
    EXPECT_EQ(packPixel({inf, 0, 1}) & 0xFF00FFFFu, 0x000000FFu);
}

// A camera at (0, 0, -10) looking along +z.
Camera makeCamera() {
    return Camera({0, 0, -10}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0.05f, 0.05f, 0.066f});
}

// A scene whose only shape records every ray and is never hit, so every pixel is black and
// the recorded rays are the primary rays in the order they were cast.
class ProbeScene : public ::testing::Test {
protected:
    ProbeScene() {
        CellRefs unbounded;
        unbounded.clear();
        scene.tree.root = new KdNode(unbounded);
        pushFront(scene.tree.root->objects, &probe);
    }

    RayProbe probe;
    Scene scene{0.0f, false};
    Camera camera = makeCamera();
};

TEST_F(ProbeScene, OneByOneFramebufferCastsOneRayThroughTheTopLeftCorner) {
    std::uint32_t words[3] = {kGuard, kGuard, kGuard};
    traceFrame(scene, camera, 1.0f, 1.0f, words + 1, 1, 1);
    ASSERT_EQ(probe.rays.size(), 1u);
    EXPECT_EQ(probe.rays[0].origin, camera.planeCorner);
    EXPECT_EQ(words[0], kGuard);
    EXPECT_EQ(words[1], 0u);
    EXPECT_EQ(words[2], kGuard);
}

TEST_F(ProbeScene, RowsFromTheTopAndPixelsLeftToRight) {
    const int width = 3, height = 2;
    const float stepX = 1.0f / 3.0f, stepY = 0.5f;
    std::vector<std::uint32_t> words(width * height + 1, kGuard);
    traceFrame(scene, camera, stepX, stepY, words.data(), width, height);
    ASSERT_EQ(probe.rays.size(), static_cast<size_t>(width * height));
    // Pixel (x, y) samples the top-left corner of its patch, (x * stepX, y * stepY).
    size_t i = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x, ++i) {
            Ray expected;
            camera.rayThrough(static_cast<float>(x) * stepX, static_cast<float>(y) * stepY,
                              expected);
            EXPECT_EQ(probe.rays[i].origin, expected.origin) << x << "," << y;
            EXPECT_EQ(probe.rays[i].direction, expected.direction) << x << "," << y;
            EXPECT_EQ(words[i], 0u);
        }
    }
    EXPECT_EQ(words.back(), kGuard);
}

TEST_F(ProbeScene, NonPositiveSizesRenderNothing) {
    const int sizes[][2] = {{0, 4}, {4, 0}, {-1, 4}, {4, -1}, {-3, -3}};
    for (const auto& s : sizes) {
        SCOPED_TRACE(testing::Message() << s[0] << "x" << s[1]);
        std::uint32_t words[16];
        for (auto& w : words) w = kGuard;
        probe.rays.clear();
        traceFrame(scene, camera, 0.25f, 0.25f, words, s[0], s[1]);
        EXPECT_TRUE(probe.rays.empty());
        for (auto w : words) EXPECT_EQ(w, kGuard);
    }
}

TEST_F(ProbeScene, CountsOnePrimaryRayPerPixel) {
    RayCounts counts;
    scene.rayCounts = &counts;
    std::vector<std::uint32_t> words(5 * 4);
    traceFrame(scene, camera, 0.2f, 0.25f, words.data(), 5, 4);
    EXPECT_EQ(counts.primary, 20u);
    EXPECT_EQ(counts.reflection, 0u);
    EXPECT_EQ(counts.shadow, 0u);
}

// A lit sphere in the middle of the view, so the frame holds both hits and misses.
class SphereInView : public ::testing::Test {
protected:
    SphereInView() {
        scene.addObject(&ball);
        scene.addLight(&light);
        scene.finalize();
    }

    Material material{{0.5f, 0.5f, 0.5f}, {0.1f, 0.0f, 0.2f}, 0.0f};
    Sphere ball{{2.0f, {0, 0, 0}}, &material};
    Light light{{-5, 10, -7}, {1, 1, 0.5f}};
    Scene scene{0.0f, false};
    Camera camera = makeCamera();
};

TEST_F(SphereInView, EveryWordIsItsPixelsTracedColour) {
    const int width = 9, height = 7;
    const float stepX = 1.0f / width, stepY = 1.0f / height;
    std::vector<std::uint32_t> words(width * height + 1, kGuard);
    traceFrame(scene, camera, stepX, stepY, words.data(), width, height);
    int hits = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            Ray ray;
            camera.rayThrough(static_cast<float>(x) * stepX, static_cast<float>(y) * stepY, ray);
            Color colour;
            if (scene.trace(ray, colour, kTraceDepth) < 1e30f) ++hits;
            EXPECT_EQ(words[y * width + x], packPixel(colour)) << x << "," << y;
        }
    }
    EXPECT_EQ(words.back(), kGuard);
    EXPECT_GT(hits, 0);
    EXPECT_LT(hits, width * height);
    EXPECT_EQ(words[0], 0u) << "the top-left corner looks past the sphere";
}

TEST_F(SphereInView, RowRangesTileTheFrame) {
    const int width = 6, height = 5;
    const float stepX = 1.0f / width, stepY = 1.0f / height;
    std::vector<std::uint32_t> whole(width * height, kGuard);
    traceFrame(scene, camera, stepX, stepY, whole.data(), width, height);

    // Rows [1, 3) land at their own offset and nowhere else.
    std::vector<std::uint32_t> part(width * height, kGuard);
    traceRows(scene, camera, stepX, stepY, part.data(), width, 1, 3);
    for (int i = 0; i < width * height; ++i) {
        const bool inRange = i >= width && i < 3 * width;
        EXPECT_EQ(part[i], inRange ? whole[i] : kGuard) << "word " << i;
    }
    // The remaining ranges complete the same frame; an empty range writes nothing.
    traceRows(scene, camera, stepX, stepY, part.data(), width, 0, 1);
    traceRows(scene, camera, stepX, stepY, part.data(), width, 4, 4);
    traceRows(scene, camera, stepX, stepY, part.data(), width, 3, 5);
    EXPECT_EQ(part, whole);
}

}  // namespace
}  // namespace vrel
