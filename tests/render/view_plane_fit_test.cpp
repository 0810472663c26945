// fitViewPlane: the three ways a window's shape is mapped onto the base view plane.

#include <gtest/gtest.h>

#include "render/view_plane_fit.h"

namespace vrel {
namespace {

constexpr Vec3 kBase{0.05f, 0.05f, 0.066f};

TEST(FitViewPlane, DemoWindowInEachMode) {
    struct Case {
        const char* what;
        int mode, width, height;
        Vec3 plane;
    } cases[] = {
        {"expand, wide", Expand, 240, 200, {0.06f, 0.05f, 0.066f}},
        {"crop, wide", Crop, 240, 200, {0.05f, 0.05f / 1.2f, 0.066f}},
        {"stretch, wide", Stretch, 240, 200, kBase},
        {"expand, tall", Expand, 200, 240, {0.05f, 0.06f, 0.066f}},
        {"crop, tall", Crop, 200, 240, {0.05f / 1.2f, 0.05f, 0.066f}},
        {"stretch, tall", Stretch, 200, 240, kBase},
        {"unknown mode expands", 7, 240, 200, {0.06f, 0.05f, 0.066f}},
        {"negative mode expands", -1, 200, 240, {0.05f, 0.06f, 0.066f}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const Vec3 plane = fitViewPlane(kBase, k.mode, k.width, k.height);
        EXPECT_FLOAT_EQ(plane.x, k.plane.x);
        EXPECT_FLOAT_EQ(plane.y, k.plane.y);
        EXPECT_EQ(plane.z, k.plane.z);
    }
}

TEST(FitViewPlane, MatchingRatioLeavesThePlaneUnchanged) {
    // r is exactly 1 here, which counts as "not wide": the plane must come back bit for bit.
    struct Case {
        Vec3 base;
        int width, height;
    } cases[] = {{kBase, 200, 200}, {kBase, 1, 1}, {{0.5f, 0.25f, 1.0f}, 200, 100}};
    for (const Case& k : cases) {
        for (int mode : {Expand, Stretch, Crop}) {
            SCOPED_TRACE(testing::Message() << k.width << "x" << k.height << " mode " << mode);
            const Vec3 plane = fitViewPlane(k.base, mode, k.width, k.height);
            EXPECT_EQ(plane, k.base);
        }
    }
}

TEST(FitViewPlane, ExpandAndCropGiveSquarePixels) {
    // Expand keeps all of the base plane visible, crop shows only part of it; both match the
    // window's ratio, so a pixel covers a square patch.
    const int sizes[][2] = {{240, 200}, {200, 240}, {1, 1000}, {1000, 1}, {640, 480}, {97, 89}};
    for (const auto& s : sizes) {
        const float w = static_cast<float>(s[0]), h = static_cast<float>(s[1]);
        SCOPED_TRACE(testing::Message() << s[0] << "x" << s[1]);
        const Vec3 expanded = fitViewPlane(kBase, Expand, s[0], s[1]);
        const Vec3 cropped = fitViewPlane(kBase, Crop, s[0], s[1]);
        EXPECT_FLOAT_EQ(expanded.x / w, expanded.y / h);
        EXPECT_FLOAT_EQ(cropped.x / w, cropped.y / h);
        EXPECT_GE(expanded.x, kBase.x);
        EXPECT_GE(expanded.y, kBase.y);
        EXPECT_LE(cropped.x, kBase.x);
        EXPECT_LE(cropped.y, kBase.y);
        // One of the two sides always stays as it was.
        EXPECT_TRUE(expanded.x == kBase.x || expanded.y == kBase.y);
        EXPECT_TRUE(cropped.x == kBase.x || cropped.y == kBase.y);
    }
}

}  // namespace
}  // namespace vrel
