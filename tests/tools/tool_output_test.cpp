// vrel-render end to end: one default run that writes the frame as PPM and the kd-tree as
// text, checked against the golden frame, the printed statistics and the demo's spheres.

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/generated_scenes.h"
#include "app/scene_world.h"
#include "core/constants.h"
#include "geometry/sphere.h"
#include "kdtree/kd_build_method.h"
#include "frame_test_support.h"
#include "golden_frames.h"
#include "render/lane_kernels.h"
#include "tool_test_support.h"

namespace vrel::test {
namespace {

// SHA-256 of `vrel-render --dump-tree` for the demo. Regenerate with
//   build/tool/tools/vrel-render --dump-tree tree.txt && sha256sum tree.txt
// after a deliberate change to the tree build, once the statistics tests below agree.
constexpr char kTreeDumpSha256[] = "70779e933dfb7d08cb42b0cc4ff73c60b0853b69f166544fa1c3913cd10cc2a4";

// The demo tree's statistics as the overlay shows them.
constexpr char kStatisticsLine[] = "372n/251e/3.07d";

// `vrel-render --out <scratch>/frame.ppm --dump-tree <scratch>/tree.txt`, run once per process.
struct DefaultRun {
    ScratchDir dir;
    ToolRun run;
    std::string framePath = dir.file("frame.ppm");
    std::string treePath = dir.file("tree.txt");
};

const DefaultRun& defaultRun() {
    static const std::unique_ptr<DefaultRun> result = [] {
        auto r = std::make_unique<DefaultRun>();
        r->run = runTool({"--out", r->framePath, "--dump-tree", r->treePath}, r->dir);
        return r;
    }();
    return *result;
}

// The three lines every run starts with: the statistics, the scene with the time to make its
// spheres, and the time to build the tree.
struct HeadLines {
    std::string statistics;
    std::string sceneName;
    unsigned long spheres = 0;
    double sceneMs = -1.0;
    double buildMs = -1.0;
};

void readHeadLines(const std::string& out, HeadLines& head) {
    std::istringstream lines(out);
    std::string scene, build;
    std::getline(lines, head.statistics);
    std::getline(lines, scene);
    std::getline(lines, build);
    char name[64] = {};
    int end = 0;
    ASSERT_EQ(std::sscanf(scene.c_str(), "scene: %63[^,], %lu spheres, %lf ms%n", name, &head.spheres,
                          &head.sceneMs, &end), 3) << scene;
    EXPECT_EQ(static_cast<std::size_t>(end), scene.size()) << scene;
    head.sceneName = name;
    end = 0;
    ASSERT_EQ(std::sscanf(build.c_str(), "build: %lf ms (kd-tree)%n", &head.buildMs, &end), 1) << build;
    EXPECT_EQ(static_cast<std::size_t>(end), build.size()) << build;
    EXPECT_GE(head.sceneMs, 0.0);
    EXPECT_GE(head.buildMs, 0.0);
}

TEST(ToolDefaultRun, ExitsZeroAndPrintsStatisticsThenSceneThenBuildTime) {
    const ToolRun& run = defaultRun().run;
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    HeadLines head;
    readHeadLines(run.out, head);
    EXPECT_EQ(head.statistics, kStatisticsLine);
    EXPECT_EQ(head.sceneName, "cluster:2");
    EXPECT_EQ(head.spheres, 37u);
}

// The fourth line, after the build's, names the walk's vector form: the one this process would
// choose too (from VREL_LANES, else the widest this processor runs).
TEST(ToolDefaultRun, NamesTheVectorFormOfTheWalkAfterTheBuildTime) {
    const ToolRun& run = defaultRun().run;
    std::istringstream lines(run.out);
    std::string line;
    for (int i = 0; i < 4; ++i) std::getline(lines, line);
    const std::string expected = std::string("lanes: ") + lanePathName(activeLaneKernels().path) + ", ";
    EXPECT_EQ(line.compare(0, expected.size(), expected), 0) << line;
}

// --lanes picks the form: each that runs here writes the golden default frame and says so,
// and one that does not run here is refused before anything is written.
TEST(ToolLanes, EveryFormThatRunsWritesTheGoldenFrameOthersAreRefused) {
    for (const char* name : {"scalar", "sse2", "avx2", "avx512"}) {
        SCOPED_TRACE(name);
        LanePath path = LanePath::Scalar;
        ASSERT_TRUE(lanePathFromName(name, path));
        ScratchDir dir;
        const std::string framePath = dir.file("frame.ppm");
        const ToolRun run = runTool({"--lanes", name, "--out", framePath}, dir);
        if (!lanePathRuns(path, laneSupport())) {
            EXPECT_EQ(run.exitCode, 2);
            EXPECT_EQ(run.err.rfind("vrel-render: --lanes: ", 0), 0u) << run.err;
            EXPECT_FALSE(std::filesystem::exists(framePath));
            continue;
        }
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(run.out.find(std::string("\nlanes: ") + name + ", "), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("(--lanes)\n"), std::string::npos) << run.out;
        const std::vector<std::uint32_t> words = readPpmWords(framePath, 224, 161);
        EXPECT_EQ(hashWords(words.data(), words.size()), kGoldenFrames[0].sha256);
    }
}

// The PPM must carry exactly the words of the golden default frame.
TEST(ToolDefaultRun, WritesTheGoldenDefaultFrameAsExactPpm) {
    const GoldenFrame& golden = kGoldenFrames[0];
    ASSERT_EQ(golden.request.width, 224);
    const std::vector<std::uint32_t> words = readPpmWords(defaultRun().framePath, 224, 161);
    ASSERT_FALSE(words.empty()) << "not a P6 file with the header \"P6\\n224 161\\n255\\n\" and "
                                << 224 * 161 * 3 << " pixel bytes";
    if (hashWords(words.data(), words.size()) != golden.sha256) {
        std::filesystem::create_directories(VREL_TEST_OUTPUT_DIR);
        const std::string kept = std::string(VREL_TEST_OUTPUT_DIR) + "/tool-default.ppm";
        std::filesystem::copy_file(defaultRun().framePath, kept,
                                   std::filesystem::copy_options::overwrite_existing);
        ADD_FAILURE() << "vrel-render's default frame differs from golden frame " << golden.name
                      << "; it is in " << kept << " (regenerating: see tests/tools/golden_frames.h)";
    }
}

// ---- The tree dump, parsed back into a tree. ----

struct DumpNode {
    bool leaf = false;
    int axis = 0;
    float split = 0.0f;
    std::vector<int> ids;  // leaves: shape ids in list order
    int low = -1;          // inner nodes: indices of the children in `nodes`
    int high = -1;
};

class DumpParser {
public:
    explicit DumpParser(const std::string& text) : in(text) {}

    // Parses one subtree in preorder; false at the first malformed or missing line.
    bool parse(std::vector<DumpNode>& nodes, int& index) {
        std::string line;
        if (!std::getline(in, line)) return fail("the dump ends inside the tree");
        ++lineNumber;
        std::istringstream fields(line);
        std::string kind;
        fields >> kind;
        DumpNode node;
        if (kind == "I") {
            std::string hex;
            if (!(fields >> node.axis >> hex) || node.axis < 0 || node.axis > 2 || hex.size() != 8 ||
                hex.find_first_not_of("0123456789abcdef") != std::string::npos) {
                return fail("bad inner node: " + line);
            }
            const std::uint32_t bits = static_cast<std::uint32_t>(std::stoul(hex, nullptr, 16));
            std::memcpy(&node.split, &bits, sizeof bits);
        } else if (kind == "L") {
            node.leaf = true;
            int count = -1;
            fields >> count;
            for (int id; fields >> id;) node.ids.push_back(id);
            if (count < 0 || static_cast<int>(node.ids.size()) != count) {
                return fail("bad leaf: " + line);
            }
        } else {
            return fail("unknown line: " + line);
        }
        if (!fields.eof()) return fail("trailing text: " + line);
        index = static_cast<int>(nodes.size());
        nodes.push_back(node);
        if (node.leaf) return true;
        int low, high;
        if (!parse(nodes, low) || !parse(nodes, high)) return false;
        nodes[index].low = low;
        nodes[index].high = high;
        return true;
    }

    bool atEnd() { return in.peek() == std::char_traits<char>::eof(); }

    std::string error;

private:
    bool fail(const std::string& reason) {
        error = "line " + std::to_string(lineNumber) + ": " + reason;
        return false;
    }

    std::istringstream in;
    int lineNumber = 0;
};

class TreeDump : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(defaultRun().run.exitCode, 0) << defaultRun().run.err;
        text = readFile(defaultRun().treePath);
        DumpParser parser(text);
        int root;
        ASSERT_TRUE(parser.parse(nodes, root)) << parser.error;
        ASSERT_TRUE(parser.atEnd()) << "lines after the last node of the tree";
    }

    // Leaves, elements and average depth exactly as the tree's own statistics compute them:
    // a leaf counts its depth (root 1), an inner node the mean of its children's in float.
    float statistics(int index, int depth, int& leaves, int& elements) const {
        const DumpNode& node = nodes[index];
        if (node.leaf) {
            leaves += 1;
            elements += static_cast<int>(node.ids.size());
            return static_cast<float>(depth);
        }
        const float low = statistics(node.low, depth + 1, leaves, elements);
        const float high = statistics(node.high, depth + 1, leaves, elements);
        return (low + high) * 0.5f;
    }

    // Calls visit(leaf, cell) for every leaf with its cell; unbounded faces at +-kUnbounded.
    template <typename Visit>
    void forEachLeaf(int index, Box cell, Visit&& visit) const {
        const DumpNode& node = nodes[index];
        if (node.leaf) {
            visit(node, cell);
            return;
        }
        Box low = cell, high = cell;
        low.max[node.axis] = node.split;
        high.min[node.axis] = node.split;
        forEachLeaf(node.low, low, visit);
        forEachLeaf(node.high, high, visit);
    }

    std::string text;
    std::vector<DumpNode> nodes;  // preorder; the root is nodes[0]
};

TEST_F(TreeDump, StatisticsMatchThePrintedLine) {
    int leaves = 0, elements = 0;
    const float depth = statistics(0, 1, leaves, elements);
    char line[64];
    std::snprintf(line, sizeof line, "%dn/%de/%.2fd", leaves, elements, static_cast<double>(depth));
    EXPECT_EQ(line, std::string(kStatisticsLine));
    EXPECT_EQ(defaultRun().run.out.rfind(line, 0), 0u) << "the tool printed:\n" << defaultRun().run.out;
    EXPECT_EQ(leaves * 2 - 1, static_cast<int>(nodes.size())) << "every inner node has two children";
}

// The ids name spheres in creation order. Rebuilding the cluster (without a tree) gives each
// id's sphere: a leaf must list exactly the spheres that reach into its cell's interior, so a
// wrong id mapping or a dropped shape shows here before it shows in a hash.
TEST_F(TreeDump, LeavesListExactlyTheSpheresReachingIntoThem) {
    ListNode* created = nullptr;  // newest first
    Material* const noMaterials[3] = {nullptr, nullptr, nullptr};
    addSphereCluster(created, noMaterials, 2, {0.0f, 0.0f, 0.0f}, 2.0f, -1, 0);
    std::vector<const Sphere*> byId(static_cast<std::size_t>(countList(created)));
    std::size_t fromNewest = 0;
    for (const ListNode* n = created; n != nullptr; n = n->next, ++fromNewest) {
        byId[byId.size() - 1 - fromNewest] = static_cast<const Sphere*>(n->value);
    }
    ASSERT_EQ(byId.size(), 37u);

    // Squared distance from the centre to the closed cell, in double: the sphere reaches into
    // the interior when it is below r^2 (a sphere that only touches a face may be left out).
    const auto reaches = [](const Sphere& s, const Box& cell) {
        double d2 = 0.0;
        for (int a = 0; a < 3; ++a) {
            const double c = s.center[a];
            const double gap = c < cell.min[a] ? cell.min[a] - c : c > cell.max[a] ? c - cell.max[a] : 0.0;
            d2 += gap * gap;
        }
        const double r = s.radius;
        return d2 < r * r;
    };
    std::vector<int> leavesPerSphere(byId.size(), 0);
    const Box everything{{-kUnbounded, -kUnbounded, -kUnbounded}, {kUnbounded, kUnbounded, kUnbounded}};
    forEachLeaf(0, everything, [&](const DumpNode& leaf, const Box& cell) {
        std::vector<bool> listed(byId.size(), false);
        for (int id : leaf.ids) {
            ASSERT_GE(id, 0);
            ASSERT_LT(id, 37);
            EXPECT_FALSE(listed[id]) << "sphere " << id << " twice in one leaf";
            listed[id] = true;
            ++leavesPerSphere[id];
        }
        for (std::size_t id = 0; id < byId.size(); ++id) {
            // Touching is allowed either way; only a clear overlap or a clear gap is judged.
            if (reaches(*byId[id], cell)) {
                EXPECT_TRUE(listed[id]) << "sphere " << id << " reaches into a leaf that omits it";
            }
        }
        for (int id : leaf.ids) {
            Box bounds;
            byId[id]->bounds(bounds);
            for (int a = 0; a < 3; ++a) {
                EXPECT_LE(bounds.min[a], cell.max[a]) << "sphere " << id << " lies outside its leaf";
                EXPECT_GE(bounds.max[a], cell.min[a]) << "sphere " << id << " lies outside its leaf";
            }
        }
    });
    for (std::size_t id = 0; id < byId.size(); ++id) EXPECT_GT(leavesPerSphere[id], 0) << "sphere " << id;

    for (ListNode* n = created; n != nullptr; n = n->next) delete static_cast<Sphere*>(n->value);
    clearList(created);
}

TEST_F(TreeDump, MatchesTheRecordedHash) {
    EXPECT_EQ(sha256Hex(text.data(), text.size()), kTreeDumpSha256);
}

// ---- Generated scenes (--scene, --build) ----

// Leaves, elements and average depth of a parsed dump, as the tree's statistics compute them.
float dumpStatistics(const std::vector<DumpNode>& nodes, int index, int depth, int& leaves, int& elements) {
    const DumpNode& node = nodes[index];
    if (node.leaf) {
        leaves += 1;
        elements += static_cast<int>(node.ids.size());
        return static_cast<float>(depth);
    }
    const float low = dumpStatistics(nodes, node.low, depth + 1, leaves, elements);
    const float high = dumpStatistics(nodes, node.high, depth + 1, leaves, elements);
    return (low + high) * 0.5f;
}

struct SceneRun {
    const char* name;
    std::vector<std::string> args;
    const char* sceneName;  // as the scene line prints it
    KdBuildMethod build;    // the construction the run must use, by default or by --build
};

const SceneRun kSceneRuns[] = {
    {"DemoByName", {"--scene", "cluster:2"}, "cluster:2", KdBuildMethod::Search},
    {"DemoWithTheSurfaceAreaBuild", {"--scene", "cluster:2", "--build", "sah"}, "cluster:2", KdBuildMethod::SurfaceArea},
    {"SmallClusterWithTheSearch", {"--scene", "cluster:1", "--build", "search"}, "cluster:1", KdBuildMethod::Search},
    {"ClusterBySurfaceAreaByDefault", {"--scene", "cluster:4"}, "cluster:4", KdBuildMethod::SurfaceArea},
    {"RandomWithASeed", {"--scene", "random:500:3"}, "random:500:3", KdBuildMethod::SurfaceArea},
    {"RandomWithTheDefaultSeed", {"--scene", "random:1", "--build", "sah"}, "random:1:1", KdBuildMethod::SurfaceArea},
};

void PrintTo(const SceneRun& run, std::ostream* out) { *out << run.name; }

class ToolSceneRun : public ::testing::TestWithParam<SceneRun> {};

// The run builds the tree it should (its statistics are those of the same build made here), and
// its dump describes that tree with every sphere named by its creation index.
TEST_P(ToolSceneRun, PrintsTheSceneAndDumpsTheTreeOfItsBuild) {
    const SceneRun& c = GetParam();
    ScratchDir dir;
    std::vector<std::string> args = c.args;
    for (const char* arg : {"--width", "32", "--height", "24", "--dump-tree"}) args.push_back(arg);
    args.push_back(dir.file("tree.txt"));
    const ToolRun run = runTool(args, dir);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");

    SceneRecipe recipe;
    std::string error;
    ASSERT_TRUE(parseSceneName(c.sceneName, recipe, error)) << error;
    SceneWorld expected(describeGenerated(recipe));
    expected.scene.finalize(c.build);
    char statistics[64];
    std::snprintf(statistics, sizeof statistics, "%dn/%de/%.2fd", expected.scene.leafCount,
                  expected.scene.elementCount, static_cast<double>(expected.scene.averageDepth));

    HeadLines head;
    readHeadLines(run.out, head);
    EXPECT_EQ(head.statistics, statistics);
    EXPECT_EQ(head.sceneName, c.sceneName);
    EXPECT_EQ(head.spheres, expected.spheres.size());

    const std::string text = readFile(dir.file("tree.txt"));
    std::vector<DumpNode> nodes;
    DumpParser parser(text);
    int root;
    ASSERT_TRUE(parser.parse(nodes, root)) << parser.error;
    ASSERT_TRUE(parser.atEnd());
    int leaves = 0, elements = 0;
    const float depth = dumpStatistics(nodes, 0, 1, leaves, elements);
    EXPECT_EQ(leaves, expected.scene.leafCount);
    EXPECT_EQ(elements, expected.scene.elementCount);
    EXPECT_EQ(depth, expected.scene.averageDepth);
    std::vector<int> listings(expected.spheres.size(), 0);
    for (const DumpNode& node : nodes) {
        for (const int id : node.ids) {
            ASSERT_GE(id, 0);
            ASSERT_LT(static_cast<std::size_t>(id), listings.size());
            ++listings[static_cast<std::size_t>(id)];
        }
    }
    for (std::size_t id = 0; id < listings.size(); ++id) EXPECT_GT(listings[id], 0) << "sphere " << id;
    if (recipe.isDemo() && c.build == KdBuildMethod::Search) {
        EXPECT_EQ(sha256Hex(text.data(), text.size()), kTreeDumpSha256) << "the demo's own tree";
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ToolSceneRun, ::testing::ValuesIn(kSceneRuns),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Scene files (--scene FILE) ----

const std::string kDemoFile = std::string(VREL_SOURCE_DIR) + "/scenes/demo.toml";

// The demo written as a file, built by the search, renders every golden frame word for word,
// with the demo's statistics and tree; on two threads as well.
TEST(ToolSceneFile, TheDemoWrittenOutRendersTheGoldenFrames) {
    for (const GoldenFrame& golden : kGoldenFrames) {
        for (const char* threads : {"1", "2"}) {
            SCOPED_TRACE(::testing::Message() << golden.name << " on " << threads << " threads");
            ScratchDir dir;
            const FrameRequest& r = golden.request;
            std::vector<std::string> args = {"--scene", kDemoFile, "--build", "search", "--threads", threads,
                                             "--width", std::to_string(r.width), "--height", std::to_string(r.height),
                                             "--time", std::to_string(r.time), "--out", dir.file("f.ppm"),
                                             "--dump-tree", dir.file("tree.txt")};
            if (r.cost) args.push_back("--cost");
            const ToolRun run = runTool(args, dir);
            ASSERT_EQ(run.exitCode, 0) << run.err;
            EXPECT_EQ(run.err, "");
            HeadLines head;
            readHeadLines(run.out, head);
            EXPECT_EQ(head.statistics, kStatisticsLine);
            EXPECT_EQ(head.sceneName, kDemoFile);
            EXPECT_EQ(head.spheres, 37u);
            const std::vector<std::uint32_t> words = readPpmWords(dir.file("f.ppm"), r.width, r.height);
            ASSERT_FALSE(words.empty());
            EXPECT_EQ(hashWords(words.data(), words.size()), golden.sha256);
            const std::string tree = readFile(dir.file("tree.txt"));
            EXPECT_EQ(sha256Hex(tree.data(), tree.size()), kTreeDumpSha256);
        }
    }
}

// A scene file is built by the surface area heuristic unless --build says otherwise: only the
// demo's cluster, by name, defaults to the search.
TEST(ToolSceneFile, AFileIsBuiltByTheSurfaceAreaHeuristicByDefault) {
    ScratchDir dir;
    const ToolRun run = runTool({"--scene", kDemoFile, "--width", "32", "--height", "24"}, dir);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    SceneWorld expected(describeGenerated(SceneRecipe{}));  // cluster:2, the file's spheres
    expected.scene.finalize(KdBuildMethod::SurfaceArea);
    char statistics[64];
    std::snprintf(statistics, sizeof statistics, "%dn/%de/%.2fd", expected.scene.leafCount,
                  expected.scene.elementCount, static_cast<double>(expected.scene.averageDepth));
    HeadLines head;
    readHeadLines(run.out, head);
    EXPECT_EQ(head.statistics, statistics);
    EXPECT_NE(head.statistics, kStatisticsLine);
}

}  // namespace
}  // namespace vrel::test
