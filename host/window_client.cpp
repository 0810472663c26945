#include "host/window_client.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/display.h"

namespace vrel {

ListNode* windowRegistry = nullptr;

namespace {

constexpr LONG kPixelsPerMetre = 10000;  // resolution written into the bitmap header

BITMAPINFO initialBitmapInfo() {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = 0;
    info.bmiHeader.biHeight = 0;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    info.bmiHeader.biSizeImage = 0;
    info.bmiHeader.biXPelsPerMeter = kPixelsPerMetre;
    info.bmiHeader.biYPelsPerMeter = kPixelsPerMetre;
    info.bmiHeader.biClrUsed = 0;
    info.bmiHeader.biClrImportant = 0;
    return info;  // the one colour entry stays zero: 32-bit pixels use no colour table
}

// The framebuffer's own size: the header's while a bitmap exists, else 0.
std::int32_t framebufferWidth(const Framebuffer& framebuffer) {
    return framebuffer.bitmap != nullptr ? framebuffer.bitmapInfo.bmiHeader.biWidth : 0;
}
std::int32_t framebufferHeight(const Framebuffer& framebuffer) {
    return framebuffer.bitmap != nullptr ? -framebuffer.bitmapInfo.bmiHeader.biHeight : 0;
}

void releaseBitmap(Framebuffer& framebuffer) {
    if (framebuffer.bitmap == nullptr) return;
    // The bitmap cannot be deleted while the memory context still holds it.
    if (framebuffer.memoryDC != nullptr) SelectObject(framebuffer.memoryDC, framebuffer.previousBitmap);
    DeleteObject(framebuffer.bitmap);
    framebuffer.bitmap = nullptr;
    framebuffer.previousBitmap = nullptr;
    framebuffer.pixels = nullptr;
}

// Gives back everything a record holds, and the record.
void releaseRecord(WindowRecord* record) {
    releaseBitmap(record->framebuffer);
    if (record->framebuffer.memoryDC != nullptr) DeleteDC(record->framebuffer.memoryDC);
    delete record;
}

LRESULT create(HWND window, LPARAM lParam) {
    const auto* creation = reinterpret_cast<const CREATESTRUCTA*>(lParam);
    auto* client = creation != nullptr ? static_cast<WindowClient*>(creation->lpCreateParams)
                                       : nullptr;
    // Without a client nobody would own the window; without memory there is no record. Either
    // way -1 makes the creation fail, and the registry never holds an empty entry.
    if (client == nullptr) return -1;
    auto* record = new (std::nothrow)
        WindowRecord{window, Size{0, 0}, Framebuffer{nullptr, nullptr, nullptr, initialBitmapInfo(), nullptr},
                     client};
    if (record == nullptr) return -1;
    if (!pushFront(windowRegistry, record)) {
        delete record;
        return -1;
    }
    return 0;
}

void resize(WindowRecord& record, LPARAM lParam) {
    // The new client size, both halves unsigned. The kind of change in wParam does not
    // matter: minimising simply gives 0 by 0.
    const auto w = static_cast<std::int32_t>(static_cast<std::uintptr_t>(lParam) & 0xFFFF);
    const auto h = static_cast<std::int32_t>((static_cast<std::uintptr_t>(lParam) >> 16) & 0xFFFF);
    Framebuffer& framebuffer = record.framebuffer;

    // Every resize, even to the same size, starts from a new, black bitmap.
    releaseBitmap(framebuffer);

    HDC windowDC = GetDC(record.window);
    framebuffer.bitmapInfo.bmiHeader.biWidth = w;
    framebuffer.bitmapInfo.bmiHeader.biHeight = -h;
    void* bits = nullptr;
    framebuffer.bitmap =
        CreateDIBSection(windowDC, &framebuffer.bitmapInfo, DIB_RGB_COLORS, &bits, nullptr, 0);
    framebuffer.pixels = framebuffer.bitmap != nullptr ? static_cast<std::uint32_t*>(bits) : nullptr;
    if (windowDC != nullptr) ReleaseDC(record.window, windowDC);

    if (framebuffer.bitmap != nullptr) {
        std::memset(framebuffer.pixels, 0,
                    static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * sizeof(std::uint32_t));
        if (framebuffer.memoryDC == nullptr) {
            HDC dc = GetDC(record.window);
            if (dc != nullptr) {
                framebuffer.memoryDC = CreateCompatibleDC(dc);
                ReleaseDC(record.window, dc);
            }
        }
        if (framebuffer.memoryDC != nullptr) {
            framebuffer.previousBitmap =
                static_cast<HBITMAP>(SelectObject(framebuffer.memoryDC, framebuffer.bitmap));
        }
    }

    record.size = Size{w, h};
    record.client->onResize(&record.size);
}

// Copies the whole framebuffer to (0, 0) of the window.
void copyToWindow(const WindowRecord& record, HDC windowDC) {
    BitBlt(windowDC, 0, 0, record.size.width, record.size.height, record.framebuffer.memoryDC, 0,
           0, SRCCOPY);
}

void paint(WindowRecord& record) {
    PAINTSTRUCT paintInfo{};
    HDC dc = BeginPaint(record.window, &paintInfo);
    if (dc == nullptr) return;
    // The whole framebuffer, whatever part needs repainting: there is no background brush.
    if (record.framebuffer.bitmap != nullptr && record.framebuffer.memoryDC != nullptr) {
        copyToWindow(record, dc);
    }
    EndPaint(record.window, &paintInfo);
}

void releaseRegistryAtExit() {
    // Records of windows still open at exit are released with their nodes.
    for (ListNode* node = windowRegistry; node != nullptr; node = node->next) {
        releaseRecord(static_cast<WindowRecord*>(node->value));
    }
    clearList(windowRegistry);
}

// Runs after the node pool's set-up, so this clean-up runs before the pool frees its blocks.
struct RegistrySetUp {
    RegistrySetUp() { std::atexit(releaseRegistryAtExit); }
};
RegistrySetUp registrySetUp;

}  // namespace

WindowRecord* findByWindow(HWND window) {
    for (ListNode* node = windowRegistry; node != nullptr; node = node->next) {
        auto* record = static_cast<WindowRecord*>(node->value);
        if (record->window == window) return record;
    }
    return nullptr;
}

WindowRecord* findByClient(const WindowClient* client) {
    for (ListNode* node = windowRegistry; node != nullptr; node = node->next) {
        auto* record = static_cast<WindowRecord*>(node->value);
        if (record->client == client) return record;
    }
    return nullptr;
}

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    WindowRecord* record = findByWindow(window);
    if (record == nullptr) {
        if (message == WM_CREATE) return create(window, lParam);
        // Before WM_CREATE and after WM_DESTROY.
        return DefWindowProcA(window, message, wParam, lParam);
    }

    WindowClient& client = *record->client;
    // After a client call the record may be gone (the client may close its window): nothing
    // below touches it after one.
    switch (message) {
    case WM_DESTROY:
        removeValue(windowRegistry, record);
        releaseRecord(record);
        if (windowRegistry == nullptr) PostQuitMessage(0);
        return 0;
    case WM_SIZE:
        resize(*record, lParam);
        return 0;
    case WM_PAINT:
        paint(*record);
        return 0;
    case WM_CLOSE:
        DestroyWindow(window);
        return 0;
    case WM_KEYDOWN:
        client.onKey(static_cast<int>(wParam), true);
        return 0;
    case WM_KEYUP:
        client.onKey(static_cast<int>(wParam), false);
        return 0;
    case WM_MOUSEMOVE: {
        // Unsigned halves: a point left of or above the client area is never negative.
        const auto bits = static_cast<std::uintptr_t>(lParam);
        Point position{static_cast<std::int32_t>(bits & 0xFFFF),
                       static_cast<std::int32_t>((bits >> 16) & 0xFFFF)};
        client.onMouseMove(&position);
        return 0;
    }
    case WM_LBUTTONDOWN: client.onMouseButton(0, true, false); return 0;
    case WM_LBUTTONUP: client.onMouseButton(0, false, false); return 0;
    case WM_LBUTTONDBLCLK: client.onMouseButton(0, false, true); return 0;
    case WM_RBUTTONDOWN: client.onMouseButton(1, true, false); return 0;
    case WM_RBUTTONUP: client.onMouseButton(1, false, false); return 0;
    case WM_RBUTTONDBLCLK: client.onMouseButton(1, false, true); return 0;
    case WM_MBUTTONDOWN: client.onMouseButton(2, true, false); return 0;
    case WM_MBUTTONUP: client.onMouseButton(2, false, false); return 0;
    case WM_MBUTTONDBLCLK: client.onMouseButton(2, false, true); return 0;
    default:
        return DefWindowProcA(window, message, wParam, lParam);
    }
}

const char* windowFailureReason() { return platform::displayFailureReason(); }

// ---- WindowClient ----

WindowClient::~WindowClient() { closeWindow(); }

bool WindowClient::hasWindow() const { return findByClient(this) != nullptr; }

void WindowClient::frame() { present(); }

void WindowClient::onMouseMove(Point* /*position*/) {}

void WindowClient::onMouseButton(int /*button*/, bool /*down*/, bool /*doubleClick*/) {}

bool WindowClient::onKey(int /*virtualKey*/, bool /*down*/) { return false; }

void WindowClient::onResize(Size* /*size*/) {}

const Size* WindowClient::clientSize() const {
    static const Size kNoSize{0, 0};
    const WindowRecord* record = findByClient(this);
    return record != nullptr ? &record->size : &kNoSize;
}

std::uint32_t* WindowClient::clientPixels() const {
    const WindowRecord* record = findByClient(this);
    return record != nullptr ? record->framebuffer.pixels : nullptr;
}

void WindowClient::drawText(const char* text, const Point* position) {
    WindowRecord* record = findByClient(this);
    if (record == nullptr || record->framebuffer.memoryDC == nullptr || text == nullptr ||
        position == nullptr) {
        return;
    }
    // Right and bottom are the framebuffer's edges, not offsets from the position.
    RECT rect{position->x, position->y, framebufferWidth(record->framebuffer),
              framebufferHeight(record->framebuffer)};
    DrawTextA(record->framebuffer.memoryDC, text, static_cast<int>(std::strlen(text)), &rect, 0);
}

void WindowClient::present() {
    WindowRecord* record = findByClient(this);
    if (record == nullptr || record->framebuffer.bitmap == nullptr) return;
    HDC windowDC = GetDC(record->window);
    if (windowDC == nullptr) return;
    if (record->framebuffer.memoryDC != nullptr) copyToWindow(*record, windowDC);
    ReleaseDC(record->window, windowDC);
}

void WindowClient::closeWindow() {
    if (WindowRecord* record = findByClient(this)) DestroyWindow(record->window);
}

}  // namespace vrel
