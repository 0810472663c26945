// Real windows through SDL2.

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/internal.h"

#if defined(__SANITIZE_ADDRESS__) && __has_include(<sanitizer/lsan_interface.h>)
#include <sanitizer/lsan_interface.h>
#define VREL_LEAK_CHECKER 1
#endif

namespace vrel::platform::detail {
namespace {

// The video drivers SDL loads (and unloads again) keep memory of their own that the leak
// checker of sanitizer builds cannot tell from ours, so what SDL allocates for windows is not
// checked. (Text rendering, in text.cpp, is.)
class SystemAllocations {
public:
#ifdef VREL_LEAK_CHECKER
    SystemAllocations() { __lsan_disable(); }
    ~SystemAllocations() { __lsan_enable(); }
#else
    SystemAllocations() {}
    ~SystemAllocations() {}
#endif
    SystemAllocations(const SystemAllocations&) = delete;
    SystemAllocations& operator=(const SystemAllocations&) = delete;
};

// Physical key positions for the virtual keys the program uses.
struct KeyMapping {
    int virtualKey;
    SDL_Scancode scancode;
};

constexpr KeyMapping kKeys[] = {
    {VK_SPACE, SDL_SCANCODE_SPACE},   {VK_SHIFT, SDL_SCANCODE_LSHIFT},
    {VK_SHIFT, SDL_SCANCODE_RSHIFT},  {VK_ESCAPE, SDL_SCANCODE_ESCAPE},
    {VK_LEFT, SDL_SCANCODE_LEFT},     {VK_UP, SDL_SCANCODE_UP},
    {VK_RIGHT, SDL_SCANCODE_RIGHT},   {VK_DOWN, SDL_SCANCODE_DOWN},
};

// 0 for a key without a virtual key of ours.
int virtualKeyOf(SDL_Scancode scancode) {
    // SDL numbers the letters A..Z and the digits 1..9, 0 contiguously.
    if (scancode >= SDL_SCANCODE_A && scancode <= SDL_SCANCODE_Z) {
        return 'A' + (scancode - SDL_SCANCODE_A);
    }
    if (scancode >= SDL_SCANCODE_1 && scancode <= SDL_SCANCODE_9) {
        return '1' + (scancode - SDL_SCANCODE_1);
    }
    if (scancode == SDL_SCANCODE_0) return '0';
    for (const KeyMapping& mapping : kKeys) {
        if (mapping.scancode == scancode) return mapping.virtualKey;
    }
    return 0;
}

std::string oneLine(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

class SdlDisplay final : public Display {
public:
    bool allowInvisibleDriver = false;

    int open(const char* title, int clientWidth, int clientHeight, bool resizable,
             std::string& reason) override {
        if (windows.empty() && !startVideo(reason)) return 0;
        SystemAllocations drivers;
        Uint32 flags = SDL_WINDOW_HIDDEN;
        if (resizable) flags |= SDL_WINDOW_RESIZABLE;
        // SDL has no empty windows; the window system still reports the size it was asked for.
        SDL_Window* window =
            SDL_CreateWindow(title, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                             std::max(clientWidth, 1), std::max(clientHeight, 1), flags);
        if (window == nullptr) {
            reason = oneLine(std::string("cannot open a window: ") + SDL_GetError());
            if (windows.empty()) SDL_QuitSubSystem(SDL_INIT_VIDEO);
            return 0;
        }
        windows.push_back(Entry{window, nextId, clientWidth, clientHeight});
        return nextId++;
    }

    void show(int id, bool visible) override {
        SystemAllocations drivers;
        if (Entry* entry = find(id)) {
            if (visible) {
                SDL_ShowWindow(entry->window);
            } else {
                SDL_HideWindow(entry->window);
            }
        }
    }

    void close(int id) override {
        auto it = std::find_if(windows.begin(), windows.end(),
                               [id](const Entry& e) { return e.id == id; });
        if (it == windows.end()) return;
        SystemAllocations drivers;
        SDL_DestroyWindow(it->window);
        windows.erase(it);
        // With the last window gone the video subsystem goes too, so that the next window
        // looks for a display afresh.
        if (windows.empty()) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    bool nextEvent(DisplayEvent& event) override {
        if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return false;
        SystemAllocations drivers;
        SDL_Event e;
        while (SDL_PollEvent(&e) != 0) {
            if (translate(e, event)) return true;
        }
        return false;
    }

    void present(int id, const std::uint32_t* pixels, int stride, int x, int y, int width,
                 int height) override {
        Entry* entry = find(id);
        if (entry == nullptr) return;
        SystemAllocations drivers;
        SDL_Surface* surface = SDL_GetWindowSurface(entry->window);
        if (surface == nullptr) return;
        // The surface may already have the size of a resize the window system has not seen.
        width = std::min(width, surface->w - x);
        height = std::min(height, surface->h - y);
        if (width <= 0 || height <= 0) return;
        if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return;
        auto* target = static_cast<unsigned char*>(surface->pixels) +
                       static_cast<std::ptrdiff_t>(y) * surface->pitch +
                       static_cast<std::ptrdiff_t>(x) * surface->format->BytesPerPixel;
        SDL_ConvertPixels(width, height, SDL_PIXELFORMAT_RGB888, pixels,
                          stride * static_cast<int>(sizeof(std::uint32_t)),
                          surface->format->format, target, surface->pitch);
        if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
        SDL_UpdateWindowSurface(entry->window);
    }

    bool keyHeld(int virtualKey) override {
        if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return false;
        int count = 0;
        const Uint8* keys = SDL_GetKeyboardState(&count);
        for (int scancode = 0; scancode < count; ++scancode) {
            if (keys[scancode] != 0 &&
                virtualKeyOf(static_cast<SDL_Scancode>(scancode)) == virtualKey) {
                return true;
            }
        }
        return false;
    }

    std::uint32_t milliseconds() override {
        // A monotonic count whose low 32 bits wrap like the system's millisecond timer.
        auto since = std::chrono::steady_clock::now().time_since_epoch();
        return static_cast<std::uint32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
    }

private:
    struct Entry {
        SDL_Window* window;
        int id;
        int width;   // client size last reported, so repeated reports of one size are dropped
        int height;
    };

    bool startVideo(std::string& reason) {
        SystemAllocations drivers;
        // Ctrl+C and termination signals end the program as usual; SDL would otherwise turn
        // them into a quit event that a window-system program never asks for.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        // Frames are drawn by the CPU: present them through the window system's own
        // framebuffer (shared memory on X11) rather than as a texture of a GL renderer, which
        // would start a GL driver first (a software one where there is no GPU, at a cost of
        // a hundred milliseconds or more) and copy every frame through it.
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        // Without a Wayland compositor to talk to, probing for one only makes the Wayland
        // library print its own complaint to standard error; try X11 alone then, unless the
        // user chose a driver.
        if (std::getenv("WAYLAND_DISPLAY") == nullptr && std::getenv("SDL_VIDEODRIVER") == nullptr) {
            SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
        }
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            reason = oneLine(std::string("no display: ") + SDL_GetError());
            return false;
        }
        const char* driver = SDL_GetCurrentVideoDriver();
        const bool invisible = driver != nullptr && (std::strcmp(driver, "offscreen") == 0 ||
                                                     std::strcmp(driver, "dummy") == 0);
        if (invisible && !allowInvisibleDriver) {
            reason = std::string("no display: only SDL's invisible \"") + driver +
                     "\" video driver is available";
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
            return false;
        }
        return true;
    }

    Entry* find(int id) {
        for (Entry& entry : windows) {
            if (entry.id == id) return &entry;
        }
        return nullptr;
    }

    Entry* findBySdlId(Uint32 sdlId) {
        for (Entry& entry : windows) {
            if (SDL_GetWindowID(entry.window) == sdlId) return &entry;
        }
        return nullptr;
    }

    // A Resize event, unless the window already has that size.
    bool resized(Entry& entry, int width, int height, DisplayEvent& event) {
        if (entry.width == width && entry.height == height) return false;
        entry.width = width;
        entry.height = height;
        event = DisplayEvent{DisplayEvent::Kind::Resize};
        event.window = entry.id;
        event.x = width;
        event.y = height;
        return true;
    }

    bool translate(const SDL_Event& e, DisplayEvent& event) {
        using Kind = DisplayEvent::Kind;
        switch (e.type) {
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            Entry* entry = findBySdlId(e.key.windowID);
            int key = virtualKeyOf(e.key.keysym.scancode);
            if (entry == nullptr || key == 0) return false;
            event = DisplayEvent{e.type == SDL_KEYDOWN ? Kind::KeyDown : Kind::KeyUp};
            event.window = entry->id;
            event.key = key;
            event.repeat = e.key.repeat != 0;
            return true;
        }
        case SDL_MOUSEMOTION: {
            Entry* entry = findBySdlId(e.motion.windowID);
            if (entry == nullptr) return false;
            event = DisplayEvent{Kind::MouseMove};
            event.window = entry->id;
            event.x = e.motion.x;
            event.y = e.motion.y;
            return true;
        }
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            Entry* entry = findBySdlId(e.button.windowID);
            int button = e.button.button == SDL_BUTTON_LEFT    ? 0
                         : e.button.button == SDL_BUTTON_RIGHT  ? 1
                         : e.button.button == SDL_BUTTON_MIDDLE ? 2
                                                                : -1;
            if (entry == nullptr || button < 0) return false;
            event = DisplayEvent{e.type == SDL_MOUSEBUTTONDOWN ? Kind::ButtonDown : Kind::ButtonUp};
            event.window = entry->id;
            event.button = button;
            event.clicks = e.button.clicks;
            event.x = e.button.x;
            event.y = e.button.y;
            return true;
        }
        case SDL_WINDOWEVENT: {
            Entry* entry = findBySdlId(e.window.windowID);
            if (entry == nullptr) return false;
            switch (e.window.event) {
            case SDL_WINDOWEVENT_SIZE_CHANGED:
                return resized(*entry, e.window.data1, e.window.data2, event);
            case SDL_WINDOWEVENT_MINIMIZED:
                return resized(*entry, 0, 0, event);
            case SDL_WINDOWEVENT_RESTORED:
            case SDL_WINDOWEVENT_MAXIMIZED: {
                int width = 0, height = 0;
                SDL_GetWindowSize(entry->window, &width, &height);
                return resized(*entry, width, height, event);
            }
            case SDL_WINDOWEVENT_EXPOSED:
                event = DisplayEvent{Kind::Expose};
                event.window = entry->id;
                return true;
            case SDL_WINDOWEVENT_CLOSE:
                event = DisplayEvent{Kind::Close};
                event.window = entry->id;
                return true;
            default:
                return false;
            }
        }
        default:
            return false;
        }
    }

    std::vector<Entry> windows;
    int nextId = 1;
};

}  // namespace

Display& sdlDisplay(bool allowInvisibleDriver) {
    static SdlDisplay* const instance = new SdlDisplay();
    instance->allowInvisibleDriver = allowInvisibleDriver;
    return *instance;
}

}  // namespace vrel::platform::detail
