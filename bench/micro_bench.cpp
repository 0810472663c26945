// Micro-benchmarks of the pieces that dominate a frame. All work on the demo scene at the
// camera's start pose, so their rays are the ones a frame really casts.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "app/demo_scene.h"
#include "app/generated_scenes.h"
#include "app/scene_loader.h"
#include "app/scene_world.h"
#include "geometry/sphere.h"
#include "kdtree/kd_cursor.h"
#include "kdtree/kd_ray_packet.h"
#include "kdtree/kd_sah_build.h"
#include "render/camera.h"
#include "render/pixel_loop.h"
#include "render/scene.h"
#include "render/view_plane_fit.h"

namespace vrel {
namespace {

constexpr int kWidth = 224;
constexpr int kHeight = 161;

DemoScene& demo() {
    static DemoScene scene;
    scene.moveLights(0.0);
    return scene;
}

FlyCamera viewCamera() {
    FlyCamera camera({0, 0, -10}, {0.05f, 0.05f, 0.066f}, {0, 0, 0}, 0.25f, {10, 10, 10},
                     {0.08f, 0.08f, 0.08f}, {0, 0, 0});
    camera.setViewPlane(fitViewPlane(camera.viewPlane, Expand, kWidth, kHeight));
    return camera;
}

// Every primary ray of a frame at the default size.
const std::vector<Ray>& primaryRays() {
    static const std::vector<Ray> rays = [] {
        std::vector<Ray> all;
        const FlyCamera camera = viewCamera();
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                Ray ray;
                all.push_back(camera.rayThrough(x * (1.0f / kWidth), y * (1.0f / kHeight), ray));
            }
        }
        return all;
    }();
    return rays;
}

void SphereIntersect(benchmark::State& state) {
    const Sphere sphere({1.5f, {0, 0, 0}}, nullptr);
    const auto& rays = primaryRays();
    std::size_t i = 0;
    for (auto _ : state) {
        float t = 0.0f;
        benchmark::DoNotOptimize(sphere.intersect(rays[i], t));
        benchmark::DoNotOptimize(t);
        if (++i == rays.size()) i = 0;
    }
}
BENCHMARK(SphereIntersect);

void CursorLocate(benchmark::State& state) {
    const KdNode* root = demo().scene.tree.root;
    const auto& rays = primaryRays();
    std::size_t i = 0;
    for (auto _ : state) {
        KdCursor cursor(root);
        cursor.locate(rays[i].origin);
        benchmark::DoNotOptimize(cursor.node());
        if (++i == rays.size()) i = 0;
    }
}
BENCHMARK(CursorLocate);

// A whole walk through the tree from the camera out of the cluster, without intersections.
void CursorWalk(benchmark::State& state) {
    const KdNode* root = demo().scene.tree.root;
    const auto& rays = primaryRays();
    std::size_t i = 0;
    std::int64_t steps = 0;
    for (auto _ : state) {
        KdCursor cursor(root);
        cursor.locate(rays[i].origin);
        const KdCursor::RayWalk walk(rays[i]);
        while (cursor.advance(walk)) ++steps;
        benchmark::DoNotOptimize(cursor.node());
        if (++i == rays.size()) i = 0;
    }
    state.counters["advances/walk"] =
        benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kAvgIterations);
}
BENCHMARK(CursorWalk);

// The exit caches as a frame leaves them: the packet walk only reads them.
void renderOneFrame() {
    static const bool rendered = [] {
        const FlyCamera camera = viewCamera();
        std::vector<std::uint32_t> pixels(kWidth * kHeight);
        traceFrame(demo().scene, camera, 1.0f / kWidth, 1.0f / kHeight, pixels.data(), kWidth, kHeight);
        return true;
    }();
    benchmark::DoNotOptimize(rendered);
}

// One ray's own steps from the cursor's cell while the cell is empty; the number taken.
int walkEmptyLeaves(KdCursor& cursor, const Ray& ray) {
    const KdCursor::RayWalk walk(ray);
    int steps = 0;
    while (cursor.objects() == nullptr && cursor.advance(walk)) ++steps;
    benchmark::DoNotOptimize(cursor.node());
    return steps;
}

// Runs walkGroup(root, four rays) over the frame's primary rays, four neighbours at a time,
// with the caches as a frame leaves them; counts the lane steps it reports.
template <class WalkGroup>
void walkGroupsOfFour(benchmark::State& state, WalkGroup walkGroup) {
    renderOneFrame();
    const KdNode* root = demo().scene.tree.root;
    const auto& rays = primaryRays();
    std::size_t i = 0;
    std::int64_t steps = 0;
    for (auto _ : state) {
        steps += walkGroup(root, *reinterpret_cast<const Ray(*)[KdRayPacket::kLanes]>(&rays[i]));
        i += KdRayPacket::kLanes;
        if (i + KdRayPacket::kLanes > rays.size()) i = 0;
    }
    state.counters["lane steps/group"] =
        benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kAvgIterations);
}

// Four neighbouring primary rays through the empty cells at the start of their walks: together
// in vector lanes as far as they go together, then each alone; and (the baseline) each alone
// all the way. Both take the same steps (a step that leaves the tree is not counted).
void PacketWalkEmptyLeaves(benchmark::State& state) {
    walkGroupsOfFour(state, [](const KdNode* root, const Ray(&four)[KdRayPacket::kLanes]) {
        KdCursor cursor(root);
        cursor.locateFromRoot(four[0].origin);
        const KdRayPacket packet(four);
        KdRayPacket::Outcome shared;
        if (packet.walkable() && cursor.objects() == nullptr) shared = packet.walkEmptyLeaves(cursor);
        int steps = KdRayPacket::kLanes * (shared.steps - (shared.leftTree ? 1 : 0));
        // Where the four part, each goes on alone through the empty cells left.
        for (int lane = 0; lane < KdRayPacket::kLanes && !shared.leftTree; ++lane) {
            KdCursor own = cursor;
            steps += walkEmptyLeaves(own, four[lane]);
        }
        return steps;
    });
}
BENCHMARK(PacketWalkEmptyLeaves);

void SingleWalksEmptyLeaves(benchmark::State& state) {
    walkGroupsOfFour(state, [](const KdNode* root, const Ray(&four)[KdRayPacket::kLanes]) {
        int steps = 0;
        for (const Ray& ray : four) {
            KdCursor cursor(root);
            cursor.locateFromRoot(ray.origin);
            steps += walkEmptyLeaves(cursor, ray);
        }
        return steps;
    });
}
BENCHMARK(SingleWalksEmptyLeaves);

void FindClosestHit(benchmark::State& state) {
    const KdNode* root = demo().scene.tree.root;
    const auto& rays = primaryRays();
    std::size_t i = 0;
    for (auto _ : state) {
        KdCursor cursor(root);
        cursor.locate(rays[i].origin);
        float t;
        benchmark::DoNotOptimize(Scene::findClosestHit(rays[i], t, cursor, nullptr));
        if (++i == rays.size()) i = 0;
    }
}
BENCHMARK(FindClosestHit);

void TracePrimaryRay(benchmark::State& state) {
    const Scene& scene = demo().scene;
    const auto& rays = primaryRays();
    std::size_t i = 0;
    for (auto _ : state) {
        Color colour;
        benchmark::DoNotOptimize(scene.trace(rays[i], colour, kTraceDepth));
        benchmark::DoNotOptimize(colour);
        if (++i == rays.size()) i = 0;
    }
}
BENCHMARK(TracePrimaryRay);

void TraceFrame224x161(benchmark::State& state) {
    const Scene& scene = demo().scene;
    const FlyCamera camera = viewCamera();
    std::vector<std::uint32_t> pixels(kWidth * kHeight);
    for (auto _ : state) {
        traceFrame(scene, camera, 1.0f / kWidth, 1.0f / kHeight, pixels.data(), kWidth, kHeight);
        benchmark::DoNotOptimize(pixels.data());
    }
}
BENCHMARK(TraceFrame224x161)->Unit(benchmark::kMillisecond);

void BuildDemoTree(benchmark::State& state) {
    Scene& scene = demo().scene;
    for (auto _ : state) {
        KdTree tree;
        tree.build(scene.objects);
        benchmark::DoNotOptimize(tree.root);
    }
}
BENCHMARK(BuildDemoTree)->Unit(benchmark::kMillisecond);

// The surface-area build over generated scenes, warm: the scene's shapes made once, the tree
// built again each iteration (its records linked; taking it down is untimed), as a program
// building one scene after another would. Each family's fit to N log2 N (the BigO line) and
// its deviation (RMS) show how the build scales; a cold first build adds the faults of fresh
// memory.
void buildSahTreeOver(benchmark::State& state, const std::string& name) {
    SceneRecipe recipe;
    std::string error;
    if (!parseSceneName(name, recipe, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    // As the programs do.
    useLargeBlocksInHugePages();
    SceneWorld world(describeGenerated(recipe));
    for (auto _ : state) {
        auto tree = std::make_unique<KdTree>();
        buildSahTree(*tree, world.scene.objects);
        benchmark::DoNotOptimize(tree->root);
        // Taking the tree down is not the build's.
        state.PauseTiming();
        tree.reset();
        state.ResumeTiming();
    }
    state.SetComplexityN(static_cast<benchmark::IterationCount>(sphereCount(recipe) + triangleCount(recipe)));
    state.SetLabel(name);
}

void BuildSahRandom(benchmark::State& state) {
    buildSahTreeOver(state, "random:" + std::to_string(state.range(0)));
}
BENCHMARK(BuildSahRandom)->Arg(1000)->Arg(10000)->Arg(100000)->Complexity(benchmark::oNLogN)->Unit(benchmark::kMillisecond);

void BuildSahCluster(benchmark::State& state) {
    buildSahTreeOver(state, "cluster:" + std::to_string(state.range(0)));
}
BENCHMARK(BuildSahCluster)->DenseRange(4, 7)->Complexity(benchmark::oNLogN)->Unit(benchmark::kMillisecond);

void BuildSahGrid(benchmark::State& state) {
    buildSahTreeOver(state, "mesh:grid:" + std::to_string(state.range(0)));
}
BENCHMARK(BuildSahGrid)->Arg(30)->Arg(100)->Arg(300)->Complexity(benchmark::oNLogN)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vrel
