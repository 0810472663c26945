#pragma once

// Objects that own a window. A WindowClient is told about input and size changes through its
// virtual operations and draws into an off-screen framebuffer, a 32-bit top-down bitmap as
// large as the window's client area, which it then presents. The registry pairs each window
// with its WindowRecord; windowProc keeps the records and turns messages into client calls.

#include <cstdint>

#include "core/node_pool.h"
#include "platform/win_api.h"

namespace vrel {

struct Point {
    std::int32_t x;  // client-area pixels from the left edge
    std::int32_t y;  // client-area pixels from the top edge
};

struct Size {
    std::int32_t width;   // pixels, 0..65535
    std::int32_t height;  // pixels, 0..65535
};

struct Framebuffer {
    std::uint32_t* pixels;   // top-left pixel, 0x00RRGGBB words row by row; null without bitmap
    HBITMAP bitmap;          // the DIB section, or null
    HBITMAP previousBitmap;  // what memoryDC held before bitmap; selected back before deletion
    BITMAPINFO bitmapInfo;   // width = client width, height = -client height (top-down)
    HDC memoryDC;            // made at the first successful resize, kept for the record's life
};

class WindowClient;

struct WindowRecord {
    HWND window;
    Size size;  // client area from the last WM_SIZE (0, 0 before it), even without a bitmap
    Framebuffer framebuffer;
    WindowClient* client;  // owns the window; not owned by the record
};

// The process-wide list of records (ListNode values point to WindowRecords), newest first.
// Empty before main runs; at exit, whatever is still in it is released.
extern ListNode* windowRegistry;

// Walk the registry from its head; the first match, or null.
WindowRecord* findByWindow(HWND window);
WindowRecord* findByClient(const WindowClient* client);

// The window procedure of every window that has a WindowClient; the creation parameter of
// CreateWindowExA is the client.
LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// One line saying why the last window could not be created, for the user.
const char* windowFailureReason();

class WindowClient {
public:
    WindowClient() = default;
    // The registry knows a client by its address: a copy would be a client without a window.
    WindowClient(const WindowClient&) = delete;
    WindowClient& operator=(const WindowClient&) = delete;

    // Closes the window if it still exists.
    virtual ~WindowClient();
    // True while the registry holds a record for this client.
    virtual bool hasWindow() const;
    // The per-frame work; here just present.
    virtual void frame();
    // Position in client pixels, each coordinate the unsigned 16 bits of the message.
    virtual void onMouseMove(Point* position);
    // button 0 left, 1 right, 2 middle. A double click comes as (down false, doubleClick true)
    // after the ordinary press and release of its first click.
    virtual void onMouseButton(int button, bool down, bool doubleClick);
    // Every key-down, auto-repeats included, and every key-up. Returns true when handled.
    virtual bool onKey(int virtualKey, bool down);
    // `size` is the record's own size, so it stays current.
    virtual void onResize(Size* size);

    // The client-area size; (0, 0) without a window. Later resizes show through the pointer.
    const Size* clientSize() const;
    // The framebuffer's pixels; null without a window or without a bitmap (nothing to draw).
    std::uint32_t* clientPixels() const;
    // Black on opaque white, from `position` to the framebuffer's right and bottom edges,
    // clipped there; a newline starts a new line. Nothing without a window.
    void drawText(const char* text, const Point* position);
    // Copies the framebuffer to the window. Nothing without a window or bitmap.
    void present();
    // Destroys the window; its record leaves the registry before this returns.
    void closeWindow();
};

}  // namespace vrel
