// The SDL display: no window without a visible display, and a working window when SDL's
// invisible driver is explicitly allowed.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "platform/display.h"
#include "platform/win_api.h"
#include "test_window.h"

namespace vrel::test {
namespace {

// Points SDL at one video driver (and X11 at a display that does not exist) for one test.
class SdlDisplay : public ::testing::Test {
protected:
    void SetUp() override { received().clear(); }
    void TearDown() override {
        ASSERT_TRUE(platform::useHeadlessDisplay()) << "a window was left open";
        unsetenv("SDL_VIDEODRIVER");
    }
    static void useDriver(const char* driver) { setenv("SDL_VIDEODRIVER", driver, 1); }
};

TEST_F(SdlDisplay, WithoutADisplayCreationFailsWithAOneLineReason) {
    useDriver("x11");
    setenv("DISPLAY", ":4711", 1);  // nothing listens there
    ASSERT_TRUE(platform::useSdlDisplay());
    EXPECT_EQ(openRecordingWindow(), nullptr);
    EXPECT_TRUE(received().empty());
    const std::string reason = platform::displayFailureReason();
    EXPECT_EQ(reason.rfind("no display", 0), 0u) << reason;
    EXPECT_EQ(reason.find('\n'), std::string::npos);
}

TEST_F(SdlDisplay, AnInvisibleDriverCountsAsNoDisplayUnlessAllowed) {
    useDriver("offscreen");
    ASSERT_TRUE(platform::useSdlDisplay());
    EXPECT_EQ(openRecordingWindow(), nullptr);
    EXPECT_NE(std::string(platform::displayFailureReason()).find("offscreen"), std::string::npos);

    ASSERT_TRUE(platform::useSdlDisplay(/*allowInvisibleDriver=*/true));
    HWND window = openRecordingWindow();
    ASSERT_NE(window, nullptr) << platform::displayFailureReason();
    ASSERT_EQ(received().size(), 2u);
    EXPECT_EQ(received()[1].message, WM_SIZE);
    EXPECT_EQ(received()[1].lParam, static_cast<LPARAM>(224 | (161 << 16)));

    // Show, paint, present a bitmap and drain the queue like the program does.
    ShowWindow(window, SW_SHOW);
    UpdateWindow(window);
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), 224, -161, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, nullptr, nullptr, 0);
    HDC memory = CreateCompatibleDC(nullptr);
    HGDIOBJ stock = SelectObject(memory, bitmap);
    HDC dc = GetDC(window);
    EXPECT_TRUE(BitBlt(dc, 0, 0, 224, 161, memory, 0, 0, SRCCOPY));
    ReleaseDC(window, dc);
    SelectObject(memory, stock);
    DeleteObject(bitmap);
    DeleteDC(memory);
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
    EXPECT_EQ(GetAsyncKeyState('A') & 0x8000, 0);

    EXPECT_TRUE(DestroyWindow(window));
    EXPECT_EQ(received().back().message, WM_DESTROY);
}

TEST(SdlTimer, IsAMillisecondCountThatAdvances) {
    ASSERT_TRUE(platform::useSdlDisplay());
    // The thread can lose the processor between two reads, and the count then moves on by
    // more than one while it waits; so the smallest of a few steps is taken. A count in
    // milliseconds shows a step of exactly one, a coarser one never does.
    DWORD smallest = ~DWORD{0};
    for (int attempt = 0; attempt < 20 && smallest != 1; ++attempt) {
        const DWORD first = timeGetTime();
        DWORD later = first;
        for (int i = 0; i < 100000000 && later == first; ++i) later = timeGetTime();
        EXPECT_NE(later, first) << "the count does not advance";
        if (later == first) break;
        smallest = std::min(smallest, static_cast<DWORD>(later - first));
    }
    EXPECT_EQ(smallest, 1u) << "steps of one millisecond";
    ASSERT_TRUE(platform::useHeadlessDisplay());
}

}  // namespace
}  // namespace vrel::test
