#pragma once

// Choosing where the window system of platform/win_api.h draws, and the hooks tests use to
// drive it. On Windows the system's own window system is used and only
// displayFailureReason() exists.
//
// Two displays:
//   - SDL (the default): real windows through SDL2. Window creation fails when no visible
//     display can be opened; SDL's invisible "offscreen" and "dummy" video drivers count as no
//     display unless explicitly allowed.
//   - headless: windows exist only in memory. Tests inject input, resizes and held keys, drive
//     the millisecond clock and read back what was presented.

#include "platform/win_api.h"

#ifdef _WIN32

namespace vrel::platform {
inline const char* displayFailureReason() { return "the window could not be created"; }
}  // namespace vrel::platform

#else

#include <cstdint>
#include <functional>
#include <vector>

namespace vrel::platform {

// ---- Choosing the display. Refused (false) while any window exists. ----

// Real windows through SDL2. With allowInvisibleDriver, SDL's offscreen and dummy video
// drivers are accepted too (windows then exist but nobody can see them).
bool useSdlDisplay(bool allowInvisibleDriver = false);

// The in-memory display, freshly reset: no pending input, no held keys, nothing presented,
// the clock at kHeadlessStartMilliseconds. Also drops every queued message (a quit message
// left by an earlier window included) and every pending failure injection.
bool useHeadlessDisplay();

// One line saying why the last CreateWindowExA returned null; "" after a successful one.
const char* displayFailureReason();

// Unregisters every window class, as at process start, so a test can run the program's
// entry point, which registers its class, more than once. Refused (false) while any window
// exists.
bool forgetWindowClasses();

// Height in pixels of one DrawTextA line; 0 when the font cannot be loaded.
int textLineHeight();

// ---- Test hooks that work with either display ----

enum class FailingCall { CreateWindow, CreateDIBSection, GetDC, CreateCompatibleDC, BeginPaint };

// Makes the next `count` calls of `call` fail as they would for lack of memory.
void failNext(FailingCall call, int count = 1);
// Bitmaps made by CreateDIBSection and not yet deleted.
int liveBitmaps();
// Contexts from GetDC, BeginPaint and CreateCompatibleDC not yet released or deleted.
int liveDeviceContexts();

// What BitBlt has just shown in a window, on whichever display is in use: `height` rows of
// `width` words (0x00RRGGBB), `stride` words apart.
struct ShownPixels {
    HWND window;
    const std::uint32_t* pixels;
    int stride;
    int width;
    int height;
};
// Called after every copy to a window's screen, so that a measurement can watch the program
// run as it is (the time to its first frame, say). An empty hook removes it.
using ShownHook = std::function<void(const ShownPixels&)>;
void onPixelsShown(ShownHook hook);

// ---- Headless display hooks; they act on the headless display whichever one is in use ----
namespace headless {

inline constexpr DWORD kHeadlessStartMilliseconds = 100000;

enum class KeyAction {
    Press,    // key goes down: held, WM_KEYDOWN
    Repeat,   // auto-repeat while held: WM_KEYDOWN with the repeat bit
    Release,  // key goes up: no longer held, WM_KEYUP
};
void key(HWND window, int virtualKey, KeyAction action);
// Changes only what GetAsyncKeyState reports; no message.
void setKeyHeld(int virtualKey, bool held);

void moveMouse(HWND window, int x, int y);
// button 0 left, 1 right, 2 middle. clicks counts the presses of a multi-click (2 is the
// second press of a double click).
void mouseButton(HWND window, int button, bool down, int clicks = 1);

// The user resizes the client area; 0 by 0 is what minimising gives.
void resize(HWND window, int clientWidth, int clientHeight);
// The user clicks the close box.
void requestClose(HWND window);

void setMilliseconds(DWORD now);  // what timeGetTime() returns from now on
void advanceMilliseconds(DWORD milliseconds);

// What the screen of a window shows after its last presentation (BitBlt to the window).
struct Presentation {
    HWND window = nullptr;  // the window last presented to; null before the first
    int width = 0;          // that window's client size at the time
    int height = 0;
    std::vector<std::uint32_t> pixels;  // width * height words, 0x00RRGGBB, top-down
    int count = 0;                      // presentations since the display was reset
};
const Presentation& lastPresentation();

// Called after every presentation to a headless window (a frame's or a paint's), with what the
// window shows now. It lets a test script a main loop that it does not control: queue input,
// move the clock or request a close from here, and the loop's next PeekMessageA sees it.
// An empty hook removes it; useHeadlessDisplay removes it too.
using PresentationHook = std::function<void(const Presentation&)>;
void onPresentation(PresentationHook hook);

}  // namespace headless
}  // namespace vrel::platform

#endif
