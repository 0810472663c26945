#pragma once

// Inside the stand-in window system; included only by platform/*.cpp.
//
// The window system (windows, message queue, device contexts, bitmaps) is shared code; what
// differs between a real window and a headless one sits behind the small Display interface:
// open and close a window, report input as DisplayEvents, show pixels, key state and time.

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/display.h"
#include "platform/win_api.h"

struct VrelWindow {
    WNDPROC proc;
    UINT classStyle;       // CS_* of its class
    int displayId;         // the display's name for it
    int clientWidth;       // pixels, as last reported by the display
    int clientHeight;
    bool visible;
    bool needsPaint;       // WM_PAINT pending until BeginPaint validates the window
    bool destroying;       // inside DestroyWindow: a second destruction is refused
};

struct VrelBitmap {
    int width;
    int height;              // rows, top-down
    std::uint32_t* pixels;   // width * height words
    VrelDeviceContext* selectedInto;  // the memory context holding it, or null
};

struct VrelDeviceContext {
    enum class Kind { Window, Memory };
    Kind kind;
    HWND window;         // Window kind: the window drawn to (null: none)
    VrelBitmap* bitmap;  // Memory kind: the selected bitmap (the stock one at first)
};

namespace vrel::platform::detail {

struct DisplayEvent {
    enum class Kind { KeyDown, KeyUp, MouseMove, ButtonDown, ButtonUp, Resize, Close, Expose };
    Kind kind;
    int window = 0;      // display id
    int key = 0;         // KeyDown/KeyUp: virtual key
    bool repeat = false; // KeyDown: auto-repeat
    int x = 0;           // MouseMove, ButtonDown/Up: client position; Resize: new client width
    int y = 0;           // ... y; Resize: new client height
    int button = 0;      // 0 left, 1 right, 2 middle
    int clicks = 1;      // ButtonDown: press count of a multi-click
};

class Display {
public:
    virtual ~Display() = default;
    // Opens a hidden window with this client size. Returns its id (never 0), or 0 with a
    // one-line `reason`.
    virtual int open(const char* title, int clientWidth, int clientHeight, bool resizable,
                     std::string& reason) = 0;
    virtual void show(int id, bool visible) = 0;
    virtual void close(int id) = 0;
    // The next input event, false when none is waiting.
    virtual bool nextEvent(DisplayEvent& event) = 0;
    // Puts a width x height block of 0x00RRGGBB words (rows `stride` words apart) at (x, y)
    // of the window's client area. The block lies inside the client size last reported.
    virtual void present(int id, const std::uint32_t* pixels, int stride, int x, int y,
                         int width, int height) = 0;
    virtual bool keyHeld(int virtualKey) = 0;
    virtual std::uint32_t milliseconds() = 0;
};

class HeadlessDisplay final : public Display {
public:
    void reset();

    int open(const char* title, int clientWidth, int clientHeight, bool resizable,
             std::string& reason) override;
    void show(int id, bool visible) override;
    void close(int id) override;
    bool nextEvent(DisplayEvent& event) override;
    void present(int id, const std::uint32_t* pixels, int stride, int x, int y, int width,
                 int height) override;
    bool keyHeld(int virtualKey) override;
    std::uint32_t milliseconds() override { return now; }

    struct Screen {
        int id;
        int width;
        int height;
        std::vector<std::uint32_t> pixels;  // what the window shows
    };
    Screen* screen(int id);

    std::vector<Screen> screens;
    std::deque<DisplayEvent> events;
    bool held[256] = {};
    std::uint32_t now = headless::kHeadlessStartMilliseconds;
    headless::Presentation last;
    headless::PresentationHook presentationHook;
    int nextId = 1;
};

HeadlessDisplay& headlessDisplay();
Display& sdlDisplay(bool allowInvisibleDriver);
Display& currentDisplay();

// The window behind a handle, or null when the handle is not a live window.
VrelWindow* liveWindow(HWND window);
bool anyWindows();
// The live window that the display knows as `id`, or null.
VrelWindow* windowOfDisplayId(int id);
// The context behind a handle, or null.
VrelDeviceContext* liveDeviceContext(HDC dc);
// Consumes one pending injected failure of `call`; true when the call must fail.
bool takeInjectedFailure(FailingCall call);
void clearInjectedFailures();
void clearMessageQueue();

}  // namespace vrel::platform::detail
