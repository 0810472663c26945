#pragma once

// Host tests run on the headless display with the program's window class and a client that
// records what the window procedure tells it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/window_client.h"
#include "platform/display.h"
#include "platform/win_api.h"

namespace vrel::test {

// One line per notification, for example "resize 224x161 pixels" or "button 0 down".
class RecordingClient : public WindowClient {
public:
    void onMouseMove(Point* position) override {
        log.push_back("move " + std::to_string(position->x) + "," + std::to_string(position->y));
    }
    void onMouseButton(int button, bool down, bool doubleClick) override {
        log.push_back("button " + std::to_string(button) + (down ? " down" : " up") +
                      (doubleClick ? " double" : ""));
    }
    bool onKey(int virtualKey, bool down) override {
        log.push_back("key " + std::to_string(virtualKey) + (down ? " down" : " up"));
        return WindowClient::onKey(virtualKey, down);
    }
    void onResize(Size* size) override {
        // What the client can see at that moment: the record, its size and its pixels.
        log.push_back("resize " + std::to_string(size->width) + "x" + std::to_string(size->height) +
                      (clientPixels() != nullptr ? " pixels" : " no pixels") +
                      (hasWindow() ? "" : " no record"));
        EXPECT_EQ(size, clientSize()) << "onResize gets the record's own size";
    }
    std::vector<std::string> log;
};

inline void registerProgramClass() {
    static const bool registered = [] {
        WNDCLASSA windowClass{};
        windowClass.style = CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS;
        windowClass.lpfnWndProc = windowProc;
        windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
        windowClass.lpszClassName = "vrel";
        return RegisterClassA(&windowClass) != 0;
    }();
    ASSERT_TRUE(registered);
}

// Opens a window for `client` as the program does: 240 x 200 outer, shown and updated.
inline HWND openWindow(WindowClient* client) {
    HWND window = CreateWindowExA(0, "vrel", "vrel", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, 0, 240,
                                  200, nullptr, nullptr, nullptr, client);
    if (window != nullptr) {
        ShowWindow(window, SW_SHOWDEFAULT);
        UpdateWindow(window);
    }
    return window;
}

class HostTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(platform::useHeadlessDisplay());
        registerProgramClass();
    }
    void TearDown() override {
        EXPECT_EQ(windowRegistry, nullptr) << "a test left a window open";
        EXPECT_EQ(platform::liveBitmaps(), 0) << "a framebuffer bitmap was not deleted";
        EXPECT_EQ(platform::liveDeviceContexts(), 0) << "a device context was not released";
    }
    // Dispatches everything waiting; true when the quit message was among it, with its code.
    bool pump(int* quitCode = nullptr) {
        bool quit = false;
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                quit = true;
                if (quitCode != nullptr) *quitCode = static_cast<int>(message.wParam);
            }
            DispatchMessageA(&message);
        }
        return quit;
    }
};

}  // namespace vrel::test
