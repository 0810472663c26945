// The frame-rate view: the rate over an interval, the T toggle and the bounded overlay text.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/clock.h"
#include "host/fps_view.h"
#include "host_fixture.h"
#include "platform/display.h"
#include "platform/win_api.h"

namespace vrel::test {
namespace {

namespace headless = platform::headless;

// Writes `stats` (bounded as the subclass contract asks) and exposes the counters.
class StatsView : public FpsView {
public:
    explicit StatsView(double interval = 3.0) : FpsView(interval) {}
    void statsText(char* buffer) override {
        std::snprintf(buffer, kOverlayBytes, "%s", stats.c_str());
    }
    std::string overlay() {
        char buffer[kOverlayBytes];
        composeOverlay(buffer);
        return buffer;
    }
    using FpsView::fps;
    using FpsView::frameCount;
    using FpsView::lastUpdate;
    using FpsView::showOverlay;
    std::string stats = "57n/120e/5.50d\n232*173";
};

class FpsTest : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        resetClock();
        headless::setMilliseconds(5000);
        updateClock();  // the clock's origin, as the trace view's constructor makes it
    }
    static void frameAt(FpsView& view, DWORD millisecondsSinceOrigin) {
        headless::setMilliseconds(5000 + millisecondsSinceOrigin);
        updateClock();
        view.frame();
    }
};

TEST_F(FpsTest, TheRateIsTheFramesOfTheIntervalOverItsLength) {
    StatsView view(3.0);
    for (DWORD t = 100; t < 3000; t += 100) {
        frameAt(view, t);
        ASSERT_EQ(view.fps, 0.0f) << "no update before the interval has passed, t=" << t;
    }
    EXPECT_EQ(view.frameCount, 29);
    frameAt(view, 3000);  // elapsed exactly equals the interval: the update happens
    EXPECT_EQ(view.fps, 10.0f);
    EXPECT_EQ(view.frameCount, 0);
    EXPECT_EQ(view.lastUpdate, 3.0);

    // The next interval runs from 3.0: 4 frames closing at 7.0 give 1 fps.
    for (DWORD t : {4000u, 5000u, 6000u, 7000u}) frameAt(view, t);
    EXPECT_EQ(view.fps, 1.0f);
}

TEST_F(FpsTest, TOnKeyDownFlipsTheOverlayAndEverythingElseIsPassedOn) {
    struct Case {
        int key;
        bool down;
        bool handled;
        bool overlayAfter;
    };
    const Case cases[] = {
        {'T', false, false, false},  // key-up: passed on, nothing changes
        {'T', true, true, true},
        {'T', true, true, false},    // an auto-repeat flips it again
        {'B', true, false, false},
        {'t', true, false, false},   // virtual keys of letters are upper case
    };
    StatsView view;
    for (const Case& c : cases) {
        EXPECT_EQ(view.onKey(c.key, c.down), c.handled) << c.key << " " << c.down;
        EXPECT_EQ(view.showOverlay, c.overlayAfter) << c.key << " " << c.down;
    }
}

TEST_F(FpsTest, AutoRepeatedTMessagesReachTheViewThroughTheWindow) {
    StatsView view;
    HWND window = openWindow(&view);
    headless::key(window, 'T', headless::KeyAction::Press);
    headless::key(window, 'T', headless::KeyAction::Repeat);
    headless::key(window, 'T', headless::KeyAction::Repeat);
    headless::key(window, 'T', headless::KeyAction::Release);
    pump();
    EXPECT_TRUE(view.showOverlay) << "three key-downs";
    view.closeWindow();
    pump();
}

TEST_F(FpsTest, TheOverlayIsTheStatsThenTheRateLine) {
    StatsView view;
    EXPECT_EQ(view.overlay(), "57n/120e/5.50d\n232*173\n0.000 fps");
    view.fps = 24.35f;
    EXPECT_EQ(view.overlay(), "57n/120e/5.50d\n232*173\n24.350 fps");
}

TEST_F(FpsTest, TheOverlayNeverOutgrowsItsBuffer) {
    struct Case {
        std::string stats;
        float fps;
    };
    const Case cases[] = {
        {std::string(60, 'x'), 0.0f},                    // stats alone overflow
        {std::string(45, 'x'), 12345.678f},              // the rate line does not fit
        {"9999n/99999e/99.99d\n65535*65535", 3.4e38f},  // the largest sizes, an absurd rate
    };
    StatsView view;
    for (const Case& c : cases) {
        view.stats = c.stats;
        view.fps = c.fps;
        const std::string overlay = view.overlay();
        EXPECT_LE(overlay.size(), FpsView::kOverlayBytes - 1);
        EXPECT_EQ(overlay.compare(0, std::min(c.stats.size(), overlay.size()), c.stats, 0,
                                  std::min(c.stats.size(), overlay.size())),
                  0)
            << "the statistics come first";
    }
}

// Stats written without any bound or terminator must not make the rate line overrun.
class UnterminatedView : public FpsView {
public:
    UnterminatedView() : FpsView(3.0) {}
    void statsText(char* buffer) override { std::memset(buffer, 'y', kOverlayBytes); }
};

TEST_F(FpsTest, AStatsTextWithoutItsZeroIsCutAtTheBuffersEnd) {
    UnterminatedView view;
    char buffer[FpsView::kOverlayBytes];
    view.composeOverlay(buffer);
    EXPECT_EQ(std::strlen(buffer), FpsView::kOverlayBytes - 1);
}

TEST_F(FpsTest, TheOverlayIsDrawnOnlyWhenSwitchedOnAndFramesCountEitherWay) {
    StatsView view;
    openWindow(&view);
    frameAt(view, 100);
    EXPECT_EQ(view.clientPixels()[0], 0u) << "overlay off: the framebuffer is untouched";
    const int presented = headless::lastPresentation().count;

    view.onKey('T', true);
    frameAt(view, 200);
    EXPECT_EQ(view.clientPixels()[0], 0x00FFFFFFu) << "text on white at the top-left corner";
    EXPECT_EQ(headless::lastPresentation().count, presented + 1);
    EXPECT_EQ(headless::lastPresentation().pixels[0], 0x00FFFFFFu) << "presented after drawing";
    EXPECT_EQ(view.frameCount, 2);
    view.closeWindow();
    pump();

    frameAt(view, 300);  // without a window the frame still counts
    EXPECT_EQ(view.frameCount, 3);
}

}  // namespace
}  // namespace vrel::test
