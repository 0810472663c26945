// Windows, the message queue and the choice of display.

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/display.h"
#include "platform/internal.h"
#include "platform/win_api.h"

// Keeps the window classes, live windows and message queue of a Windows-like interface and leaves
// the real work on screen to a display. PeekMessageA drains the display's events, translate()
// turns them into queued messages, and DispatchMessageA passes a message on to its window's
// procedure. Creating, updating and destroying a window call that procedure directly, without the
// queue. All these calls share one State object, where a window handle counts as valid only while
// it is in the list of live windows. A class must be registered before a window can use it, and
// the display can be chosen only while no window exists.
struct VrelCursor {
    int shape;
};

namespace vrel::platform::detail {
namespace {

// The frame around the client area that the outer size of a window includes.
constexpr int kFrameWidth = 8;     // left, right and below
constexpr int kCaptionHeight = 31; // above
// Outer size for CW_USEDEFAULT.
constexpr int kDefaultOuterWidth = 640;
constexpr int kDefaultOuterHeight = 480;

// Size of pendingFailures, which is indexed by the numeric value of a FailingCall; a call added to
// that enum needs a slot here.
constexpr int kFailingCallCount = 5;

struct WindowClass {
    // An own copy, so the caller's string need not outlive RegisterClassA.
    std::string name;
    WNDCLASSA info;
};

struct State {
    std::vector<WindowClass> classes;
    // Owning pointers: CreateWindowExA allocates each window and DestroyWindow deletes it after
    // taking it off this list.
    std::vector<VrelWindow*> windows;  // live windows, oldest first
    std::deque<MSG> queue;             // posted and input messages, oldest first
    bool quitPending = false;          // WM_QUIT comes once the queue holds nothing else
    int quitCode = 0;
    Display* display = nullptr;        // null until chosen: the SDL display
    std::string failureReason;
    // For each FailingCall, how many of the coming calls still have to fail.
    int pendingFailures[kFailingCallCount] = {};
};

// Never destroyed, so the window system stays usable from at-exit clean-ups.
State& state() {
    static State* const instance = new State();
    return *instance;
}

// Example: (-1, 2) gives 0x0002FFFF, so a receiver that wants negative coordinates back must
// sign-extend each half.
LPARAM packPoint(int x, int y) {
    // Low 16 bits x, high 16 bits y, each taken as an unsigned 16-bit value.
    return static_cast<LPARAM>(static_cast<DWORD>(x & 0xFFFF) |
                               (static_cast<DWORD>(y & 0xFFFF) << 16));
}

void post(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    state().queue.push_back(MSG{window, message, wParam, lParam, timeGetTime(), POINT{0, 0}});
}

// Buttons are numbered 0 left, 1 right, 2 middle, the order of the three tables. The index is not
// checked here; translate() drops other buttons first. A release ignores doubleClick.
UINT buttonMessage(int button, bool down, bool doubleClick) {
    static constexpr UINT kDown[3] = {WM_LBUTTONDOWN, WM_RBUTTONDOWN, WM_MBUTTONDOWN};
    static constexpr UINT kUp[3] = {WM_LBUTTONUP, WM_RBUTTONUP, WM_MBUTTONUP};
    static constexpr UINT kDouble[3] = {WM_LBUTTONDBLCLK, WM_RBUTTONDBLCLK, WM_MBUTTONDBLCLK};
    if (!down) return kUp[button];
    return doubleClick ? kDouble[button] : kDown[button];
}

// Turns one display event into the message(s) the window would receive.
void translate(const DisplayEvent& event) {
    VrelWindow* window = windowOfDisplayId(event.window);
    if (window == nullptr) return;  // for a window already destroyed
    using Kind = DisplayEvent::Kind;
    switch (event.kind) {
    case Kind::KeyDown: {
        // Repeat count 1; bit 30 says the key was already down (an auto-repeat).
        DWORD flags = 1u | (event.repeat ? (1u << 30) : 0u);
        // A first press carries 0x00000001, an auto-repeat 0x40000001.
        post(window, WM_KEYDOWN, static_cast<WPARAM>(event.key), static_cast<LPARAM>(flags));
        break;
    }
    case Kind::KeyUp:
        post(window, WM_KEYUP, static_cast<WPARAM>(event.key),
             static_cast<LPARAM>(1u | (1u << 30) | (1u << 31)));
        break;
    case Kind::MouseMove:
        post(window, WM_MOUSEMOVE, 0, packPoint(event.x, event.y));
        break;
    case Kind::ButtonDown:
    case Kind::ButtonUp: {
        if (event.button < 0 || event.button > 2) break;
        // Every second press of a multi-click is a double click, as a third press starts over.
        bool doubleClick = event.kind == Kind::ButtonDown && (window->classStyle & CS_DBLCLKS) &&
                           event.clicks >= 2 && event.clicks % 2 == 0;
        post(window, buttonMessage(event.button, event.kind == Kind::ButtonDown, doubleClick), 0,
             packPoint(event.x, event.y));
        break;
    }
    case Kind::Resize:
        // For a resize, x and y carry the new client size. The window's own fields change at once,
        // while WM_SIZE still waits in the queue, so they can be ahead of what the procedure has
        // been told.
        window->clientWidth = std::max(0, event.x);
        window->clientHeight = std::max(0, event.y);
        window->needsPaint = true;
        post(window, WM_SIZE,
             window->clientWidth == 0 && window->clientHeight == 0 ? SIZE_MINIMIZED
                                                                   : SIZE_RESTORED,
             packPoint(window->clientWidth, window->clientHeight));
        break;
    case Kind::Close:
        post(window, WM_CLOSE, 0, 0);
        break;
    case Kind::Expose:
        // No message is queued; PeekMessageA makes a WM_PAINT from this flag, so several exposures
        // before the next paint merge into one.
        window->needsPaint = true;
        break;
    }
}

// Both ends of the range are inclusive. A null window accepts messages for every window as well as
// those without one.
bool matches(const MSG& message, HWND window, UINT first, UINT last) {
    if (window != nullptr && message.hwnd != window) return false;
    if (first == 0 && last == 0) return true;
    return message.message >= first && message.message <= last;
}

void fail(std::string reason) { state().failureReason = std::move(reason); }

}  // namespace

VrelWindow* windowOfDisplayId(int id) {
    for (VrelWindow* window : state().windows) {
        if (window->displayId == id) return window;
    }
    return nullptr;
}

// Without an earlier choice, the first caller settles on the SDL display, with
// allowInvisibleDriver false. Even timeGetTime() comes through here and can trigger that.
Display& currentDisplay() {
    State& s = state();
    if (s.display == nullptr) s.display = &sdlDisplay(false);
    return *s.display;
}

// Compares addresses without following the handle, so a handle to a destroyed window can be passed
// in and yields null.
VrelWindow* liveWindow(HWND window) {
    if (window == nullptr) return nullptr;
    for (VrelWindow* live : state().windows) {
        if (live == window) return live;
    }
    return nullptr;
}

bool anyWindows() { return !state().windows.empty(); }

// Uses up one planned failure. After failNext(call, 2) the next two checks for that call return
// true and the third returns false; a count of zero or less plans none.
bool takeInjectedFailure(FailingCall call) {
    int& pending = state().pendingFailures[static_cast<int>(call)];
    if (pending <= 0) return false;
    --pending;
    return true;
}

void clearInjectedFailures() {
    for (int& pending : state().pendingFailures) pending = 0;
}

// quitCode may keep its old value: it is read only to build a quit message, which is delivered
// only after PostQuitMessage has set a new code.
void clearMessageQueue() {
    state().queue.clear();
    state().quitPending = false;
}

}  // namespace vrel::platform::detail

// ---- The display choice ----
namespace vrel::platform {

// Refused while windows exist, because their displayId values belong to the display that opened
// them. Queue, failure reason and planned failures are kept, unlike in useHeadlessDisplay().
bool useSdlDisplay(bool allowInvisibleDriver) {
    if (detail::anyWindows()) return false;
    detail::state().display = &detail::sdlDisplay(allowInvisibleDriver);
    return true;
}

// Gives a fresh start on each call: display, queue, pending quit, planned failures and failure
// reason are all reset. Registered classes stay until forgetWindowClasses().
bool useHeadlessDisplay() {
    if (detail::anyWindows()) return false;
    detail::HeadlessDisplay& display = detail::headlessDisplay();
    display.reset();
    detail::state().display = &display;
    detail::clearMessageQueue();
    detail::clearInjectedFailures();
    detail::state().failureReason.clear();
    return true;
}

// The pointer refers to the stored string, so copy the text if it must survive the next
// CreateWindowExA, which clears it.
const char* displayFailureReason() { return detail::state().failureReason.c_str(); }

bool forgetWindowClasses() {
    if (detail::anyWindows()) return false;
    detail::state().classes.clear();
    return true;
}

// Replaces the count still pending for this call instead of adding to it.
void failNext(FailingCall call, int count) {
    detail::state().pendingFailures[static_cast<int>(call)] = count;
}

}  // namespace vrel::platform

// ---- The Windows-like calls ----
using vrel::platform::detail::currentDisplay;
using vrel::platform::detail::liveWindow;
using vrel::platform::detail::state;

ATOM RegisterClassA(const WNDCLASSA* windowClass) {
    if (windowClass == nullptr || windowClass->lpszClassName == nullptr ||
        windowClass->lpfnWndProc == nullptr) {
        return 0;
    }
    auto& classes = state().classes;
    for (const auto& known : classes) {
        if (known.name == windowClass->lpszClassName) return 0;
    }
    classes.push_back({windowClass->lpszClassName, *windowClass});
    classes.back().info.lpszClassName = classes.back().name.c_str();
    // The first class gets 0xC001, the second 0xC002; after forgetWindowClasses() the numbers
    // start again.
    return static_cast<ATOM>(0xC000 + classes.size());  // never 0
}

HCURSOR LoadCursorA(HINSTANCE /*instance*/, LPCSTR name) {
    static VrelCursor arrow{0};
    // By contents: the literal may have a different address in every translation unit.
    return name != nullptr && std::strcmp(name, IDC_ARROW) == 0 ? &arrow : nullptr;
}

HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR title, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                     LPVOID createParam) {
    using namespace vrel::platform;
    using namespace vrel::platform::detail;
    auto& s = state();
    s.failureReason.clear();

    const WNDCLASSA* windowClass = nullptr;
    for (const auto& known : s.classes) {
        if (className != nullptr && known.name == className) windowClass = &known.info;
    }
    if (windowClass == nullptr) {
        fail(std::string("no window class named \"") + (className ? className : "") + "\"");
        return nullptr;
    }
    if (takeInjectedFailure(FailingCall::CreateWindow)) {
        fail("not enough memory to create the window");
        return nullptr;
    }

    int outerWidth = width == CW_USEDEFAULT ? kDefaultOuterWidth : width;
    int outerHeight = height == CW_USEDEFAULT ? kDefaultOuterHeight : height;
    // The default 640 by 480 leaves a client area of 640 - 16 = 624 by 480 - 31 - 8 = 441. The
    // clamp turns a window smaller than its frame into size 0 and keeps both values within the 16
    // bits that WM_SIZE has for each.
    int clientWidth = std::clamp(outerWidth - 2 * kFrameWidth, 0, 0xFFFF);
    int clientHeight = std::clamp(outerHeight - kCaptionHeight - kFrameWidth, 0, 0xFFFF);

    std::string reason;
    int id = currentDisplay().open(title ? title : "", clientWidth, clientHeight,
                                   (style & WS_THICKFRAME) != 0, reason);
    // The display returns 0 as the id when it cannot open a window, and has put the cause in
    // reason.
    if (id == 0) {
        fail(reason);
        return nullptr;
    }
    auto* window = new (std::nothrow)
        VrelWindow{windowClass->lpfnWndProc, windowClass->style, id, clientWidth, clientHeight,
                   false, true, false};
    // The display window is already open at this point and no VrelWindow will own it, so it has to
    // be closed here.
    if (window == nullptr) {
        currentDisplay().close(id);
        fail("not enough memory to create the window");
        return nullptr;
    }
    // Listed before WM_CREATE is sent, so that the procedure can already use its handle in calls
    // that check it with liveWindow().
    s.windows.push_back(window);

    CREATESTRUCTA create{createParam, instance,    menu,  parent,    outerHeight,
                         outerWidth,  y,           x,     static_cast<LONG>(style),
                         title,       className,   exStyle};
    // The procedure may have destroyed the window itself before returning -1; DestroyWindow then
    // finds no live window and does nothing.
    if (window->proc(window, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
        DestroyWindow(window);
        fail("the window refused to be created");
        return nullptr;
    }
    // The procedure can also destroy the window and still accept it. Without this check WM_SIZE
    // would go through a deleted object.
    if (liveWindow(window) == nullptr) {
        fail("the window was destroyed while it was created");
        return nullptr;
    }
    window->proc(window, WM_SIZE, SIZE_RESTORED, packPoint(clientWidth, clientHeight));
    if (liveWindow(window) != nullptr && (style & WS_VISIBLE) != 0) ShowWindow(window, SW_SHOW);
    // Looked up once more, since the WM_SIZE handler may have destroyed the window; the caller
    // then gets null instead of a dead handle.
    return liveWindow(window);
}

BOOL ShowWindow(HWND handle, int command) {
    VrelWindow* window = liveWindow(handle);
    if (window == nullptr) return FALSE;
    bool wasVisible = window->visible;
    bool show = command != SW_HIDE;
    // Showing a visible window again neither reaches the display nor causes a repaint.
    if (show != wasVisible) {
        currentDisplay().show(window->displayId, show);
        window->visible = show;
        if (show) window->needsPaint = true;  // a window that appears is painted whole
    }
    return wasVisible ? TRUE : FALSE;
}

BOOL UpdateWindow(HWND handle) {
    VrelWindow* window = liveWindow(handle);
    if (window == nullptr) return FALSE;
    // needsPaint is not cleared here; that is left to the procedure, through BeginPaint or
    // DefWindowProcA.
    if (window->visible && window->needsPaint) window->proc(window, WM_PAINT, 0, 0);
    return TRUE;
}

BOOL DestroyWindow(HWND handle) {
    VrelWindow* window = liveWindow(handle);
    if (window == nullptr || window->destroying) return FALSE;
    // Set before WM_DESTROY goes out, so a handler that calls DestroyWindow again gets FALSE
    // instead of recursing. The window stays listed meanwhile, and its handle still works inside
    // the handler.
    window->destroying = true;
    window->proc(window, WM_DESTROY, 0, 0);

    auto& s = state();
    s.windows.erase(std::find(s.windows.begin(), s.windows.end(), window));
    // Done after the procedure has run, so messages queued during WM_DESTROY go too. A quit
    // requested there survives, because it is a flag in State and not a queue entry.
    s.queue.erase(std::remove_if(s.queue.begin(), s.queue.end(),
                                 [window](const MSG& m) { return m.hwnd == window; }),
                  s.queue.end());
    currentDisplay().close(window->displayId);
    delete window;
    return TRUE;
}

BOOL PeekMessageA(MSG* message, HWND window, UINT first, UINT last, UINT remove) {
    using namespace vrel::platform::detail;
    if (message == nullptr) return FALSE;
    auto& s = state();
    // All waiting display events are translated first, even for a filtered or PM_NOREMOVE call;
    // messages that don't match stay queued for later.
    DisplayEvent event{};
    while (currentDisplay().nextEvent(event)) translate(event);

    for (auto it = s.queue.begin(); it != s.queue.end(); ++it) {
        if (!matches(*it, window, first, last)) continue;
        *message = *it;
        // Erasing invalidates the iterator, which is why the message is copied before and the
        // function returns right after.
        if (remove == PM_REMOVE) s.queue.erase(it);
        return TRUE;
    }
    // The quit message is not queued either: it comes after every posted and input message.
    MSG quit{nullptr, WM_QUIT, static_cast<WPARAM>(static_cast<LPARAM>(s.quitCode)), 0,
             timeGetTime(), POINT{0, 0}};
    // Matching against a null window ignores the caller's window filter, but the message range
    // still applies: a range of WM_KEYDOWN to WM_KEYUP leaves the quit pending.
    if (s.quitPending && matches(quit, nullptr, first, last)) {
        *message = quit;
        if (remove == PM_REMOVE) s.quitPending = false;
        return TRUE;
    }
    // WM_PAINT is not queued: it comes while a window needs painting and nothing else waits.
    for (VrelWindow* candidate : s.windows) {
        MSG paint{candidate, WM_PAINT, 0, 0, timeGetTime(), POINT{0, 0}};
        // PM_REMOVE makes no difference here. The same WM_PAINT comes back on every call until
        // needsPaint is cleared, so a handler must validate the window or pass the message to
        // DefWindowProcA.
        if (candidate->visible && candidate->needsPaint && matches(paint, window, first, last)) {
            *message = paint;
            return TRUE;
        }
    }
    return FALSE;
}

LRESULT DispatchMessageA(const MSG* message) {
    if (message == nullptr) return 0;
    // A message copied out before its window was destroyed is dropped here, as is WM_QUIT, whose
    // window is null.
    VrelWindow* window = liveWindow(message->hwnd);
    if (window == nullptr) return 0;
    return window->proc(window, message->message, message->wParam, message->lParam);
}

LRESULT DefWindowProcA(HWND window, UINT message, WPARAM /*wParam*/, LPARAM /*lParam*/) {
    switch (message) {
    case WM_CLOSE:
        DestroyWindow(window);
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT paint{};
        // BeginPaint validates the window even when it returns null, so an unhandled WM_PAINT does
        // not come back endlessly.
        if (BeginPaint(window, &paint) != nullptr) EndPaint(window, &paint);
        return 0;
    }
    default:
        return 0;
    }
}

void PostQuitMessage(int exitCode) {
    // Only sets a flag, so messages already queued are still delivered first. A second call before
    // the quit is retrieved just replaces the code.
    state().quitPending = true;
    state().quitCode = exitCode;
}

SHORT GetAsyncKeyState(int virtualKey) {
    // INT16_MIN has just bit 0x8000 set, so a held key also tests as negative.
    return currentDisplay().keyHeld(virtualKey) ? static_cast<SHORT>(INT16_MIN) : SHORT{0};
}

// The clock belongs to the chosen display, so message times follow that display's clock too.
DWORD timeGetTime() { return currentDisplay().milliseconds(); }
