// Device contexts, device-independent bitmaps and the copy to the window.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "platform/display.h"
#include "platform/internal.h"
#include "platform/win_api.h"

namespace vrel::platform::detail {
namespace {

// Larger requests are refused as if memory had run out.
constexpr std::uint64_t kMaxBitmapBytes = std::uint64_t{1} << 30;
// Written with memset, so it has to fit in one byte; each pixel word of a new bitmap then reads
// 0xCDCDCDCD, a light grey in 0x00RRGGBB terms.
constexpr int kFreshBitmapByte = 0xCD;  // every byte of a new bitmap

// Both lists double as the handle check: a context or bitmap handle counts as live only while its
// pointer is in here. The stock bitmap is in neither list, so it needs its own comparison wherever
// a bitmap handle is accepted.
struct GdiState {
    std::vector<VrelDeviceContext*> contexts;
    std::vector<VrelBitmap*> bitmaps;  // from CreateDIBSection
    std::uint32_t stockPixel = 0;
    VrelBitmap stock{1, 1, &stockPixel, nullptr};  // what every new memory context holds
};

// Allocated once and never deleted, so handles can still be looked up while other static objects
// are being destroyed at exit.
GdiState& gdi() {
    static GdiState* const instance = new GdiState();
    return *instance;
}

// Compares addresses without following `object`, so a null or already deleted handle is harmless
// here. The stock bitmap is not found.
VrelBitmap* liveBitmap(HGDIOBJ object) {
    for (VrelBitmap* bitmap : gdi().bitmaps) {
        if (bitmap == object) return bitmap;
    }
    return nullptr;
}

// Registers the context, which stays listed until deleteContext. Returns null, with nothing
// registered, when memory runs out.
HDC newContext(VrelDeviceContext::Kind kind, HWND window) {
    auto* dc = new (std::nothrow) VrelDeviceContext{kind, window, &gdi().stock};
    if (dc != nullptr) gdi().contexts.push_back(dc);
    return dc;
}

// `dc` must be in the list, because erasing the end iterator is undefined; callers look the handle
// up first. A bitmap still selected is not freed, only marked as unselected, so that DeleteObject
// will accept it afterwards.
void deleteContext(VrelDeviceContext* dc) {
    auto& contexts = gdi().contexts;
    contexts.erase(std::find(contexts.begin(), contexts.end(), dc));
    if (dc->bitmap != nullptr && dc->bitmap != &gdi().stock) dc->bitmap->selectedInto = nullptr;
    delete dc;
}

// Narrows the span [start, start + length) of one axis so that it lies inside [0, limit) at
// both ends of the copy. Returns the remaining length, <= 0 when nothing is left.
long long clipSpan(long long& destination, long long& source, long long length,
                   long long destinationLimit, long long sourceLimit) {
    // The part cut off one side is skipped on the other too: destination -3, source 0, length 10
    // becomes destination 0, source 3, length 7.
    if (destination < 0) {
        source -= destination;
        length += destination;
        destination = 0;
    }
    // This can only raise the destination, so it does not undo the step above: source -2,
    // destination 5, length 10 becomes source 0, destination 7, length 8.
    if (source < 0) {
        destination -= source;
        length += source;
        source = 0;
    }
    // Either difference is negative when a start lies beyond its limit, and a negative requested
    // length passes through, hence a result that may be below zero.
    length = std::min({length, destinationLimit - destination, sourceLimit - source});
    return length;
}

}  // namespace

VrelDeviceContext* liveDeviceContext(HDC dc) {
    for (VrelDeviceContext* live : gdi().contexts) {
        if (live == dc) return live;
    }
    return nullptr;
}

}  // namespace vrel::platform::detail

namespace vrel::platform {

namespace {
ShownHook& shownHook() {
    static ShownHook hook;
    return hook;
}
}  // namespace

void onPixelsShown(ShownHook hook) { shownHook() = std::move(hook); }

// The stock bitmap is not counted.
int liveBitmaps() { return static_cast<int>(detail::gdi().bitmaps.size()); }
int liveDeviceContexts() { return static_cast<int>(detail::gdi().contexts.size()); }

}  // namespace vrel::platform

using vrel::platform::FailingCall;
using vrel::platform::detail::gdi;
using vrel::platform::detail::liveBitmap;
using vrel::platform::detail::liveDeviceContext;
using vrel::platform::detail::liveWindow;
using vrel::platform::detail::takeInjectedFailure;
using Kind = VrelDeviceContext::Kind;

HDC GetDC(HWND window) {
    // Checked before the injected failure is asked for, so a call with a bad handle does not reach
    // the injection.
    if (window != nullptr && liveWindow(window) == nullptr) return nullptr;
    if (takeInjectedFailure(FailingCall::GetDC)) return nullptr;
    return vrel::platform::detail::newContext(Kind::Window, window);
}

// Accepts contexts from GetDC and BeginPaint; a memory context gives 0 and must go to DeleteDC
// instead.
int ReleaseDC(HWND /*window*/, HDC handle) {
    VrelDeviceContext* dc = liveDeviceContext(handle);
    if (dc == nullptr || dc->kind != Kind::Window) return 0;
    vrel::platform::detail::deleteContext(dc);
    return 1;
}

HDC BeginPaint(HWND handle, PAINTSTRUCT* paint) {
    VrelWindow* window = liveWindow(handle);
    if (window == nullptr || paint == nullptr) return nullptr;
    // Validated even when no context can be had, so WM_PAINT does not come back forever.
    window->needsPaint = false;
    // Returns before *paint is written, so the caller must not read it after this failure.
    if (takeInjectedFailure(FailingCall::BeginPaint)) return nullptr;
    HDC dc = vrel::platform::detail::newContext(Kind::Window, handle);
    *paint = PAINTSTRUCT{};
    paint->hdc = dc;
    // The whole client area is reported each time; no smaller dirty region is tracked.
    paint->rcPaint = RECT{0, 0, window->clientWidth, window->clientHeight};
    return dc;
}

BOOL EndPaint(HWND window, const PAINTSTRUCT* paint) {
    if (paint == nullptr) return FALSE;
    ReleaseDC(window, paint->hdc);
    return TRUE;
}

// `dc` serves only as a validity check, null being allowed; the new context takes nothing from it.
HDC CreateCompatibleDC(HDC dc) {
    if (dc != nullptr && liveDeviceContext(dc) == nullptr) return nullptr;
    if (takeInjectedFailure(FailingCall::CreateCompatibleDC)) return nullptr;
    return vrel::platform::detail::newContext(Kind::Memory, nullptr);
}

BOOL DeleteDC(HDC handle) {
    VrelDeviceContext* dc = liveDeviceContext(handle);
    if (dc == nullptr || dc->kind != Kind::Memory) return FALSE;
    vrel::platform::detail::deleteContext(dc);
    return TRUE;
}

HBITMAP CreateDIBSection(HDC /*dc*/, const BITMAPINFO* info, UINT usage, void** bits,
                         HANDLE section, DWORD /*offset*/) {
    // Cleared before any check, so each failing return below leaves the caller with a null pixel
    // pointer.
    if (bits != nullptr) *bits = nullptr;
    if (info == nullptr || usage != DIB_RGB_COLORS || section != nullptr) return nullptr;
    const BITMAPINFOHEADER& header = info->bmiHeader;
    if (header.biSize < sizeof(BITMAPINFOHEADER) || header.biPlanes != 1 ||
        header.biBitCount != 32 || header.biCompression != BI_RGB) {
        return nullptr;
    }
    // Top-down only (negative height); a zero width or height makes no bitmap.
    if (header.biWidth <= 0 || header.biHeight >= 0) return nullptr;
    const std::int64_t width = header.biWidth;
    // Widened before negating, since the lowest 32-bit height has no positive 32-bit counterpart.
    const std::int64_t height = -static_cast<std::int64_t>(header.biHeight);
    // Cannot wrap: even the largest width and height give slightly less than 2^64 bytes. At the
    // limit, 16384 by 16384 is exactly 2^30 bytes and is accepted.
    const auto bytes = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * 4u;
    if (bytes > vrel::platform::detail::kMaxBitmapBytes) return nullptr;
    if (takeInjectedFailure(FailingCall::CreateDIBSection)) return nullptr;

    const auto count = static_cast<std::size_t>(width * height);
    auto* pixels = static_cast<std::uint32_t*>(std::malloc(count * sizeof(std::uint32_t)));
    if (pixels == nullptr) return nullptr;
    // New pixels are not promised to be black: a visible pattern catches code that assumes it.
    std::memset(pixels, vrel::platform::detail::kFreshBitmapByte, count * sizeof(std::uint32_t));
    auto* bitmap = new (std::nothrow)
        VrelBitmap{static_cast<int>(width), static_cast<int>(height), pixels, nullptr};
    if (bitmap == nullptr) {
        std::free(pixels);
        return nullptr;
    }
    gdi().bitmaps.push_back(bitmap);
    // The caller draws straight into this memory, which belongs to the bitmap and is valid until
    // DeleteObject.
    if (bits != nullptr) *bits = pixels;
    return bitmap;
}

// Returns the bitmap that was selected before, so the caller can put it back and then delete its
// own. Every refusal comes before the first change, leaving the context as it was.
HGDIOBJ SelectObject(HDC handle, HGDIOBJ object) {
    VrelDeviceContext* dc = liveDeviceContext(handle);
    if (dc == nullptr || dc->kind != Kind::Memory) return nullptr;
    VrelBitmap* stock = &gdi().stock;
    VrelBitmap* bitmap = object == stock ? stock : liveBitmap(object);
    if (bitmap == nullptr) return nullptr;
    // A bitmap can be selected into one context at a time.
    if (bitmap != stock && bitmap->selectedInto != nullptr && bitmap->selectedInto != dc) {
        return nullptr;
    }
    VrelBitmap* previous = dc->bitmap;
    // Must precede setting the new owner: when the same bitmap is selected again, the opposite
    // order would leave it marked as unselected while the context still uses it.
    if (previous != stock) previous->selectedInto = nullptr;
    dc->bitmap = bitmap;
    if (bitmap != stock) bitmap->selectedInto = dc;
    return previous;
}

BOOL DeleteObject(HGDIOBJ object) {
    if (object == &gdi().stock) return TRUE;  // stock objects are never freed
    VrelBitmap* bitmap = liveBitmap(object);
    // A bitmap in use by a context is refused; select another one or delete the context first.
    if (bitmap == nullptr || bitmap->selectedInto != nullptr) return FALSE;
    auto& bitmaps = gdi().bitmaps;
    bitmaps.erase(std::find(bitmaps.begin(), bitmaps.end(), bitmap));
    std::free(bitmap->pixels);
    delete bitmap;
    return TRUE;
}

BOOL BitBlt(HDC destination, int x, int y, int width, int height, HDC source, int sourceX,
            int sourceY, DWORD rasterOperation) {
    VrelDeviceContext* to = liveDeviceContext(destination);
    VrelDeviceContext* from = liveDeviceContext(source);
    if (rasterOperation != SRCCOPY || to == nullptr || from == nullptr ||
        to->kind != Kind::Window || from->kind != Kind::Memory) {
        return FALSE;
    }
    VrelWindow* window = liveWindow(to->window);
    if (window == nullptr) return FALSE;
    const VrelBitmap& bitmap = *from->bitmap;

    // 64-bit, so that clipSpan can negate and add extreme int coordinates without overflow.
    long long toX = x, fromX = sourceX, toY = y, fromY = sourceY;
    long long columns = vrel::platform::detail::clipSpan(toX, fromX, width, window->clientWidth,
                                                         bitmap.width);
    long long rows = vrel::platform::detail::clipSpan(toY, fromY, height, window->clientHeight,
                                                      bitmap.height);
    if (columns <= 0 || rows <= 0) return TRUE;  // nothing visible to copy
    // The first visible pixel: with a bitmap 100 wide, fromX 3 and fromY 2 give word 203. Rows
    // remain a full bitmap width apart after clipping, which is why bitmap.width is passed as the
    // stride.
    const std::uint32_t* shown = bitmap.pixels + fromY * bitmap.width + fromX;
    vrel::platform::detail::currentDisplay().present(
        window->displayId, shown, bitmap.width, static_cast<int>(toX), static_cast<int>(toY),
        static_cast<int>(columns), static_cast<int>(rows));
    if (const vrel::platform::ShownHook& hook = vrel::platform::shownHook()) {
        hook({to->window, shown, bitmap.width, static_cast<int>(columns), static_cast<int>(rows)});
    }
    return TRUE;
}
