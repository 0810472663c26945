// The program as a whole on the headless display: WinMain and runDemo driven by a script that
// runs at every presentation, the scene driver that the arguments choose, and the two
// window-system helpers the drivers use.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/core/pool_test_support.h"
#include "app/clock.h"
#include "app/demo_scene.h"
#include "app/program.h"
#include "app/program_options.h"
#include "app/scene_loader.h"
#include "app/scene_world.h"
#include "core/node_pool.h"
#include "host/window_client.h"
#include "platform/display.h"
#include "render/camera.h"
#include "render/pixel_loop.h"
#include "render/view_plane_fit.h"

namespace vrel {
namespace {

using platform::headless::KeyAction;
using platform::headless::Presentation;

// 240 x 200 outer, less the frame and the caption.
constexpr int kFirstWidth = 224;
constexpr int kFirstHeight = 161;

int runWinMain() {
    char noCommandLine[] = "";
    return WinMain(nullptr, nullptr, noCommandLine, SW_SHOWDEFAULT);
}

using test::nodesInUse;

// The frame the demo renders when its lights are t seconds into their paths and the camera
// is at its start, in a width x height window.
std::vector<std::uint32_t> demoFrame(double t, int width, int height) {
    DemoScene demo;
    demo.moveLights(t);
    FlyCamera camera({0.0f, 0.0f, -10.0f}, {0.05f, 0.05f, 0.066f}, {0.0f, 0.0f, 0.0f}, 0.25f,
                     {10.0f, 10.0f, 10.0f}, {0.08f, 0.08f, 0.08f}, {0.0f, 0.0f, 0.0f});
    camera.setViewPlane(fitViewPlane(camera.viewPlane, Expand, width, height));
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
    traceFrame(demo.scene, camera, 1.0f / static_cast<float>(width),
               1.0f / static_cast<float>(height), pixels.data(), width, height);
    return pixels;
}

bool allBlack(const Presentation& shown) {
    for (std::uint32_t pixel : shown.pixels) {
        if (pixel != 0) return false;
    }
    return true;
}

// Steps run one per presentation (the paint inside window creation, then every frame and
// every later paint), each when its condition holds; presentations that do not satisfy the
// waiting step pass by. After the last step the window is closed, and a loop that goes on
// presenting anyway is failed and closed again, so no test can spin for ever.
class Script {
public:
    using Condition = std::function<bool(const Presentation&)>;
    using Action = std::function<void(const Presentation&)>;

    Script& then(Action action) { return when([](const Presentation&) { return true; }, action); }
    Script& when(Condition condition, Action action) {
        steps.push_back({std::move(condition), std::move(action)});
        return *this;
    }
    void install() {
        platform::headless::onPresentation([this](const Presentation& shown) { run(shown); });
    }
    bool finished() const { return next == steps.size(); }

    // currentTime as each presentation found it.
    std::vector<double> times;

private:
    static constexpr int kSparePresentations = 200;

    void run(const Presentation& shown) {
        times.push_back(currentTime);
        if (next < steps.size()) {
            if (!steps[next].condition(shown)) {
                if (++waited > kSparePresentations) {
                    ADD_FAILURE() << "step " << next << " waited in vain";
                    next = steps.size();
                    platform::headless::requestClose(shown.window);
                }
                return;
            }
            waited = 0;
            steps[next++].action(shown);
            if (finished()) platform::headless::requestClose(shown.window);
        } else if (++waited > kSparePresentations) {
            ADD_FAILURE() << "the loop goes on presenting after the close";
            platform::headless::requestClose(shown.window);
            waited = 0;
        }
    }

    struct Step {
        Condition condition;
        Action action;
    };
    std::vector<Step> steps;
    std::size_t next = 0;
    int waited = 0;
};

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(platform::useHeadlessDisplay());
        ASSERT_TRUE(platform::forgetWindowClasses());
        resetClock();
        exitCode = 0;
    }
    void TearDown() override {
        platform::headless::onPresentation(nullptr);
        EXPECT_EQ(windowRegistry, nullptr) << "a window outlived the run";
        EXPECT_EQ(platform::liveBitmaps(), 0) << "a framebuffer bitmap was not deleted";
        EXPECT_EQ(platform::liveDeviceContexts(), 0) << "a device context was not released";
    }
    static int presentations() { return platform::headless::lastPresentation().count; }
};

TEST_F(ProgramTest, RunsUntilTheWindowIsClosedAndReturnsTheQuitCode) {
    const long nodesBefore = nodesInUse();
    Script script;
    double lightTime = -1.0;
    double closedAt = -1.0;
    script
        .then([](const Presentation& shown) {
            // The paint inside window creation: the first framebuffer, still black.
            EXPECT_EQ(shown.width, kFirstWidth);
            EXPECT_EQ(shown.height, kFirstHeight);
            EXPECT_TRUE(allBlack(shown));
            ASSERT_NE(windowRegistry, nullptr);
            const WindowRecord& record = *static_cast<WindowRecord*>(windowRegistry->value);
            EXPECT_EQ(record.size.width, kFirstWidth);
            EXPECT_EQ(record.size.height, kFirstHeight);
            EXPECT_EQ(record.framebuffer.bitmapInfo.bmiHeader.biWidth, kFirstWidth);
            EXPECT_EQ(record.framebuffer.bitmapInfo.bmiHeader.biHeight, -kFirstHeight);
        })
        .then([](const Presentation& shown) {
            // The first frame: the lights at t = 0 and the camera at its start.
            EXPECT_EQ(shown.pixels, demoFrame(0.0, kFirstWidth, kFirstHeight));
            platform::headless::advanceMilliseconds(500);
        })
        .then([&](const Presentation&) {
            // The second frame: the next frame's lights follow the clock as this one left it.
            lightTime = currentTime;
            platform::headless::advanceMilliseconds(500);
        })
        .then([&](const Presentation& shown) {
            EXPECT_EQ(shown.pixels, demoFrame(lightTime, kFirstWidth, kFirstHeight));
            // The script closes the window after this step; the clock moves on, so a frame
            // after the close would show in currentTime.
            closedAt = currentTime;
            platform::headless::advanceMilliseconds(1000);
        });
    script.install();
    exitCode = 99;

    EXPECT_EQ(runWinMain(), 0);
    EXPECT_TRUE(script.finished());
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(presentations(), 4) << "a frame was presented after the close";
    EXPECT_EQ(currentTime, closedAt) << "a frame ran after the close";
    EXPECT_EQ(nodesInUse(), nodesBefore) << "the run did not give its list nodes back";
}

TEST_F(ProgramTest, AQuitSeenByTheFirstPumpRendersNoFrame) {
    // Posted during window creation, so the very first drain of the queue finds it.
    int hookCalls = 0;
    platform::headless::onPresentation([&](const Presentation&) {
        if (++hookCalls == 1) PostQuitMessage(7);
    });

    EXPECT_EQ(runWinMain(), 7) << "WinMain returns the quit message's code";
    EXPECT_EQ(exitCode, 7);
    EXPECT_EQ(presentations(), 1) << "only the paint of window creation may present";
    EXPECT_EQ(hookCalls, 1);
}

TEST_F(ProgramTest, InputReachesTheRunningDemo) {
    // The user's input travels from the display through the window procedure to the view,
    // between frames: T puts up the overlay, W held flies forward, a resize gives a new
    // framebuffer, B switches the cost view on.
    Script script;
    std::vector<std::uint32_t> plain;
    auto frameOfSize = [](int width, int height) {
        return [=](const Presentation& shown) {
            return shown.width == width && shown.height == height && !allBlack(shown);
        };
    };
    auto topRowsDiffer = [&](const Presentation& shown, int rows) {
        for (std::size_t i = 0; i < static_cast<std::size_t>(rows) * kFirstWidth; ++i) {
            if (shown.pixels[i] != plain[i]) return true;
        }
        return false;
    };
    script.when(frameOfSize(kFirstWidth, kFirstHeight), [&](const Presentation& shown) {
        plain = shown.pixels;
        platform::headless::key(shown.window, 'T', KeyAction::Press);
        platform::headless::key(shown.window, 'T', KeyAction::Release);
    });
    script.then([&](const Presentation& shown) {
        // Same clock, same camera: only the overlay differs, black text on white at the top.
        ASSERT_GT(platform::textLineHeight(), 0) << "the overlay font is missing";
        const int lines = 4 * platform::textLineHeight();
        EXPECT_TRUE(topRowsDiffer(shown, lines)) << "T did not put up the overlay";
        EXPECT_EQ(std::vector<std::uint32_t>(shown.pixels.begin() + lines * kFirstWidth,
                                             shown.pixels.end()),
                  std::vector<std::uint32_t>(plain.begin() + lines * kFirstWidth, plain.end()));
        EXPECT_EQ(shown.pixels[0], 0xFFFFFFu) << "the overlay has an opaque white background";
        platform::headless::key(shown.window, 'T', KeyAction::Press);
        platform::headless::key(shown.window, 'T', KeyAction::Release);
    });
    script.then([&](const Presentation& shown) {
        EXPECT_EQ(shown.pixels, plain) << "the second T did not take the overlay down";
        platform::headless::setKeyHeld('W', true);
    });
    std::vector<std::uint32_t> flown;
    script.then([&](const Presentation& shown) {
        // The clock stood still: the camera did not move yet.
        EXPECT_EQ(shown.pixels, plain);
        platform::headless::advanceMilliseconds(300);
    });
    script.then([&](const Presentation& shown) {
        EXPECT_NE(shown.pixels, plain) << "holding W did not move the camera";
        platform::headless::setKeyHeld('W', false);
        flown = shown.pixels;
        platform::headless::resize(shown.window, 320, 240);
    });
    script.when(frameOfSize(320, 240), [&](const Presentation& shown) {
        flown = shown.pixels;
        platform::headless::key(shown.window, 'B', KeyAction::Press);
    });
    script.when(frameOfSize(320, 240), [&](const Presentation& shown) {
        EXPECT_NE(shown.pixels, flown) << "B did not switch the cost view on";
    });
    script.install();

    EXPECT_EQ(runWinMain(), 0);
    EXPECT_TRUE(script.finished());
}

TEST_F(ProgramTest, AFailedClassRegistrationEndsTheProgramBeforeTheDemo) {
    // A class of the same name exists already, so registering the program's class fails.
    WNDCLASSA taken{};
    taken.lpfnWndProc = DefWindowProcA;
    taken.lpszClassName = "vrel";
    ASSERT_NE(RegisterClassA(&taken), 0);
    bool presented = false;
    platform::headless::onPresentation([&](const Presentation&) { presented = true; });
    exitCode = 5;

    EXPECT_EQ(runWinMain(), -1);
    EXPECT_FALSE(presented) << "the demo ran";
    EXPECT_EQ(presentations(), 0);
    EXPECT_EQ(exitCode, 5) << "nothing ran that could set the exit code";
}

TEST_F(ProgramTest, AWindowThatCannotBeCreatedEndsTheRunWithOneLine) {
    const long nodesBefore = nodesInUse();
    platform::failNext(platform::FailingCall::CreateWindow);
    testing::internal::CaptureStderr();
    const int result = runWinMain();
    const std::string said = testing::internal::GetCapturedStderr();

    EXPECT_NE(result, 0);
    EXPECT_EQ(result, exitCode);
    EXPECT_EQ(presentations(), 0);
    EXPECT_EQ(said, std::string("vrel: ") + platform::displayFailureReason() + "\n");
    EXPECT_GT(std::string(platform::displayFailureReason()).size(), 0u) << "no reason given";
    EXPECT_EQ(said.find('\n'), said.size() - 1) << "not one line: " << said;
    EXPECT_EQ(nodesInUse(), nodesBefore) << "the demo was not taken apart";
}

// ---- Scenes: vrel with arguments ----

// A scene with light that fades over distance (so the shading's power function runs on every
// rendering thread), the cropping aspect mode, a camera of its own turning 0.2 radians a second,
// two lights that stand still and one that wanders.
constexpr char kSceneText[] = R"(format = "vrel-scene"
version = 1
attenuation_base = 0.93
aspect = "crop"
materials = [
  { name = "mirror", diffuse = [0.3, 0.3, 0.3], reflectivity = 0.8 },
  { name = "matte", diffuse = [0.8, 0.5, 0.3], ambient = [0.05, 0.05, 0.1] },
]
spheres = [
  { center = [0, 0, 0], radius = 1.2, material = "mirror" },
  { center = [-2, 0.5, 0.5], radius = 0.7, material = "matte" },
  { center = [2, -0.5, 1], radius = 0.9, material = "matte" },
  { center = [0, -1.6, 0], radius = 0.4, material = "matte" },
]
[camera]
position = [0.5, 0.5, -7]
turn_rate = [0.2, 0.2, 0.2]
[[lights]]
color = [1, 1, 1]
position = [-5, 8, -6]
[[lights]]
color = [0.3, 0.4, 1]
position = [4, -3, -5]
[[lights]]
color = [1, 0.3, 0.3]
path = { frequency = [0.8, 0.4, 0.8], phase = [0, 0, 2], amplitude = [4, 1.5, 4] }
)";

// The scene file in a directory of its own, removed at the end.
class SceneFile {
public:
    SceneFile() {
        std::string pattern = std::filesystem::temp_directory_path().string() + "/vrel-program-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr) directory = pattern;
        std::ofstream(path()) << kSceneText;
    }
    ~SceneFile() {
        std::error_code ignored;
        std::filesystem::remove_all(directory, ignored);
    }
    std::string path() const { return directory + "/scene.toml"; }
    std::string directory;
};

// The frame a scene window shows at the given size: its lights `lightTime` seconds into their
// paths, its camera as `fly` leaves the start camera.
std::vector<std::uint32_t> sceneFrame(const std::string& argument, double lightTime,
                                      const std::function<void(FlyCamera&)>& fly, int width, int height) {
    SceneChoice choice;
    std::string error;
    EXPECT_TRUE(chooseScene(argument, choice, error)) << error;
    SceneWorld world(choice.description, std::move(choice.models));
    world.scene.finalize(defaultBuildMethod(choice));
    world.moveLights(lightTime);
    FlyCamera camera = world.startCamera();
    fly(camera);
    camera.setViewPlane(fitViewPlane(world.camera.viewPlane, world.aspectMode, width, height));
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
    traceFrame(world.scene, camera, 1.0f / static_cast<float>(width), 1.0f / static_cast<float>(height),
               pixels.data(), width, height);
    return pixels;
}

void atRest(FlyCamera&) {}

// Half a second with the right arrow held, in one frame.
void turnedRight(FlyCamera& camera) {
    camera.moveInput = {0, 0, 0};
    camera.turnInput = {0, 1, 0};
    camera.updateTurningPerSecond(0.5f);
}

// WinMain with the command line `vrel ARGUMENTS...`, handed over as main hands it over.
int runWithArguments(std::vector<std::string> arguments) {
    std::vector<const char*> argv{"vrel"};
    for (const std::string& argument : arguments) argv.push_back(argument.c_str());
    argumentCount = static_cast<int>(argv.size());
    argumentValues = argv.data();
    const int result = runWinMain();
    argumentCount = 0;
    argumentValues = nullptr;
    return result;
}

struct SceneRun {
    const char* name;
    std::vector<std::string> threads;  // the --threads arguments, if any
};

class SceneWindowTest : public ProgramTest, public ::testing::WithParamInterface<SceneRun> {};

// The scene's frames, whatever the number of threads: the first at rest; then, with the right
// arrow held for half a second of the clock, turned by the scene's rate per second times that
// half second (not by a step per frame); then, the arrow released, with the wandering light
// moved on by the clock of the frame before, as the demo's lights are.
TEST_P(SceneWindowTest, ShowsTheScenesFramesAndTurnsByTime) {
    const SceneFile file;
    const long nodesBefore = nodesInUse();
    Script script;
    script
        .then([](const Presentation& shown) {
            // The paint inside window creation: the first framebuffer, still black.
            EXPECT_EQ(shown.width, kFirstWidth);
            EXPECT_TRUE(allBlack(shown));
        })
        .then([&](const Presentation& shown) {
            EXPECT_EQ(shown.pixels, sceneFrame(file.path(), 0.0, atRest, kFirstWidth, kFirstHeight));
            platform::headless::setKeyHeld(VK_RIGHT, true);
            platform::headless::advanceMilliseconds(500);
        })
        .then([&](const Presentation& shown) {
            EXPECT_EQ(shown.pixels, sceneFrame(file.path(), 0.0, turnedRight, kFirstWidth, kFirstHeight));
            EXPECT_NE(shown.pixels, sceneFrame(file.path(), 0.0, atRest, kFirstWidth, kFirstHeight));
            EXPECT_FALSE(allBlack(shown));
            platform::headless::setKeyHeld(VK_RIGHT, false);
        })
        .then([&](const Presentation& shown) {
            EXPECT_EQ(shown.pixels, sceneFrame(file.path(), 0.5, turnedRight, kFirstWidth, kFirstHeight));
            EXPECT_NE(shown.pixels, sceneFrame(file.path(), 0.0, turnedRight, kFirstWidth, kFirstHeight))
                << "the wandering light stood still";
            platform::headless::resize(shown.window, 120, 300);
        })
        .when(
            // The first presentation at the new size may be the new framebuffer's paint, before
            // a frame has been rendered into it; the frame after it must come.
            [&](const Presentation& shown) {
                return shown.width == 120 && shown.height == 300 &&
                       shown.pixels == sceneFrame(file.path(), 0.5, turnedRight, 120, 300);
            },
            // The cropping aspect mode fitted the plane to the new shape.
            [&](const Presentation& shown) { EXPECT_FALSE(allBlack(shown)); });
    script.install();

    std::vector<std::string> arguments = GetParam().threads;
    arguments.push_back(file.path());
    EXPECT_EQ(runWithArguments(arguments), 0);
    EXPECT_TRUE(script.finished());
    EXPECT_EQ(nodesInUse(), nodesBefore) << "the run did not give its list nodes back";
}

const SceneRun kSceneRuns[] = {
    {"OneThread", {}},
    {"ThreeThreads", {"--threads", "3"}},
    {"OnePerProcessor", {"--threads", "0"}},
};

INSTANTIATE_TEST_SUITE_P(Threads, SceneWindowTest, ::testing::ValuesIn(kSceneRuns),
                         [](const auto& info) { return std::string(info.param.name); });

// A generator's scene too: cluster:2 built with the search, the demo's tree, seen from the
// demo's start camera, shows the demo's first frame.
TEST_F(ProgramTest, TheDemosClusterByNameShowsTheDemosFirstFrame) {
    Script script;
    script.then([](const Presentation&) {}).then([](const Presentation& shown) {
        EXPECT_EQ(shown.pixels, demoFrame(0.0, kFirstWidth, kFirstHeight));
    });
    script.install();
    EXPECT_EQ(runWithArguments({"--threads", "2", "cluster:2"}), 0);
    EXPECT_TRUE(script.finished());
}

struct Refusal {
    const char* name;
    std::vector<std::string> arguments;  // "{dir}" stands for a scratch directory
    int exitCode;
};

const Refusal kRefusals[] = {
    {"UnknownOption", {"--bogus"}, kBadArgumentExit},
    {"ThreadsWithoutValue", {"--threads"}, kBadArgumentExit},
    {"ThreadsNegative", {"--threads", "-1", "cluster:1"}, kBadArgumentExit},
    {"ThreadsAboveLimit", {"--threads", "257", "cluster:1"}, kBadArgumentExit},
    {"ThreadsNotANumber", {"--threads", "two", "cluster:1"}, kBadArgumentExit},
    {"TwoScenes", {"cluster:1", "cluster:2"}, kBadArgumentExit},
    {"EmptyScene", {""}, kBadArgumentExit},
    {"NoSuchFile", {"{dir}/missing.toml"}, kBadArgumentExit},
    {"GeneratorOutOfRange", {"cluster:10"}, kBadArgumentExit},
    {"MeshGeneratorOutOfRange", {"mesh:grid:0"}, kBadArgumentExit},
    {"ControlCharacter", {"random:1\n2"}, kBadArgumentExit},
    {"Directory", {"{dir}"}, kBadArgumentExit},
    {"BadFile", {"{dir}/bad.toml"}, kBadArgumentExit},
    {"BadModel", {"{dir}/bad-model.toml"}, kBadArgumentExit},
};

void PrintTo(const Refusal& c, std::ostream* out) { *out << c.name; }

class RefusalTest : public ProgramTest, public ::testing::WithParamInterface<Refusal> {};

// A bad argument or scene: one line on standard error, the exit code, and no window.
TEST_P(RefusalTest, SaysWhyInOneLineAndOpensNoWindow) {
    const SceneFile file;
    std::ofstream(file.directory + "/bad.toml") << "format = \"vrel-scene\"\nversion = 1\n[[spheres]]\nradius = -1\n";
    // A well-formed scene placing a model whose face names a vertex it does not have.
    std::ofstream(file.directory + "/bad-model.toml")
        << "format = \"vrel-scene\"\nversion = 1\nmaterials = [ { name = \"m\", diffuse = [1, 1, 1] } ]\n"
           "[[models]]\nfile = \"bad-model.obj\"\nmaterial = \"m\"\n";
    std::ofstream(file.directory + "/bad-model.obj") << "v 0 0 0\nv 1 0 0\nf 1 2 3\n";
    std::vector<std::string> arguments;
    for (std::string argument : GetParam().arguments) {
        const std::size_t at = argument.find("{dir}");
        if (at != std::string::npos) argument.replace(at, 5, file.directory);
        arguments.push_back(argument);
    }
    bool presented = false;
    platform::headless::onPresentation([&](const Presentation&) { presented = true; });
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int result = runWithArguments(arguments);
    const std::string said = testing::internal::GetCapturedStderr();
    const std::string printed = testing::internal::GetCapturedStdout();

    EXPECT_EQ(result, GetParam().exitCode);
    EXPECT_FALSE(presented) << "a window was shown";
    EXPECT_EQ(presentations(), 0);
    EXPECT_EQ(said.rfind("vrel: ", 0), 0u) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_EQ(said.back(), '\n');
    EXPECT_EQ(printed, "");
}

INSTANTIATE_TEST_SUITE_P(Table, RefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ProgramOptions, ReadTheSceneAndTheThreadsInAnyOrder) {
    struct Case {
        std::vector<const char*> argv;
        const char* scene;
        int threads;
    } const cases[] = {
        {{"vrel", "scenes/demo.toml"}, "scenes/demo.toml", 1},
        {{"vrel", "--threads", "4"}, "cluster:2", 4},  // the demo's cluster, as a scene
        {{"vrel", "random:50", "--threads", "0"}, "random:50", 0},
        {{"vrel", "--threads", "2", "--threads", "256", "-"}, "-", 256},  // the later count wins
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scene);
        ProgramOptions options;
        std::string error;
        ASSERT_EQ(parseProgramOptions(static_cast<int>(c.argv.size()), c.argv.data(), options, error),
                  ProgramAction::Scene)
            << error;
        EXPECT_EQ(options.scene, c.scene);
        EXPECT_EQ(options.threads, c.threads);
    }
    EXPECT_EQ(windowThreads(3), 3);
    EXPECT_GE(windowThreads(0), 1);
}

TEST_F(ProgramTest, HelpPrintsTheUsageAndOpensNoWindow) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int result = runWithArguments({"cluster:1", "--help"});
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(printed.rfind("usage: vrel [--threads N] [SCENE]\n", 0), 0u) << printed;
    // Every generator the window opens is named, the meshes' too.
    for (const char* form : {"cluster:D", "random:N[:SEED]", "mesh:sphere:S", "mesh:grid:N", "mesh:scatter:K:S"}) {
        EXPECT_NE(printed.find(form), std::string::npos) << form;
    }
    EXPECT_EQ(presentations(), 0);
}

class PumpMessagesTest : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        WNDCLASSA windowClass{};
        windowClass.lpfnWndProc = windowProc;
        windowClass.lpszClassName = "vrel";
        ASSERT_NE(RegisterClassA(&windowClass), 0);
    }
};

// Records the keys the window procedure hands it.
class KeyLog : public WindowClient {
public:
    bool onKey(int virtualKey, bool down) override {
        keys.push_back(std::to_string(virtualKey) + (down ? " down" : " up"));
        return false;
    }
    std::vector<std::string> keys;
};

TEST_F(PumpMessagesTest, AnEmptyQueueLeavesTheExitCode) {
    exitCode = 42;
    EXPECT_FALSE(pumpMessages());
    EXPECT_EQ(exitCode, 42);
}

TEST_F(PumpMessagesTest, DrainsEverythingAndReportsTheQuitWithItsCode) {
    KeyLog client;
    ASSERT_TRUE(createWindow(&client, "vrel"));
    ASSERT_NE(windowRegistry, nullptr);
    HWND window = static_cast<WindowRecord*>(windowRegistry->value)->window;

    // A drain with input but no quit: everything is dispatched, the exit code stays.
    exitCode = 42;
    platform::headless::key(window, 'A', KeyAction::Press);
    platform::headless::key(window, 'A', KeyAction::Release);
    EXPECT_FALSE(pumpMessages());
    EXPECT_EQ(exitCode, 42);
    EXPECT_EQ(client.keys, (std::vector<std::string>{"65 down", "65 up"}));

    // Input queued around the quit is all dispatched in the same drain.
    platform::headless::key(window, 'W', KeyAction::Press);
    PostQuitMessage(3);
    platform::headless::key(window, 'W', KeyAction::Release);
    EXPECT_TRUE(pumpMessages());
    EXPECT_EQ(exitCode, 3);
    EXPECT_EQ(client.keys, (std::vector<std::string>{"65 down", "65 up", "87 down", "87 up"}));

    // The quit is reported once.
    EXPECT_FALSE(pumpMessages());
    EXPECT_EQ(exitCode, 3);

    // Closing the only window: the same drain that handles the close sees the quit, code 0.
    platform::headless::requestClose(window);
    EXPECT_TRUE(pumpMessages());
    EXPECT_EQ(exitCode, 0);
    EXPECT_FALSE(client.hasWindow());
}

}  // namespace
}  // namespace vrel
