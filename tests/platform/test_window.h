#pragma once

// A headless window whose procedure records every message, for the platform tests.

#include <gtest/gtest.h>

#include <vector>

#include "platform/display.h"
#include "platform/win_api.h"

namespace vrel::test {

struct Received {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

inline std::vector<Received>& received() {
    static std::vector<Received> log;
    return log;
}

// The value WM_CREATE returns; -1 refuses creation.
inline LRESULT& createResult() {
    static LRESULT result = 0;
    return result;
}

inline LRESULT CALLBACK recordingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
        received().push_back({message, wParam, reinterpret_cast<LPARAM>(create->lpCreateParams)});
        return createResult();
    }
    received().push_back({message, wParam, lParam});
    return DefWindowProcA(window, message, wParam, lParam);
}

// Registers the two recording classes once per process: with and without double clicks.
inline const char* recordingClass(bool doubleClicks = true) {
    static const bool registered = [] {
        WNDCLASSA windowClass{};
        windowClass.lpfnWndProc = recordingProc;
        windowClass.style = CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS;
        windowClass.lpszClassName = "recording";
        bool ok = RegisterClassA(&windowClass) != 0;
        windowClass.style = CS_VREDRAW | CS_HREDRAW;
        windowClass.lpszClassName = "recording-single-clicks";
        return ok && RegisterClassA(&windowClass) != 0;
    }();
    EXPECT_TRUE(registered);
    return doubleClicks ? "recording" : "recording-single-clicks";
}

inline HWND openRecordingWindow(void* param = nullptr, bool doubleClicks = true) {
    return CreateWindowExA(0, recordingClass(doubleClicks), "test", WS_OVERLAPPEDWINDOW,
                           CW_USEDEFAULT, 0, 240, 200, nullptr, nullptr, nullptr, param);
}

// Every test starts on a fresh headless display with an empty log.
class HeadlessTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(platform::useHeadlessDisplay());
        received().clear();
        createResult() = 0;
    }
    void TearDown() override {
        for (HWND window : opened) DestroyWindow(window);
        EXPECT_EQ(platform::liveDeviceContexts(), 0) << "a device context was not released";
    }
    HWND open(bool doubleClicks = true) {
        HWND window = openRecordingWindow(nullptr, doubleClicks);
        if (window != nullptr) opened.push_back(window);
        return window;
    }
    // Delivers everything waiting, as a message loop would, and returns the messages.
    std::vector<Received> pump() {
        received().clear();
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
        return received();
    }
    std::vector<HWND> opened;
};

}  // namespace vrel::test
