// The in-memory display: windows are pixel arrays, input comes from test hooks.

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/display.h"
#include "platform/internal.h"

namespace vrel::platform::detail {

HeadlessDisplay& headlessDisplay() {
    static HeadlessDisplay* const instance = new HeadlessDisplay();
    return *instance;
}

void HeadlessDisplay::reset() {
    screens.clear();
    events.clear();
    std::fill(std::begin(held), std::end(held), false);
    now = headless::kHeadlessStartMilliseconds;
    last = headless::Presentation{};
    presentationHook = nullptr;
    nextId = 1;
}

HeadlessDisplay::Screen* HeadlessDisplay::screen(int id) {
    for (Screen& candidate : screens) {
        if (candidate.id == id) return &candidate;
    }
    return nullptr;
}

int HeadlessDisplay::open(const char* /*title*/, int clientWidth, int clientHeight,
                          bool /*resizable*/, std::string& /*reason*/) {
    const int id = nextId++;
    screens.push_back(Screen{id, clientWidth, clientHeight,
                             std::vector<std::uint32_t>(static_cast<std::size_t>(clientWidth) *
                                                        static_cast<std::size_t>(clientHeight))});
    return id;
}

void HeadlessDisplay::show(int /*id*/, bool /*visible*/) {}

void HeadlessDisplay::close(int id) {
    screens.erase(std::remove_if(screens.begin(), screens.end(),
                                 [id](const Screen& s) { return s.id == id; }),
                  screens.end());
}

bool HeadlessDisplay::nextEvent(DisplayEvent& event) {
    if (events.empty()) return false;
    event = events.front();
    events.pop_front();
    return true;
}

void HeadlessDisplay::present(int id, const std::uint32_t* pixels, int stride, int x, int y,
                              int width, int height) {
    Screen* target = screen(id);
    if (target == nullptr) return;
    // The window system clips to the client size it knows; a resize it has not seen yet may
    // have made the screen smaller.
    width = std::min(width, target->width - x);
    height = std::min(height, target->height - y);
    if (x < 0 || y < 0 || width <= 0 || height <= 0) return;
    const std::size_t screenWords =
        static_cast<std::size_t>(target->width) * static_cast<std::size_t>(target->height);
    if (target->pixels.size() != screenWords) target->pixels.assign(screenWords, 0u);
    for (int row = 0; row < height; ++row) {
        std::memcpy(&target->pixels[static_cast<std::size_t>(y + row) * target->width + x],
                    pixels + static_cast<std::ptrdiff_t>(row) * stride,
                    static_cast<std::size_t>(width) * sizeof(std::uint32_t));
    }
    last.window = windowOfDisplayId(id);
    last.width = target->width;
    last.height = target->height;
    last.pixels = target->pixels;
    ++last.count;
    if (presentationHook) {
        // A copy: the hook may replace or remove itself while it runs.
        const headless::PresentationHook hook = presentationHook;
        hook(last);
    }
}

bool HeadlessDisplay::keyHeld(int virtualKey) {
    return virtualKey >= 0 && virtualKey < 256 && held[virtualKey];
}

}  // namespace vrel::platform::detail

namespace vrel::platform::headless {
namespace {

detail::HeadlessDisplay& display() { return detail::headlessDisplay(); }

// The display's id of a window, 0 for a handle that is not a live window.
int idOf(HWND window) {
    VrelWindow* live = detail::liveWindow(window);
    return live != nullptr ? live->displayId : 0;
}

void push(detail::DisplayEvent event) {
    if (event.window != 0) display().events.push_back(event);
}

}  // namespace

void key(HWND window, int virtualKey, KeyAction action) {
    using Kind = detail::DisplayEvent::Kind;
    detail::DisplayEvent event{action == KeyAction::Release ? Kind::KeyUp : Kind::KeyDown};
    event.window = idOf(window);
    event.key = virtualKey;
    event.repeat = action == KeyAction::Repeat;
    setKeyHeld(virtualKey, action != KeyAction::Release);
    push(event);
}

void setKeyHeld(int virtualKey, bool held) {
    if (virtualKey >= 0 && virtualKey < 256) display().held[virtualKey] = held;
}

void moveMouse(HWND window, int x, int y) {
    detail::DisplayEvent event{detail::DisplayEvent::Kind::MouseMove};
    event.window = idOf(window);
    event.x = x;
    event.y = y;
    push(event);
}

void mouseButton(HWND window, int button, bool down, int clicks) {
    using Kind = detail::DisplayEvent::Kind;
    detail::DisplayEvent event{down ? Kind::ButtonDown : Kind::ButtonUp};
    event.window = idOf(window);
    event.button = button;
    event.clicks = clicks;
    push(event);
}

void resize(HWND window, int clientWidth, int clientHeight) {
    detail::DisplayEvent event{detail::DisplayEvent::Kind::Resize};
    event.window = idOf(window);
    event.x = std::clamp(clientWidth, 0, 0xFFFF);
    event.y = std::clamp(clientHeight, 0, 0xFFFF);
    if (detail::HeadlessDisplay::Screen* screen = display().screen(event.window)) {
        // The screen takes the new size at once; what it showed is gone until the next paint.
        // Its memory is taken only when something is shown at that size: a window may be made
        // far larger (65535 by 65535) than any bitmap that could be shown in it.
        screen->width = event.x;
        screen->height = event.y;
        std::vector<std::uint32_t>().swap(screen->pixels);
    }
    push(event);
}

void requestClose(HWND window) {
    detail::DisplayEvent event{detail::DisplayEvent::Kind::Close};
    event.window = idOf(window);
    push(event);
}

void setMilliseconds(DWORD now) { display().now = now; }
void advanceMilliseconds(DWORD milliseconds) { display().now += milliseconds; }

const Presentation& lastPresentation() { return display().last; }

void onPresentation(PresentationHook hook) { display().presentationHook = std::move(hook); }

}  // namespace vrel::platform::headless
