// Storms through the headless display: what a user (or a misbehaving window system) can throw
// at the running demo. Thousands of resizes, degenerate and impossible sizes among them,
// minimising, failed framebuffers, key auto-repeat and mouse floods, and a close in the middle.
// The demo must keep every framebuffer whole, keep presenting frames whenever it has one, never
// draw outside the framebuffer (the sanitizer build checks every write) and end with exit code 0.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "reliability_support.h"

namespace vrel::reliability {
namespace {

struct SizeCase {
    int width, height;
    bool deliverDirectly;  // through the window procedure: the headless screen would be this big
    bool bitmap;           // can a bitmap of this size exist (at most 1 GiB of pixels)?
    const char* what;
};

// The sizes a storm cycles through. The ones the bitmap cannot have go straight to the window
// procedure as WM_SIZE (the largest value its 16-bit halves carry); the display would keep a
// screen that large.
const SizeCase kSizes[] = {
    {0, 0, false, false, "minimised"},
    {1, 1, false, true, "one pixel"},
    {65535, 1, false, true, "widest"},
    {1, 65535, false, true, "tallest"},
    {0, 480, false, false, "zero width"},
    {640, 0, false, false, "zero height"},
    {3, 2, false, true, "tiny"},
    {65535, 65535, true, false, "largest message, 16 GiB of pixels"},
    {16385, 16384, true, false, "just over 1 GiB"},
    {65535, 4097, true, false, "wide, just over 1 GiB"},
    {31, 17, false, true, "odd"},
};

// Small enough to render in a few milliseconds under the sanitizers.
bool renderable(int width, int height) { return static_cast<long long>(width) * height <= 64 * 64; }

void deliverSize(HWND window, const SizeCase& size) {
    if (size.deliverDirectly) {
        windowProc(window, WM_SIZE, SIZE_RESTORED,
                   static_cast<LPARAM>(static_cast<std::uint32_t>(size.height) << 16 |
                                       static_cast<std::uint32_t>(size.width)));
    } else {
        headless::resize(window, size.width, size.height);
        pumpMessages();
    }
}

class Storm : public DemoTest {};

// Every resize leaves a whole framebuffer or none; every frame with one is presented at the
// bitmap's size; failed bitmaps (injected) and impossible ones leave none, never half of one.
TEST_F(Storm, ThousandsOfResizesKeepTheFramebufferWholeAndFramesComing) {
    DemoView view(&demo().scene);
    HWND window = test::openWindow(&view);
    ASSERT_NE(window, nullptr);
    view.onKey('T', true);  // the overlay is drawn into every framebuffer, however small

    std::mt19937 rng(7);
    std::uniform_int_distribution<int> small(0, 48);
    int framesRendered = 0;
    int framesWithoutBitmap = 0;
    constexpr int kResizes = 3000;
    for (int i = 0; i < kResizes; ++i) {
        SizeCase size;
        if (i % 3 == 0) {
            size = kSizes[(i / 3) % (sizeof kSizes / sizeof kSizes[0])];
        } else {
            const int w = small(rng), h = small(rng);
            size = {w, h, false, w > 0 && h > 0, "random small"};
        }
        // Every seventh resize finds no memory for the bitmap.
        const bool failBitmap = i % 7 == 3 && size.bitmap;
        if (failBitmap) platform::failNext(platform::FailingCall::CreateDIBSection);
        SCOPED_TRACE(testing::Message() << "resize #" << i << " to " << size.width << "x" << size.height
                                        << " (" << size.what << (failBitmap ? ", bitmap refused)" : ")"));
        deliverSize(window, size);

        const WindowRecord* record = findByClient(&view);
        ASSERT_NE(record, nullptr);
        ASSERT_EQ(record->size.width, size.width);
        ASSERT_EQ(record->size.height, size.height);
        ASSERT_EQ(record->framebuffer.bitmap != nullptr, size.bitmap && !failBitmap);
        expectWholeFramebuffer(view, "after the resize");
        if (HasFailure()) return;

        // A frame every few resizes, at the sizes that render quickly.
        if (i % 4 == 0 && renderable(size.width, size.height)) {
            const int presentedBefore = headless::lastPresentation().count;
            headless::advanceMilliseconds(16);
            view.frame();
            ++framesRendered;
            if (record->framebuffer.bitmap != nullptr) {
                ASSERT_EQ(headless::lastPresentation().count, presentedBefore + 1) << "a frame with a framebuffer is shown";
                // The guard: what was shown has exactly the bitmap's size.
                ASSERT_EQ(headless::lastPresentation().width, record->framebuffer.bitmapInfo.bmiHeader.biWidth);
                ASSERT_EQ(headless::lastPresentation().height, -record->framebuffer.bitmapInfo.bmiHeader.biHeight);
            } else {
                ASSERT_EQ(headless::lastPresentation().count, presentedBefore) << "nothing to show without a framebuffer";
                ++framesWithoutBitmap;
            }
        }
    }
    EXPECT_GT(framesRendered, 500);
    EXPECT_GT(framesWithoutBitmap, 0);
    view.closeWindow();
    EXPECT_FALSE(view.hasWindow());
}

// The most extreme shapes a window can take, rendered with the overlay on: one row of 65535
// pixels, one column of 65535. Each frame is shown whole at the bitmap's size, the overlay
// clipped to the one row or column.
TEST_F(Storm, TheWidestAndTallestWindowsRenderWhole) {
    DemoView view(&demo().scene);
    HWND window = test::openWindow(&view);
    ASSERT_NE(window, nullptr);
    view.onKey('T', true);
    const SizeCase extremes[] = {kSizes[2], kSizes[3]};
    for (const SizeCase& size : extremes) {
        SCOPED_TRACE(size.what);
        headless::resize(window, size.width, size.height);
        int shown = 0;
        ASSERT_FALSE(loopOnce(view, &shown));
        expectWholeFramebuffer(view, "rendered");
        ASSERT_EQ(shown, 1);
        EXPECT_EQ(headless::lastPresentation().width, size.width);
        EXPECT_EQ(headless::lastPresentation().height, size.height);
        const std::vector<std::uint32_t>& screen = headless::lastPresentation().pixels;
        ASSERT_EQ(screen.size(), static_cast<std::size_t>(size.width) * size.height);
        EXPECT_EQ(screen[0], 0x00FFFFFFu) << "the overlay's white background, clipped to the window";
    }
    view.closeWindow();
}

// Minimise and restore, over and over, with frames in between: the minimised window keeps
// counting frames and shows nothing; the restored one shows the scene again at once.
TEST_F(Storm, MinimiseAndRestore) {
    DemoView view(&demo().scene);
    HWND window = test::openWindow(&view);
    ASSERT_NE(window, nullptr);
    for (int i = 0; i < 200; ++i) {
        SCOPED_TRACE(testing::Message() << "cycle " << i);
        headless::resize(window, 0, 0);
        int shown = -1;
        ASSERT_FALSE(loopOnce(view, &shown));
        expectWholeFramebuffer(view, "minimised");
        ASSERT_EQ(shown, 0);
        const int counted = view.frameCount;
        ASSERT_FALSE(loopOnce(view, &shown));
        ASSERT_EQ(shown, 0);
        ASSERT_EQ(view.frameCount, counted + 1) << "a minimised window still counts its frames";

        headless::resize(window, 24 + i % 5, 16 + i % 3);
        ASSERT_FALSE(loopOnce(view, &shown));
        expectWholeFramebuffer(view, "restored");
        ASSERT_EQ(shown, 1);
        ASSERT_EQ(headless::lastPresentation().width, 24 + i % 5);
        const std::vector<std::uint32_t>& screen = headless::lastPresentation().pixels;
        ASSERT_TRUE(std::any_of(screen.begin(), screen.end(), [](std::uint32_t p) { return p != 0; }))
            << "the restored window shows the scene";
    }
    view.closeWindow();
}

// Auto-repeat floods of B and T (each repeat toggles), mouse floods with positions outside the
// window and every button, all interleaved with resizes and frames, then a close in the middle
// of queued input: the loop ends with exit code 0, everything after the close is dropped, and
// nothing is left behind.
TEST_F(Storm, InputFloodsThenACloseInTheMiddleEndWithExitCodeZero) {
    DemoView view(&demo().scene);
    HWND window = test::openWindow(&view);
    ASSERT_NE(window, nullptr);
    headless::resize(window, 40, 30);

    std::mt19937 rng(11);
    int costToggles = 0, overlayToggles = 0;
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        const int repeatsB = static_cast<int>(rng() % 40), repeatsT = static_cast<int>(rng() % 40);
        headless::key(window, 'B', headless::KeyAction::Press);
        for (int k = 0; k < repeatsB; ++k) headless::key(window, 'B', headless::KeyAction::Repeat);
        headless::key(window, 'B', headless::KeyAction::Release);
        headless::key(window, 'T', headless::KeyAction::Press);
        for (int k = 0; k < repeatsT; ++k) headless::key(window, 'T', headless::KeyAction::Repeat);
        headless::key(window, 'T', headless::KeyAction::Release);
        costToggles += 1 + repeatsB;
        overlayToggles += 1 + repeatsT;
        for (int k = 0; k < 100; ++k) {
            // Anywhere, including left of and above the window and beyond 16 bits.
            headless::moveMouse(window, static_cast<int>(rng() % 200000) - 100000, static_cast<int>(rng() % 200000) - 100000);
            headless::mouseButton(window, static_cast<int>(rng() % 3), (rng() & 1) != 0, 1 + static_cast<int>(rng() % 3));
        }
        if (round % 5 == 0) headless::resize(window, 8 + round % 50, 6 + round % 40);
        headless::advanceMilliseconds(16);
        int shown = 0;
        ASSERT_FALSE(loopOnce(view, &shown));
        expectWholeFramebuffer(view, "after a flood");
        ASSERT_EQ(demo().scene.showCost, costToggles % 2 == 1) << "every B key-down toggles the cost view";
        ASSERT_EQ(view.showOverlay, overlayToggles % 2 == 1) << "every T key-down toggles the overlay";
        ASSERT_EQ(shown, 1);
    }

    // Input queued before and after the close: the close wins; the rest goes nowhere.
    for (int k = 0; k < 50; ++k) headless::key(window, 'B', headless::KeyAction::Repeat);
    headless::resize(window, 65535, 1);
    headless::requestClose(window);
    for (int k = 0; k < 50; ++k) {
        headless::key(window, 'T', headless::KeyAction::Repeat);
        headless::moveMouse(window, k, k);
    }
    headless::resize(window, 1, 65535);
    exitCode = -12345;
    int turns = 0;
    while (!loopOnce(view)) ASSERT_LT(++turns, 3) << "the quit message did not come";
    EXPECT_EQ(exitCode, 0);
    EXPECT_FALSE(view.hasWindow());
    EXPECT_EQ(view.clientPixels(), nullptr);
    // A frame after the window is gone (the loop's last one, were it to run) does nothing.
    const int presented = headless::lastPresentation().count;
    view.frame();
    EXPECT_EQ(headless::lastPresentation().count, presented);
}

// A user resize to 65535 x 65535 (the largest a WM_SIZE carries, and one the framebuffer itself
// refuses) must not make the test display take 16 GiB for a screen nothing can be shown on.
// A child process with its address space capped at 4 GiB resizes that far and must survive.
// (Not under the sanitizers, which reserve far more address space than the cap for themselves.)
TEST_F(Storm, TheLargestUserResizeDoesNotTakeSixteenGibibytesInTheDisplay) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address-space cap cannot work under AddressSanitizer";
#endif
    test::RecordingClient client;
    HWND window = test::openWindow(&client);
    ASSERT_NE(window, nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const rlimit cap{4ull << 30, 4ull << 30};
        setrlimit(RLIMIT_AS, &cap);
        try {
            headless::resize(window, 65535, 65535);
        } catch (...) {
            _exit(1);
        }
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "resizing the headless window to 65535 x 65535 ran out of a 4 GiB address space";
    client.closeWindow();
}

}  // namespace
}  // namespace vrel::reliability
