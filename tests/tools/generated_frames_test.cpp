// Generated scenes' frames through the kd-tree walk against the brute-force tracer, with the
// tree built by the surface area heuristic: every primary, reflected and shadow ray should find
// the nearest hit that testing every shape (sphere or triangle) finds, so the pixel words should
// be the same, except in the known pixels listed below.

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/generated_scenes.h"
#include "app/scene_world.h"
#include "kdtree/kd_build_method.h"
#include "render/lane_kernels.h"
#include "render/scene.h"
#include "tools/demo_frame.h"

namespace vrel::test {
namespace {

constexpr int kWidth = 224;
constexpr int kHeight = 161;

struct SceneFrame {
    const char* scene;
    // Pixels (x, y) where the walk is known to differ from brute force.
    std::vector<std::pair<int, int>> known;
};

// A known pixel is one whose primary ray loses its hit by design: the sphere's hit point,
// rounded, lies back across the face through which the walk entered the cell that found it, in
// a cell already passed that does not list the sphere (the sphere only touches it); the walk
// goes on and leaves the tree, so the kd-tree pixel is black (walk_check.h: "hit point in a cell
// already passed"). Which pixels do so depends on where the planes fall: these trees have none.
const SceneFrame kSceneFrames[] = {
    {"cluster:0", {}},   {"cluster:1", {}},  {"cluster:2", {}},   {"cluster:3", {}},
    {"cluster:4", {}},   {"random:1", {}},   {"random:300", {}},  {"random:1000", {}},
    {"random:500", {}},
    {"mesh:sphere:0", {}},     {"mesh:sphere:3", {}},        {"mesh:grid:1", {}},
    {"mesh:grid:24", {}},      {"mesh:scatter:1:1", {}},     {"mesh:scatter:6:2", {}},
};

void PrintTo(const SceneFrame& c, std::ostream* out) { *out << c.scene; }

// The scene the case names, with its tree built by the surface area heuristic.
class GeneratedSceneFrame : public ::testing::TestWithParam<SceneFrame> {
protected:
    void SetUp() override {
        SceneRecipe recipe;
        std::string error;
        ASSERT_TRUE(parseSceneName(GetParam().scene, recipe, error)) << error;
        generated = std::make_unique<SceneWorld>(describeGenerated(recipe));
        ASSERT_TRUE(generated->scene.finalize(KdBuildMethod::SurfaceArea));
    }

    std::unique_ptr<SceneWorld> generated;
};

std::vector<std::uint32_t> render(Scene& scene, Tracer tracer) {
    FrameImage frame;
    if (!allocateFrameImage(frame, kWidth, kHeight)) return {};
    renderSceneFrame(scene, DemoView(kWidth, kHeight), tracer, frame);
    return std::vector<std::uint32_t>(frame.words.get(), frame.words.get() + frame.size());
}

TEST_P(GeneratedSceneFrame, SurfaceAreaTreeDiffersFromBruteForceOnlyInKnownPixels) {
    generated->moveLights(0.0);
    const std::vector<std::uint32_t> kd = render(generated->scene, Tracer::KdTree);
    const std::vector<std::uint32_t> brute = render(generated->scene, Tracer::BruteForce);
    ASSERT_EQ(kd.size(), brute.size());
    ASSERT_FALSE(kd.empty());

    std::vector<std::pair<int, int>> differing;
    for (std::size_t i = 0; i < kd.size(); ++i) {
        if (kd[i] != brute[i]) differing.emplace_back(static_cast<int>(i % kWidth), static_cast<int>(i / kWidth));
    }
    std::vector<std::pair<int, int>> known = GetParam().known;
    std::sort(known.begin(), known.end(), [](auto a, auto b) { return a.second != b.second ? a.second < b.second : a.first < b.first; });
    EXPECT_EQ(differing, known);
}

// Every vector form of the walk the processor runs gives the scalar walk's words, on spheres
// and on triangles (the packets test both in lanes), reflections and shadows included.
TEST_P(GeneratedSceneFrame, EveryLanePathGivesTheScalarWalksWords) {
    generated->moveLights(1.7);
    const LanePath previous = activeLaneKernels().path;
    ASSERT_TRUE(useLanePath(LanePath::Scalar));
    const std::vector<std::uint32_t> scalar = render(generated->scene, Tracer::KdTree);
    ASSERT_FALSE(scalar.empty());
    for (const LanePath path : {LanePath::Sse2, LanePath::Avx2, LanePath::Avx512}) {
        if (!useLanePath(path)) continue;
        EXPECT_TRUE(render(generated->scene, Tracer::KdTree) == scalar) << lanePathName(path);
    }
    ASSERT_TRUE(useLanePath(previous));
}

INSTANTIATE_TEST_SUITE_P(Scenes, GeneratedSceneFrame, ::testing::ValuesIn(kSceneFrames), [](const auto& info) {
    std::string name = info.param.scene;
    for (char& c : name) {
        if (c == ':') c = '_';
    }
    return name;
});

}  // namespace
}  // namespace vrel::test
