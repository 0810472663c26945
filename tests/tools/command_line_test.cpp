// vrel-render's command line, run as a separate process: every bad command line ends with one
// line on standard error and exit code 2, before any rendering, and leaves no file behind.

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tool_test_support.h"
#include "tools/render_options.h"

namespace vrel::test {
namespace {

constexpr int kUsageExit = 2;

// "{dir}" in an argument stands for the test's scratch directory.
std::vector<std::string> expand(const std::vector<std::string>& args, const ScratchDir& dir) {
    std::vector<std::string> out;
    for (std::string arg : args) {
        const std::size_t at = arg.find("{dir}");
        if (at != std::string::npos) arg.replace(at, 5, dir.path);
        out.push_back(arg);
    }
    return out;
}

void expectOneErrorLine(const ToolRun& run) {
    EXPECT_EQ(run.exitCode, kUsageExit);
    EXPECT_EQ(run.err.rfind("vrel-render: ", 0), 0u) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(run.err.back(), '\n');
    EXPECT_EQ(run.out, "") << "nothing is rendered or reported after a bad argument";
}

struct BadCommandLine {
    const char* name;
    std::vector<std::string> args;
};

// Every case also asks for an image in the scratch directory, so a case that got as far as
// writing would leave it there.
const BadCommandLine kBadCommandLines[] = {
    {"UnknownOption", {"--out", "{dir}/f.png", "--bogus"}},
    {"StrayArgument", {"--out", "{dir}/f.png", "f.png"}},
    {"SingleDashOption", {"--out", "{dir}/f.png", "-width", "10"}},
    {"WidthWithoutValue", {"--out", "{dir}/f.png", "--width"}},
    {"WidthFollowedByOption", {"--width", "--cost", "--out", "{dir}/f.png"}},
    {"WidthNotANumber", {"--out", "{dir}/f.png", "--width", "abc"}},
    {"WidthTrailingText", {"--out", "{dir}/f.png", "--width", "12px"}},
    {"WidthLeadingBlank", {"--out", "{dir}/f.png", "--width", " 12"}},
    {"WidthFraction", {"--out", "{dir}/f.png", "--width", "12.5"}},
    {"WidthEmpty", {"--out", "{dir}/f.png", "--width", ""}},
    {"WidthZero", {"--out", "{dir}/f.png", "--width", "0"}},
    {"HeightNegative", {"--out", "{dir}/f.png", "--height", "-5"}},
    {"WidthAboveSideLimit", {"--out", "{dir}/f.png", "--width", "65536"}},
    {"WidthOverflowsInt", {"--out", "{dir}/f.png", "--width", "4294967297"}},
    {"WidthOverflowsLongLong", {"--out", "{dir}/f.png", "--width", "99999999999999999999"}},
    {"PixelCountTooLarge", {"--out", "{dir}/f.png", "--width", "65535", "--height", "65535"}},
    {"TimeNotANumber", {"--out", "{dir}/f.png", "--time", "soon"}},
    {"TimeInfinite", {"--out", "{dir}/f.png", "--time", "inf"}},
    {"TimeNaN", {"--out", "{dir}/f.png", "--time", "nan"}},
    {"TimeOverflows", {"--out", "{dir}/f.png", "--time", "1e999"}},
    {"FramesZero", {"--out", "{dir}/f.png", "--frames", "0"}},
    {"FramesAboveLimit", {"--out", "{dir}/f.png", "--frames", "100001"}},
    {"ThreadsZero", {"--out", "{dir}/f.png", "--threads", "0"}},
    {"ThreadsAboveLimit", {"--out", "{dir}/f.png", "--threads", "257"}},
    {"ThreadsWithBruteForce", {"--out", "{dir}/f.png", "--threads", "2", "--brute-force"}},
    {"CostWithBruteForce", {"--out", "{dir}/f.png", "--cost", "--brute-force"}},
    {"OutWithoutValue", {"--out"}},
    {"OutEmpty", {"--out", ""}},
    {"OutInMissingDirectory", {"--out", "{dir}/missing/f.png"}},
    {"OutIsADirectory", {"--out", "{dir}"}},
    {"OutEndsInSlash", {"--out", "{dir}/"}},
    {"DumpInMissingDirectory", {"--out", "{dir}/f.png", "--dump-tree", "{dir}/missing/t.txt"}},
    {"OutAndDumpSameFile", {"--out", "{dir}/f.png", "--dump-tree", "{dir}/f.png"}},
    {"ControlCharacterInArgument", {"--out", "{dir}/f.png", "--width", "1\n2"}},
    {"LanesWithoutValue", {"--out", "{dir}/f.png", "--lanes"}},
    {"LanesUnknown", {"--out", "{dir}/f.png", "--lanes", "avx"}},
    {"LanesInCapitals", {"--out", "{dir}/f.png", "--lanes", "SSE2"}},
    {"SceneWithoutValue", {"--out", "{dir}/f.png", "--scene"}},
    {"SceneEmpty", {"--out", "{dir}/f.png", "--scene", ""}},
    {"SceneUnknown", {"--out", "{dir}/f.png", "--scene", "nosuch:3"}},
    {"SceneClusterTooDeep", {"--out", "{dir}/f.png", "--scene", "cluster:10"}},
    {"SceneRandomWithoutSpheres", {"--out", "{dir}/f.png", "--scene", "random:0"}},
    {"SceneRandomNotANumber", {"--out", "{dir}/f.png", "--scene", "random:abc"}},
    {"SceneControlCharacter", {"--out", "{dir}/f.png", "--scene", "random:1\n2"}},
    {"SceneFileMissing", {"--out", "{dir}/f.png", "--scene", "{dir}/missing.toml"}},
    {"SceneFileIsADirectory", {"--out", "{dir}/f.png", "--scene", "{dir}"}},
    {"SceneFileNotAScene", {"--out", "{dir}/f.png", "--scene", VREL_SOURCE_DIR "/CMakeLists.txt"}},
    {"SceneFileOfAnotherVersion", {"--out", "{dir}/f.png", "--scene", VREL_SOURCE_DIR "/tests/fuzz/scene-corpus/seed-version-2.toml"}},
    {"BuildWithoutValue", {"--out", "{dir}/f.png", "--build"}},
    {"BuildUnknown", {"--out", "{dir}/f.png", "--build", "bvh"}},
    {"BuildInOtherCase", {"--out", "{dir}/f.png", "--build", "SAH"}},
};

// Names the case in test listings instead of a byte dump.
void PrintTo(const BadCommandLine& c, std::ostream* out) { *out << c.name; }

class BadCommandLineTest : public ::testing::TestWithParam<BadCommandLine> {};

TEST_P(BadCommandLineTest, ExitsWithOneErrorLineAndNoFile) {
    ScratchDir dir;
    ASSERT_FALSE(dir.path.empty());
    const ToolRun run = runTool(expand(GetParam().args, dir), dir);
    expectOneErrorLine(run);
    EXPECT_TRUE(dir.entries().empty()) << "left behind: " << dir.entries().front();
}

INSTANTIATE_TEST_SUITE_P(Table, BadCommandLineTest, ::testing::ValuesIn(kBadCommandLines),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CommandLine, HelpPrintsUsageAndExitsZero) {
    ScratchDir dir;
    const ToolRun run = runTool({"--out", dir.file("f.png"), "--help"}, dir);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out.rfind("usage: vrel-render", 0), 0u) << run.out;
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(dir.entries().empty()) << "--help renders nothing";
}

// A run that fails leaves the file already under the output name as it was: the new image
// would only ever have replaced it whole.
TEST(CommandLine, FailedRunKeepsTheExistingFile) {
    ScratchDir dir;
    { std::ofstream(dir.file("f.png")) << "old"; }
    const ToolRun run =
        runTool({"--out", dir.file("f.png"), "--dump-tree", dir.file("missing/t.txt")}, dir);
    expectOneErrorLine(run);
    EXPECT_EQ(readFile(dir.file("f.png")), "old");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"f.png"}) << "no temporary file is left";
}

// The search build gives up on a scene whose search would take minutes, by counting its plans,
// and says which build to use instead; nothing is written. Four million plans take seconds
// optimised and a minute or more under the sanitizers, where the count is checked by the
// kd-tree tests alone.
TEST(CommandLine, ASearchPastItsBudgetIsRefusedAndNamesTheOtherBuild) {
    if (VREL_SANITIZED) GTEST_SKIP() << "slow under the sanitizers; KdBuildBudget checks the count";
    ScratchDir dir;
    const ToolRun run = runTool({"--scene", "cluster:4", "--build", "search", "--out", dir.file("f.png")}, dir);
    expectOneErrorLine(run);
    EXPECT_NE(run.err.find("--build sah"), std::string::npos) << run.err;
    EXPECT_TRUE(dir.entries().empty()) << "left behind: " << dir.entries().front();
}

// Renaming over a pipe (or, for root, a device such as /dev/null) would replace it with a
// plain file; such targets are refused instead.
TEST(CommandLine, RefusesToReplaceANonRegularFile) {
    ScratchDir dir;
    ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0600), 0);
    const ToolRun run = runTool({"--out", dir.file("pipe")}, dir);
    expectOneErrorLine(run);
    struct stat info;
    ASSERT_EQ(::stat(dir.file("pipe").c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"pipe"});
}

struct GoodCommandLine {
    const char* name;
    std::vector<std::string> args;
    RenderOptions expected;
};

RenderOptions optionsWith(void (*change)(RenderOptions&)) {
    RenderOptions o;
    change(o);
    return o;
}

const GoodCommandLine kGoodCommandLines[] = {
    {"Defaults", {}, RenderOptions{}},
    {"Everything",
     {"--width", "640", "--height", "480", "--time", "2.5", "--out", "f.ppm", "--cost",
      "--frames", "20", "--dump-tree", "t.txt"},
     optionsWith([](RenderOptions& o) {
         o.width = 640, o.height = 480, o.time = 2.5, o.outPath = "f.ppm", o.cost = true;
         o.frames = 20, o.treeDumpPath = "t.txt";
     })},
    // A value may start with '-' as long as it is not another option.
    {"NegativeTime", {"--time", "-2.5"}, optionsWith([](RenderOptions& o) { o.time = -2.5; })},
    {"OutNamedLikeAShortOption", {"--out", "-"}, optionsWith([](RenderOptions& o) { o.outPath = "-"; })},
    {"LargestSides", {"--width", "65535", "--height", "4096"},
     optionsWith([](RenderOptions& o) { o.width = 65535, o.height = 4096; })},
    {"LaterValueWins", {"--width", "10", "--width", "20"},
     optionsWith([](RenderOptions& o) { o.width = 20; })},
    {"BruteForce", {"--brute-force"}, optionsWith([](RenderOptions& o) { o.bruteForce = true; })},
    {"Threads", {"--threads", "3"}, optionsWith([](RenderOptions& o) { o.threads = 3; })},
    {"Lanes", {"--lanes", "scalar"}, optionsWith([](RenderOptions& o) { o.lanes = "scalar"; })},
    // The scene is read when the run starts, not while the command line is.
    {"SceneFile", {"--scene", "scenes/demo.toml"}, optionsWith([](RenderOptions& o) { o.scene = "scenes/demo.toml"; })},
    {"SceneGenerator", {"--scene", "random:9:4"}, optionsWith([](RenderOptions& o) { o.scene = "random:9:4"; })},
};

void PrintTo(const GoodCommandLine& c, std::ostream* out) { *out << c.name; }

class GoodCommandLineTest : public ::testing::TestWithParam<GoodCommandLine> {};

TEST_P(GoodCommandLineTest, ParsesToTheExpectedOptions) {
    std::vector<const char*> argv{"vrel-render"};
    for (const std::string& arg : GetParam().args) argv.push_back(arg.c_str());
    RenderOptions o;
    std::string error;
    ASSERT_EQ(parseRenderOptions(static_cast<int>(argv.size()), argv.data(), o, error),
              ParseResult::Run)
        << error;
    const RenderOptions& e = GetParam().expected;
    EXPECT_EQ(o.width, e.width);
    EXPECT_EQ(o.height, e.height);
    EXPECT_EQ(o.time, e.time);
    EXPECT_EQ(o.outPath, e.outPath);
    EXPECT_EQ(o.cost, e.cost);
    EXPECT_EQ(o.frames, e.frames);
    EXPECT_EQ(o.treeDumpPath, e.treeDumpPath);
    EXPECT_EQ(o.bruteForce, e.bruteForce);
    EXPECT_EQ(o.threads, e.threads);
    EXPECT_EQ(o.lanes, e.lanes);
    EXPECT_EQ(o.scene, e.scene);
    EXPECT_EQ(o.sceneArgument(), e.scene.empty() ? "cluster:2" : e.scene);
}

INSTANTIATE_TEST_SUITE_P(Table, GoodCommandLineTest, ::testing::ValuesIn(kGoodCommandLines),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vrel::test
