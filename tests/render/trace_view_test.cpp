// TraceView in a headless window: the view plane per window shape, the keys it handles and
// passes on, the statistics text, the camera flight driven by held keys and the clock, and the
// frame it renders and presents.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/clock.h"
#include "app/demo_scene.h"
#include "render/camera.h"
#include "render/pixel_loop.h"
#include "render/scene.h"
#include "render/trace_view.h"
#include "render/view_plane_fit.h"
#include "tests/host/host_fixture.h"

namespace vrel {
namespace {

using platform::headless::KeyAction;

constexpr Vec3 kBasePlane{0.05f, 0.05f, 0.066f};
// The first window's client area: 240 x 200 outer, less the frame and the caption.
constexpr int kFirstWidth = 224;
constexpr int kFirstHeight = 161;

// The demo's start camera: 10 units in front of the cluster, looking at its centre, at rest.
FlyCamera startCamera() { return demoStartCamera(); }

// Built once: the tree build is the slow part, and the tests only flip showCost, which SetUp
// puts back. Destroyed at exit, before the node pool releases its blocks.
DemoScene& demo() {
    static DemoScene instance;
    static const bool lightsPlaced = (instance.moveLights(0.0), true);
    (void)lightsPlaced;
    return instance;
}

// Bit for bit, so that the not-a-number plane of a minimised window compares equal to itself.
template <typename T>
::testing::AssertionResult sameBits(const T& actual, const T& expected) {
    if (std::memcmp(&actual, &expected, sizeof(T)) == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the bits differ";
}

void expectSameCamera(const Camera& actual, const Camera& expected) {
    EXPECT_TRUE(sameBits(actual.position, expected.position)) << "position";
    EXPECT_TRUE(sameBits(actual.right, expected.right)) << "right";
    EXPECT_TRUE(sameBits(actual.up, expected.up)) << "up";
    EXPECT_TRUE(sameBits(actual.forward, expected.forward)) << "forward";
    EXPECT_TRUE(sameBits(actual.viewPlane, expected.viewPlane)) << "view plane";
    EXPECT_TRUE(sameBits(actual.planeCorner, expected.planeCorner)) << "plane corner";
    EXPECT_TRUE(sameBits(actual.planeMatrix, expected.planeMatrix))
        << "the plane's spans were not recomputed";
}

void expectSameFlight(const FlyCamera& actual, const FlyCamera& expected) {
    expectSameCamera(actual, expected);
    EXPECT_TRUE(sameBits(actual.velocity, expected.velocity)) << "velocity";
    EXPECT_TRUE(sameBits(actual.angles, expected.angles)) << "angles";
}

// The frame the shared pixel loop renders for this camera and window size.
std::vector<std::uint32_t> referenceFrame(const Scene& scene, int mode, int width, int height) {
    FlyCamera camera = startCamera();
    camera.setViewPlane(fitViewPlane(kBasePlane, mode, width, height));
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height, 0xDEADBEEFu);
    traceFrame(scene, camera, 1.0f / static_cast<float>(width), 1.0f / static_cast<float>(height),
               pixels.data(), width, height);
    return pixels;
}

class TraceViewTest : public test::HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        resetClock();
        demo().scene.showCost = false;
    }
    void TearDown() override {
        demo().scene.showCost = false;
        HostTest::TearDown();
    }

    // Resizes the client area as the user would and lets the window procedure deliver it.
    void resize(HWND window, int width, int height) {
        platform::headless::resize(window, width, height);
        pump();
    }
    void advanceClock(DWORD milliseconds) {
        platform::headless::advanceMilliseconds(milliseconds);
    }
};

TEST_F(TraceViewTest, ResizeFitsTheViewPlaneToTheWindowInEachMode) {
    struct Case {
        const char* what;
        int mode;
        int width, height;
        Vec3 plane;
    } cases[] = {
        {"expand, wider than the base", Expand, 240, 200, {0.06f, 0.05f, 0.066f}},
        {"crop, wider than the base", Crop, 240, 200, {0.05f, 0.05f / 1.2f, 0.066f}},
        {"stretch keeps the base", Stretch, 240, 200, kBasePlane},
        {"expand, taller than the base", Expand, 200, 240, {0.05f, 0.06f, 0.066f}},
        {"crop, taller than the base", Crop, 200, 240, {0.05f / 1.2f, 0.05f, 0.066f}},
        {"square window, any mode", Crop, 300, 300, kBasePlane},
        {"an unknown mode expands", 5, 240, 200, {0.06f, 0.05f, 0.066f}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        TraceView view(&demo().scene, startCamera(), k.mode);
        HWND window = test::openWindow(&view);
        ASSERT_NE(window, nullptr);
        // A minimised window first: every size must start again from the base plane, so the
        // infinite plane of a zero size must not carry over.
        resize(window, 0, 0);
        resize(window, k.width, k.height);

        EXPECT_FLOAT_EQ(view.camera.viewPlane.x, k.plane.x);
        EXPECT_FLOAT_EQ(view.camera.viewPlane.y, k.plane.y);
        EXPECT_EQ(view.camera.viewPlane.z, k.plane.z) << "the distance never changes";
        EXPECT_EQ(view.stepX, 1.0f / static_cast<float>(k.width));
        EXPECT_EQ(view.stepY, 1.0f / static_cast<float>(k.height));
        EXPECT_EQ(view.baseViewPlane, kBasePlane);

        // The plane's corner and spans follow the new plane, and nothing else moved.
        FlyCamera expected = startCamera();
        expected.setViewPlane(view.camera.viewPlane);
        expectSameCamera(view.camera, expected);
    }
}

TEST_F(TraceViewTest, TheFirstSizeComesWithTheWindow) {
    TraceView view(&demo().scene, startCamera(), Expand);
    ASSERT_NE(test::openWindow(&view), nullptr);
    // No pump: creating the window delivers the first size, before any frame can run.
    ASSERT_EQ(view.clientSize()->width, kFirstWidth);
    ASSERT_EQ(view.clientSize()->height, kFirstHeight);
    EXPECT_EQ(view.stepX, 1.0f / kFirstWidth);
    EXPECT_EQ(view.stepY, 1.0f / kFirstHeight);
    EXPECT_EQ(view.camera.viewPlane, fitViewPlane(kBasePlane, Expand, kFirstWidth, kFirstHeight));
}

// Pixels in [begin, end) that differ between two frames of the same size.
int differingPixels(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b,
                    std::size_t begin, std::size_t end) {
    int count = 0;
    for (std::size_t i = begin; i < end; ++i) count += a[i] != b[i];
    return count;
}

TEST_F(TraceViewTest, KeysToggleTheCostViewAndTheOverlayOnKeyDownOnly) {
    // Through the window, as the user presses them: B flips showCost, T flips the overlay, on
    // every key-down (auto-repeats too) and never on a key-up.
    struct Step {
        int key;
        KeyAction action;
        bool showCost;  // after the step
        bool overlay;
    } steps[] = {
        {'B', KeyAction::Press, true, false},    {'B', KeyAction::Repeat, false, false},
        {'B', KeyAction::Repeat, true, false},   {'B', KeyAction::Release, true, false},
        {'T', KeyAction::Press, true, true},     {'T', KeyAction::Release, true, true},
        {'T', KeyAction::Repeat, true, false},   {'W', KeyAction::Press, true, false},
        {'W', KeyAction::Release, true, false},  {'b', KeyAction::Press, true, false},
        {'t', KeyAction::Press, true, false},    {'B', KeyAction::Press, false, false},
    };
    ASSERT_GT(platform::textLineHeight(), 0) << "the overlay font is missing";
    TraceView view(&demo().scene, startCamera(), Expand);
    HWND window = test::openWindow(&view);
    ASSERT_NE(window, nullptr);
    const auto& shown = platform::headless::lastPresentation();
    // Three lines of overlay text, the last one's glyph box reaching a little below its line;
    // everything below that is the plain rendering.
    const std::size_t overlayEnd =
        static_cast<std::size_t>(4 * platform::textLineHeight()) * kFirstWidth;

    int step = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << "step " << step++ << ": key " << s.key);
        platform::headless::key(window, s.key, s.action);
        pump();
        platform::headless::setKeyHeld(s.key, false);  // W must not fly the camera away
        EXPECT_EQ(demo().scene.showCost, s.showCost);

        view.frame();
        const std::vector<std::uint32_t> plain =
            referenceFrame(demo().scene, Expand, kFirstWidth, kFirstHeight);
        ASSERT_EQ(shown.pixels.size(), plain.size());
        EXPECT_EQ(differingPixels(shown.pixels, plain, overlayEnd, plain.size()), 0)
            << "the overlay only covers the top-left corner";
        const int overlayPixels = differingPixels(shown.pixels, plain, 0, overlayEnd);
        if (s.overlay) {
            EXPECT_GT(overlayPixels, 0) << "the overlay is not drawn";
        } else {
            EXPECT_EQ(overlayPixels, 0) << "the overlay is drawn while it is off";
        }
    }
}

TEST_F(TraceViewTest, OnKeyReportsWhatItHandled) {
    struct Case {
        int key;
        bool down;
        bool handled;
        bool flipsCost;
    } cases[] = {
        {'B', true, true, true},  {'B', false, false, false}, {'T', true, true, false},
        {'T', false, false, false}, {'A', true, false, false}, {VK_SPACE, true, false, false},
        {'b', true, false, false}, {0, true, false, false},
    };
    TraceView view(&demo().scene, startCamera(), Expand);  // no window: keys need none
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "key " << k.key << (k.down ? " down" : " up"));
        const bool before = demo().scene.showCost;
        EXPECT_EQ(view.onKey(k.key, k.down), k.handled);
        EXPECT_EQ(demo().scene.showCost, before != k.flipsCost);
    }
}

TEST_F(TraceViewTest, StatsTextNamesTheTreeAndTheFramebuffer) {
    Scene scene(1.0f, false);
    scene.leafCount = 57;
    scene.elementCount = 120;
    scene.averageDepth = 5.5f;
    TraceView view(&scene, startCamera(), Expand);

    // Guard bytes after the 52 the overlay provides: no text may spill into them.
    struct Buffer {
        char text[FpsView::kOverlayBytes];
        char guard[64];
    } buffer;
    auto stats = [&] {
        std::memset(&buffer, '#', sizeof buffer);
        view.statsText(buffer.text);
        EXPECT_EQ(std::string(buffer.guard, sizeof buffer.guard), std::string(64, '#'))
            << "statsText wrote past the overlay buffer";
        return std::string(buffer.text, strnlen(buffer.text, sizeof buffer.text));
    };

    EXPECT_EQ(stats(), "57n/120e/5.50d\n0*0") << "without a window the size is 0 by 0";

    HWND window = test::openWindow(&view);
    ASSERT_NE(window, nullptr);
    resize(window, 232, 173);
    EXPECT_EQ(stats(), "57n/120e/5.50d\n232*173");

    struct Case {
        int leaves, elements;
        float depth;
        int width, height;
        const char* text;
    } cases[] = {
        {1, 1, 0.0f, 1, 1, "1n/1e/0.00d\n1*1"},
        {0, 0, 0.125f, 0, 0, "0n/0e/0.12d\n0*0"},  // an exact half rounds to even
        {9999, 99999, 12.345f, 1920, 1200, "9999n/99999e/12.35d\n1920*1200"},
        // Far too long. (65535 rows would make the headless screen 16 GiB.)
        {2147483647, -2147483647 - 1, 3.0e38f, 65535, 1, nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.leaves << " leaves, " << k.width << "x" << k.height);
        scene.leafCount = k.leaves;
        scene.elementCount = k.elements;
        scene.averageDepth = k.depth;
        resize(window, k.width, k.height);
        const std::string text = stats();
        if (k.text != nullptr) {
            EXPECT_EQ(text, k.text);
        } else {
            EXPECT_LT(text.size(), FpsView::kOverlayBytes) << "the text lost its zero";
            EXPECT_EQ(text.rfind("2147483647n/-2147483648e/", 0), 0u) << text;
        }
    }
}

TEST_F(TraceViewTest, HeldKeysFlyTheCameraByTheTimeSinceTheLastFrame) {
    struct Case {
        const char* what;
        std::vector<int> held;
        Vec3 move;
        Vec3 turn;
    } cases[] = {
        {"nothing held", {}, {0, 0, 0}, {0, 0, 0}},
        {"D moves right", {'D'}, {1, 0, 0}, {0, 0, 0}},
        {"A moves left", {'A'}, {-1, 0, 0}, {0, 0, 0}},
        {"space moves up", {VK_SPACE}, {0, 1, 0}, {0, 0, 0}},
        {"Shift moves down", {VK_SHIFT}, {0, -1, 0}, {0, 0, 0}},
        {"W moves forward", {'W'}, {0, 0, 1}, {0, 0, 0}},
        {"S moves back", {'S'}, {0, 0, -1}, {0, 0, 0}},
        {"W and S cancel", {'W', 'S'}, {0, 0, 0}, {0, 0, 0}},
        {"up arrow pitches", {VK_UP}, {0, 0, 0}, {1, 0, 0}},
        {"down arrow pitches back", {VK_DOWN}, {0, 0, 0}, {-1, 0, 0}},
        {"right arrow yaws", {VK_RIGHT}, {0, 0, 0}, {0, 1, 0}},
        {"left arrow yaws back", {VK_LEFT}, {0, 0, 0}, {0, -1, 0}},
        {"Q rolls", {'Q'}, {0, 0, 0}, {0, 0, 1}},
        {"E rolls back", {'E'}, {0, 0, 0}, {0, 0, -1}},
        {"every key at once", {'D', 'A', VK_SPACE, VK_SHIFT, 'W', 'S', VK_UP, VK_DOWN, VK_RIGHT,
                               VK_LEFT, 'Q', 'E'}, {0, 0, 0}, {0, 0, 0}},
        {"lower-case letters are not keys", {'w', 'd', 'q'}, {0, 0, 0}, {0, 0, 0}},
        {"several axes", {'D', VK_SPACE, 'W', VK_UP, VK_LEFT, 'E'}, {1, 1, 1}, {1, -1, -1}},
    };
    // Sent to a minimised window: the camera flies whether or not there is anything to draw.
    for (bool minimised : {false, true}) {
        for (const Case& k : cases) {
            SCOPED_TRACE(testing::Message() << k.what << (minimised ? ", minimised" : ""));
            ASSERT_TRUE(platform::useHeadlessDisplay());
            resetClock();
            TraceView view(&demo().scene, startCamera(), Expand);
            HWND window = test::openWindow(&view);
            ASSERT_NE(window, nullptr);
            if (minimised) resize(window, 0, 0);
            for (int key : k.held) platform::headless::setKeyHeld(key, true);

            // Two frames, so the second starts from a camera that is already moving.
            for (DWORD milliseconds : {250u, 40u}) {
                advanceClock(milliseconds);
                FlyCamera expected(view.camera);
                const double previous = view.lastFrameTime;
                view.frame();
                EXPECT_EQ(view.lastFrameTime, currentTime);
                expected.moveInput = k.move;
                expected.turnInput = k.turn;
                expected.update(static_cast<float>(currentTime - previous));
                expectSameFlight(view.camera, expected);
            }
            EXPECT_EQ(view.camera.moveInput, k.move);
            EXPECT_EQ(view.camera.turnInput, k.turn);
            const int presented = platform::headless::lastPresentation().count;

            // Within the same clock tick dt is 0: nothing moves or turns, whatever is held.
            FlyCamera before(view.camera);
            view.frame();
            expectSameFlight(view.camera, before);
            EXPECT_EQ(platform::headless::lastPresentation().count, presented + (minimised ? 0 : 1))
                << "a minimised window has nothing to present";
        }
    }
}

TEST_F(TraceViewTest, AMinimisedWindowStillCountsItsFrames) {
    TraceView view(&demo().scene, startCamera(), Expand);
    HWND window = test::openWindow(&view);
    ASSERT_NE(window, nullptr);
    resize(window, 0, 0);
    const int presented = platform::headless::lastPresentation().count;

    // Frames at 1.5 s (minimised) and 3.0 s (restored): the rate at 3.0 s counts both.
    advanceClock(1500);
    view.frame();
    EXPECT_EQ(view.clientPixels(), nullptr);
    EXPECT_EQ(platform::headless::lastPresentation().count, presented) << "nothing to present";
    resize(window, 100, 50);
    advanceClock(1500);
    view.frame();

    char overlay[FpsView::kOverlayBytes];
    view.composeOverlay(overlay);
    const std::string text = overlay;
    EXPECT_EQ(text.substr(text.find('\n', text.find('\n') + 1)), "\n0.667 fps") << text;
}

TEST_F(TraceViewTest, TheFrameIsTheSharedPixelLoopsRendering) {
    // Whatever the window's shape and mode, the view renders exactly what the pixel loop
    // renders for the same camera and steps, into every pixel of the framebuffer, and
    // presents it.
    struct Case {
        int mode;
        int width, height;
        bool showCost;
    } cases[] = {
        {Expand, kFirstWidth, kFirstHeight, false},
        {Expand, kFirstWidth, kFirstHeight, true},
        {Crop, 97, 89, false},
        {Stretch, 64, 128, false},
        {Crop, 33, 200, true},
        {Expand, 1, 1, false},  // one ray through the plane's top-left corner
        {Expand, 1, 57, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << k.mode << ", " << k.width << "x"
                                        << k.height << (k.showCost ? ", cost view" : ""));
        demo().scene.showCost = k.showCost;
        TraceView view(&demo().scene, startCamera(), k.mode);
        HWND window = test::openWindow(&view);
        ASSERT_NE(window, nullptr);
        if (k.width != kFirstWidth || k.height != kFirstHeight) resize(window, k.width, k.height);
        view.frame();

        const std::vector<std::uint32_t> expected =
            referenceFrame(demo().scene, k.mode, k.width, k.height);
        const auto& shown = platform::headless::lastPresentation();
        ASSERT_EQ(shown.window, window);
        ASSERT_EQ(shown.width, k.width);
        ASSERT_EQ(shown.height, k.height);
        EXPECT_EQ(shown.pixels, expected) << "the presented frame differs from the pixel loop's";
        const std::uint32_t* framebuffer = view.clientPixels();
        ASSERT_NE(framebuffer, nullptr);
        EXPECT_EQ(std::vector<std::uint32_t>(framebuffer, framebuffer + expected.size()), expected);
    }
    // The cost view must change the picture, or the cases above prove nothing about it.
    demo().scene.showCost = true;
    const std::vector<std::uint32_t> costs = referenceFrame(demo().scene, Expand, 40, 30);
    demo().scene.showCost = false;
    EXPECT_NE(costs, referenceFrame(demo().scene, Expand, 40, 30));
}

}  // namespace
}  // namespace vrel
