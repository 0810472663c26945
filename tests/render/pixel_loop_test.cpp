// The pixel loop: channel packing, which ray each pixel casts, and where its word goes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "core/palette.h"
#include "geometry/mesh.h"
#include "geometry/mesh_shapes.h"
#include "geometry/sphere.h"
#include "kdtree/kd_ray_packet.h"
#include "render/camera.h"
#include "render/lane_kernels.h"
#include "render/light.h"
#include "render/material.h"
#include "render/pixel_loop.h"
#include "render/scene.h"
#include "render_test_support.h"

namespace vrel {
namespace {

using test::RayProbe;

constexpr std::uint32_t kGuard = 0xDEADBEEFu;

// The primary ray of pixel (x, y), as traceRows casts it.
Ray pixelRay(const Camera& camera, int x, int y, float stepX, float stepY) {
    Ray ray;
    camera.rayThrough(static_cast<float>(x) * stepX, static_cast<float>(y) * stepY, ray);
    return ray;
}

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
        scene.tree.linkLeafRecords();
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

// Rays walk the tree in packets of neighbouring pixels, in an order of the walk's own; each
// pixel's ray is cast exactly once.
TEST_F(ProbeScene, EveryPixelCastsTheRayThroughTheTopLeftCornerOfItsPatchOnce) {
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
            const auto cast = std::count_if(probe.rays.begin(), probe.rays.end(), [&](const Ray& ray) {
                return ray.origin == expected.origin && ray.direction == expected.direction;
            });
            EXPECT_EQ(cast, 1) << x << "," << y;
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
            const Ray ray = pixelRay(camera, x, y, stepX, stepY);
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

// Spheres spread through the view, two of them mirrors, under two lights: the tree has many
// cells, so neighbouring primary rays walk empty leaves together, then hit a sphere (with
// reflections and shadows) or leave the tree.
class SpheresInView : public ::testing::Test {
protected:
    std::unique_ptr<Scene> makeScene(float absorption, bool showCost) {
        auto scene = std::make_unique<Scene>(absorption, showCost);
        for (Sphere& ball : balls) scene->addObject(&ball);
        scene->addLight(&key);
        scene->addLight(&fill);
        scene->finalize();
        return scene;
    }

    Material matte{{0.6f, 0.4f, 0.3f}, {0.05f, 0.05f, 0.1f}, 0.0f};
    Material mirror{{0.2f, 0.3f, 0.5f}, {0.0f, 0.1f, 0.0f}, 0.5f};
    Sphere balls[9] = {
        {{1.5f, {0, 0, 0}}, &mirror},       {{0.8f, {-2.2f, 1.5f, 1}}, &matte},
        {{1.0f, {2.0f, -1.2f, -1}}, &mirror}, {{0.7f, {1.5f, 2.0f, 3}}, &matte},
        {{0.9f, {-1.8f, -2.0f, 2}}, &matte},  {{0.4f, {0.3f, -0.5f, -4}}, &matte},
        {{2.0f, {-3, 3, 6}}, &matte},         {{0.5f, {2.6f, 0.8f, -2.5f}}, &matte},
        // Beside the view plane (x and y within +-0.025 at z = -9.934), with a corner of its box
        // over the plane's right edge: the box's plane x = 0.01 cuts the view plane, so some
        // groups of four start in different leaves, and some in a leaf with objects.
        {{0.3f, {0.31f, 0.27f, -9.66f}}, &matte},
    };
    Light key{{-5, 10, -7}, {1, 1, 0.5f}};
    Light fill{{6, -4, -9}, {0.2f, 0.3f, 0.4f}};
    Camera camera = makeCamera();
};

// traceRows walks four neighbouring primary rays together where it can; every word must still
// be the one tracing that pixel's ray alone gives, the cost view's step count included. Widths
// that are and are not multiples of four leave zero to three pixels after the last four, and
// row ranges start packets in the middle of the frame.
TEST_F(SpheresInView, EveryWordIsItsPixelsTracedColour) {
    const int height = 9;
    struct Case {
        int width, rowBegin, rowEnd;
    } cases[] = {{1, 0, 9},  {3, 0, 9},  {4, 0, 9},  {5, 0, 9},  {8, 0, 9},  {9, 0, 9},
                 {13, 0, 9}, {61, 0, 9}, {64, 0, 9}, {128, 0, 9}, {13, 3, 7}, {64, 5, 9},
                 {61, 2, 3}};
    struct Look {
        float absorption;
        bool showCost;
    } looks[] = {{0.0f, false}, {0.0f, true}, {0.02f, false}, {0.02f, true}};
    for (const Look& look : looks) {
        const std::unique_ptr<Scene> scene = makeScene(look.absorption, look.showCost);
        int hits = 0, misses = 0;
        for (const Case& k : cases) {
            SCOPED_TRACE(testing::Message() << "absorption " << look.absorption << " cost view "
                                            << look.showCost << ", width " << k.width << " rows "
                                            << k.rowBegin << ".." << k.rowEnd);
            const float stepX = 1.0f / static_cast<float>(k.width);
            const float stepY = 1.0f / static_cast<float>(height);
            std::vector<std::uint32_t> words(k.width * height + 1, kGuard);
            traceRows(*scene, camera, stepX, stepY, words.data(), k.width, k.rowBegin, k.rowEnd);
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < k.width; ++x) {
                    const std::uint32_t word = words[y * k.width + x];
                    if (y < k.rowBegin || y >= k.rowEnd) {
                        EXPECT_EQ(word, kGuard) << x << "," << y << " lies outside the rows";
                        continue;
                    }
                    const Ray ray = pixelRay(camera, x, y, stepX, stepY);
                    Color colour;
                    if (scene->trace(ray, colour, kTraceDepth) < 1e30f) {
                        ++hits;
                    } else {
                        ++misses;
                    }
                    EXPECT_EQ(word, packPixel(colour)) << x << "," << y;
                }
            }
            EXPECT_EQ(words.back(), kGuard);
        }
        EXPECT_GT(hits, 100);
        EXPECT_GT(misses, 100);
    }
}

// What the frames above put the packet walk through, with the exit caches as one frame leaves
// them: groups of four in one empty leaf that take several steps together and then reach
// objects, part, or leave the tree; and the groups that take the single rays' path: those
// across the plane that cuts the view plane, those in the leaf with objects beside it, and
// those around the middle column, whose ray straight ahead has a zero x component.
TEST_F(SpheresInView, NeighbouringPixelsWalkTogether) {
    const std::unique_ptr<Scene> scene = makeScene(0.0f, false);
    const int width = 128, height = 9;
    const float stepX = 1.0f / width, stepY = 1.0f / height;
    std::vector<std::uint32_t> words(width * height);
    traceFrame(*scene, camera, stepX, stepY, words.data(), width, height);
    int severalSteps = 0, leftTree = 0, reachedObjects = 0, parted = 0;
    int notWalkable = 0, split = 0, startAtObjects = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x + KdRayPacket::kLanes <= width; x += KdRayPacket::kLanes) {
            Ray rays[KdRayPacket::kLanes];
            const KdNode* leaf = nullptr;
            bool sameLeaf = true;
            for (int i = 0; i < KdRayPacket::kLanes; ++i) {
                camera.rayThrough(static_cast<float>(x + i) * stepX, static_cast<float>(y) * stepY,
                                  rays[i]);
                KdCursor located(scene->tree.root);
                located.locateFromRoot(rays[i].origin);
                if (leaf == nullptr) leaf = located.node();
                sameLeaf = sameLeaf && located.node() == leaf;
            }
            if (!sameLeaf) {
                ++split;
                continue;
            }
            if (leaf->objects != nullptr) {
                ++startAtObjects;
                continue;
            }
            const KdRayPacket packet(rays);
            if (!packet.walkable()) {
                ++notWalkable;
                continue;
            }
            KdCursor cursor(leaf);
            const KdRayPacket::Outcome outcome = packet.walkEmptyLeaves(cursor);
            severalSteps += outcome.steps >= 2;
            leftTree += outcome.leftTree;
            reachedObjects += !outcome.leftTree && cursor.objects() != nullptr;
            parted += !outcome.leftTree && cursor.objects() == nullptr;
        }
    }
    EXPECT_GT(severalSteps, 30);
    EXPECT_GT(leftTree, 2);
    EXPECT_GT(reachedObjects, 10);
    EXPECT_GT(parted, 0);
    EXPECT_GT(notWalkable, 0);
    EXPECT_GT(split, 0);
    EXPECT_GT(startAtObjects, 0);
    RecordProperty("several_steps", severalSteps);
    RecordProperty("left_tree", leftTree);
    RecordProperty("reached_objects", reachedObjects);
    RecordProperty("parted", parted);
    RecordProperty("not_walkable", notWalkable);
    RecordProperty("split", split);
    RecordProperty("start_at_objects", startAtObjects);
}

// A scene with triangles is walked in whole packets on every path, SSE2's included, which
// walks a scene of spheres in fours through the empty leaves only; every word must still be
// the one tracing that pixel's ray alone gives. A wavy mirror terrain under a ball, lit from
// two sides, so that packets part among reflections and shadows.
TEST(MeshInView, EveryPathWalksWholePacketsToEachPixelsTracedColour) {
    Material matte{{0.6f, 0.4f, 0.3f}, {0.05f, 0.05f, 0.1f}, 0.0f};
    Material mirror{{0.2f, 0.3f, 0.5f}, {0.0f, 0.1f, 0.0f}, 0.5f};
    Mesh terrain(&mirror);
    addTerrain(terrain, {12, 14.0f, {0.0f, -1.5f, 0.0f}, -0.3f, 0.4f});
    Sphere ball{{1.0f, {0.4f, 0.2f, -1.0f}}, &matte};
    Light key{{-5, 10, -7}, {1, 1, 0.5f}};
    Light fill{{6, -4, -9}, {0.2f, 0.3f, 0.4f}};
    Scene meshScene{0.02f, false}, sphereScene{0.02f, false};
    for (const Triangle& t : terrain.triangles()) ASSERT_TRUE(meshScene.addObject(const_cast<Triangle*>(&t)));
    for (Scene* scene : {&meshScene, &sphereScene}) {
        ASSERT_TRUE(scene->addObject(&ball));
        ASSERT_TRUE(scene->addLight(&key));
        ASSERT_TRUE(scene->addLight(&fill));
        ASSERT_TRUE(scene->finalize(KdBuildMethod::SurfaceArea));
    }
    const Camera camera = makeCamera();
    const int width = 37, height = 23;
    const float stepX = 1.0f / width, stepY = 1.0f / height;
    const LanePath previous = activeLaneKernels().path;
    int paths = 0;
    for (const LanePath path : {LanePath::Scalar, LanePath::Sse2, LanePath::Avx2, LanePath::Avx512}) {
        if (!useLanePath(path)) continue;
        ++paths;
        SCOPED_TRACE(lanePathName(path));
        EXPECT_TRUE(tracesWholePackets(meshScene));
        EXPECT_EQ(tracesWholePackets(sphereScene), activeLaneKernels().wholePackets);
        std::vector<std::uint32_t> words(width * height);
        traceFrame(meshScene, camera, stepX, stepY, words.data(), width, height);
        int terrainHits = 0;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const Ray ray = pixelRay(camera, x, y, stepX, stepY);
                Color colour;
                KdCursor cursor(meshScene.tree.root);
                cursor.locateFromRoot(ray.origin);
                float t;
                const Shape* hit = Scene::findClosestHit(ray, t, cursor, nullptr);
                terrainHits += hit != nullptr && hit->kind == Shape::Kind::Triangle;
                meshScene.trace(ray, colour, kTraceDepth);
                ASSERT_EQ(words[y * width + x], packPixel(colour)) << x << "," << y;
            }
        }
        EXPECT_GT(terrainHits, width * height / 4);
    }
    useLanePath(previous);
    EXPECT_GE(paths, 1);  // a build without SSE2 has the scalar path alone
}

}  // namespace
}  // namespace vrel
