// Threads that share the rows of every frame: the words are those of one thread, for any
// number of threads, any frame size and frame after frame with the same helpers.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <thread>
#include <vector>

#include "geometry/sphere.h"
#include "kdtree/kd_leaf_record.h"
#include "kdtree/kd_node.h"
#include "render/camera.h"
#include "render/light.h"
#include "render/material.h"
#include "render/pixel_loop.h"
#include "render/row_workers.h"
#include "render/scene.h"
#include "tests/core/pool_test_support.h"

namespace vrel {
namespace {

// A lattice of mirror and matte spheres under two lights, with light fading over distance (so
// the shading's power function runs on every thread), seen from in front of it.
class Lattice {
public:
    Lattice() : scene(0.05f, false) {
        lights.emplace_back(Vec3{-6.0f, 8.0f, -9.0f}, Color{1.0f, 0.9f, 0.7f});
        lights.emplace_back(Vec3{5.0f, -2.0f, -4.0f}, Color{0.2f, 0.4f, 0.9f});
        for (Light& light : lights) scene.addLight(&light);
        for (int x = -2; x <= 2; ++x) {
            for (int y = -2; y <= 2; ++y) {
                for (int z = -1; z <= 1; ++z) {
                    const Material* material = (x + y + z) % 2 == 0 ? &mirror : &matte;
                    spheres.emplace_back(SphereDef{0.45f, {1.1f * x, 1.1f * y, 1.1f * z}}, material);
                    scene.addObject(&spheres.back());
                }
            }
        }
        scene.finalize(KdBuildMethod::SurfaceArea);
    }
    ~Lattice() { scene.tree.clear(); }

    Material mirror{{0.3f, 0.3f, 0.3f}, {0.02f, 0.02f, 0.02f}, 0.8f};
    Material matte{{0.7f, 0.5f, 0.3f}, {0.05f, 0.0f, 0.05f}, 0.0f};
    std::deque<Light> lights;    // stable addresses for the scene's pointers
    std::deque<Sphere> spheres;
    Scene scene;
};

FlyCamera cameraAt(Vec3 position, Vec3 angles) {
    return FlyCamera(position, {0.05f, 0.05f, 0.066f}, angles, 0.25f, {10, 10, 10},
                     {0.08f, 0.08f, 0.08f}, {0, 0, 0});
}

std::vector<std::uint32_t> oneThread(const Scene& scene, const Camera& camera, int width, int height) {
    std::vector<std::uint32_t> words(static_cast<std::size_t>(width) * height, 0xDEADBEEFu);
    traceFrame(scene, camera, 1.0f / static_cast<float>(width), 1.0f / static_cast<float>(height),
               words.data(), width, height);
    return words;
}

TEST(RowWorkers, GiveTheWordsOfOneThreadFrameAfterFrame) {
    const Lattice lattice;
    const FlyCamera views[] = {cameraAt({0, 0, -8}, {0, 0, 0}), cameraAt({1, 2, -6}, {0.2f, -0.1f, 0.3f})};
    struct Size {
        int width, height;
    } const sizes[] = {{1, 1}, {7, 4}, {7, 5}, {33, 61}, {96, 72}};
    for (const int threads : {1, 2, 3, 8}) {
        RowWorkers workers(threads);
        EXPECT_EQ(workers.threads(), threads);
        // The same helpers render every size and view in turn.
        for (const Size& size : sizes) {
            for (const FlyCamera& view : views) {
                SCOPED_TRACE(::testing::Message() << threads << " threads, " << size.width << "x" << size.height);
                std::vector<std::uint32_t> words(static_cast<std::size_t>(size.width) * size.height, 0xDEADBEEFu);
                workers.traceFrame(lattice.scene, view, 1.0f / static_cast<float>(size.width),
                                   1.0f / static_cast<float>(size.height), words.data(), size.width, size.height);
                EXPECT_EQ(words, oneThread(lattice.scene, view, size.width, size.height));
            }
        }
    }
}

// Every exit cache of the tree: per leaf, per face, the leaf it holds.
void collectExitCaches(const KdNode* node, std::vector<const KdLeafRecord*>& caches) {
    if (!node->isLeaf()) {
        collectExitCaches(node->children[0], caches);
        collectExitCaches(node->children[1], caches);
        return;
    }
    for (const KdLeafRecord::Exit& exit : node->record->exit) caches.push_back(exit.lastReached.load());
}

std::vector<const KdLeafRecord*> exitCaches(const Scene& scene) {
    std::vector<const KdLeafRecord*> caches;
    collectExitCaches(scene.tree.root, caches);
    return caches;
}

// Helpers read the exit caches and leave the writing to the thread that asks for the frame: a
// frame traced where the caches are read only leaves every one of them as it was, and gives
// the same words; traced again where they are written, it changes some.
TEST(RowWorkers, ReadOnlyExitCachesKeepTheirLeavesAndTheWords) {
    const Lattice lattice;
    const FlyCamera view = cameraAt({1, 2, -6}, {0.2f, -0.1f, 0.3f});
    const std::vector<const KdLeafRecord*> before = exitCaches(lattice.scene);
    std::vector<std::uint32_t> readOnly;
    std::thread helper([&] {
        const ExitCachesReadOnly reader;
        readOnly = oneThread(lattice.scene, view, 64, 48);
    });
    helper.join();
    EXPECT_EQ(exitCaches(lattice.scene), before);
    EXPECT_TRUE(stepsWriteExitCaches) << "the switch is the thread's own";
    EXPECT_EQ(oneThread(lattice.scene, view, 64, 48), readOnly);
    EXPECT_NE(exitCaches(lattice.scene), before) << "the frame should have taught some cache a leaf";
}

TEST(RowWorkers, EveryHelperRunsItsStartBeforeItsRowsAndGivesItsNodesBack) {
    const Lattice lattice;
    const long nodesBefore = test::nodesInUse();
    std::atomic<int> starts{0};
    {
        RowWorkers workers(4, [&] { ++starts; });
        const FlyCamera view = cameraAt({0, 0, -8}, {0, 0, 0});
        std::vector<std::uint32_t> words(64 * 48);
        workers.traceFrame(lattice.scene, view, 1.0f / 64, 1.0f / 48, words.data(), 64, 48);
        // Each helper has finished its part of the frame, which it begins after its start.
        EXPECT_EQ(starts.load(), 3);
    }
    EXPECT_EQ(test::nodesInUse(), nodesBefore) << "the shared pool lent nodes to a helper";
}

}  // namespace
}  // namespace vrel
