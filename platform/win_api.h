#pragma once

// The window-system interface vrel is written against: windows and their messages, device
// contexts, device-independent bitmaps, text, the keyboard state and the millisecond timer.
//
// On Windows this is the system's own. Elsewhere it is a small stand-in of ours with the same
// names and the behaviour the program relies on, drawn through SDL2 or, for tests and machines
// without a display, through a headless display (platform/display.h chooses between them).
// The numeric values of the constants are this layer's own: code must use the names. The only
// values code may rely on are those it documents below (letter keys, CS_* combination, BI_RGB).

#ifdef _WIN32
// No min and max macros: they would break std::min and std::max in every file that includes
// this one.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <mmsystem.h>
#else

#include <cstdint>

// Opaque handle targets; only the platform layer knows what is behind them.
struct VrelWindow;
struct VrelDeviceContext;
struct VrelBitmap;
struct VrelInstance;
struct VrelCursor;
struct VrelIcon;
struct VrelBrush;
struct VrelMenu;

// Calling-convention markers; meaningful only on 32-bit Windows.
#define WINAPI
#define CALLBACK

// ---- Scalar types (sizes as on Windows: LONG and DWORD are 32 bits) ----
using BOOL = int;
using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using SHORT = std::int16_t;
using UINT = unsigned int;
using ATOM = WORD;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using LPCSTR = const char*;
using LPSTR = char*;
using LPVOID = void*;

inline constexpr BOOL FALSE = 0;
inline constexpr BOOL TRUE = 1;

// ---- Handles ----
using HANDLE = void*;
using HWND = VrelWindow*;
using HDC = VrelDeviceContext*;
using HGDIOBJ = void*;  // any drawing object; a bitmap handle converts to it implicitly
using HBITMAP = VrelBitmap*;
using HINSTANCE = VrelInstance*;
using HCURSOR = VrelCursor*;
using HICON = VrelIcon*;
using HBRUSH = VrelBrush*;
using HMENU = VrelMenu*;

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);

// ---- Structures ----
struct POINT {
    LONG x;
    LONG y;
};

struct RECT {
    LONG left;
    LONG top;
    LONG right;   // exclusive
    LONG bottom;  // exclusive
};

struct MSG {
    HWND hwnd;  // null for thread messages (WM_QUIT)
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;  // timeGetTime() when the message was queued
    POINT pt;    // not tracked by this layer: always (0, 0)
};

struct WNDCLASSA {
    UINT style;  // CS_* flags
    WNDPROC lpfnWndProc;
    int cbClsExtra;  // must be 0 here: no extra class bytes are kept
    int cbWndExtra;  // must be 0 here: no extra window bytes are kept
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
};

// What WM_CREATE's lParam points to.
struct CREATESTRUCTA {
    LPVOID lpCreateParams;  // the last argument of CreateWindowExA
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    int cy;  // outer height
    int cx;  // outer width
    int y;
    int x;
    LONG style;
    LPCSTR lpszName;
    LPCSTR lpszClass;
    DWORD dwExStyle;
};

struct PAINTSTRUCT {
    HDC hdc;
    BOOL fErase;
    RECT rcPaint;  // always the whole client area here
    BOOL fRestore;
    BOOL fIncUpdate;
    BYTE rgbReserved[32];
};

struct BITMAPINFOHEADER {
    DWORD biSize;  // 40
    LONG biWidth;
    LONG biHeight;  // negative: top-down rows (the only layout this layer makes)
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40, "the header size field is 40");

struct RGBQUAD {
    BYTE rgbBlue;
    BYTE rgbGreen;
    BYTE rgbRed;
    BYTE rgbReserved;
};

struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];
};

// ---- Messages ----
inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_CREATE = 0x0001;   // lParam: CREATESTRUCTA*; return -1 to refuse
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_SIZE = 0x0003;     // lParam: client width low 16 bits, height high 16
inline constexpr UINT WM_PAINT = 0x0004;
inline constexpr UINT WM_CLOSE = 0x0005;
inline constexpr UINT WM_QUIT = 0x0006;     // wParam: the code given to PostQuitMessage
inline constexpr UINT WM_KEYDOWN = 0x0010;  // wParam: virtual key; lParam bit 30: auto-repeat
inline constexpr UINT WM_KEYUP = 0x0011;
inline constexpr UINT WM_MOUSEMOVE = 0x0020;  // lParam: x low 16 bits, y high 16 bits
inline constexpr UINT WM_LBUTTONDOWN = 0x0021;
inline constexpr UINT WM_LBUTTONUP = 0x0022;
inline constexpr UINT WM_LBUTTONDBLCLK = 0x0023;
inline constexpr UINT WM_RBUTTONDOWN = 0x0024;
inline constexpr UINT WM_RBUTTONUP = 0x0025;
inline constexpr UINT WM_RBUTTONDBLCLK = 0x0026;
inline constexpr UINT WM_MBUTTONDOWN = 0x0027;
inline constexpr UINT WM_MBUTTONUP = 0x0028;
inline constexpr UINT WM_MBUTTONDBLCLK = 0x0029;

// WM_SIZE wParam
inline constexpr WPARAM SIZE_RESTORED = 0;
inline constexpr WPARAM SIZE_MINIMIZED = 1;

// ---- Virtual keys. Letters and digits are their upper-case character codes ('A' is 65). ----
inline constexpr int VK_SHIFT = 0x10;
inline constexpr int VK_ESCAPE = 0x1B;
inline constexpr int VK_SPACE = 0x20;
inline constexpr int VK_LEFT = 0x25;
inline constexpr int VK_UP = 0x26;
inline constexpr int VK_RIGHT = 0x27;
inline constexpr int VK_DOWN = 0x28;

// ---- Window class styles (CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS is 11) ----
inline constexpr UINT CS_VREDRAW = 0x0001;
inline constexpr UINT CS_HREDRAW = 0x0002;
inline constexpr UINT CS_DBLCLKS = 0x0008;  // second press of a double click: *BUTTONDBLCLK

// ---- Window styles ----
inline constexpr DWORD WS_CAPTION = 0x0001;
inline constexpr DWORD WS_SYSMENU = 0x0002;
inline constexpr DWORD WS_THICKFRAME = 0x0004;  // resizable
inline constexpr DWORD WS_MINIMIZEBOX = 0x0008;
inline constexpr DWORD WS_MAXIMIZEBOX = 0x0010;
inline constexpr DWORD WS_VISIBLE = 0x0100;
inline constexpr DWORD WS_OVERLAPPEDWINDOW =
    WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;

inline constexpr int CW_USEDEFAULT = INT32_MIN;  // let the system choose position or size

// ShowWindow commands: SW_HIDE hides, every other value shows.
inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_SHOW = 5;
inline constexpr int SW_SHOWDEFAULT = 10;

inline constexpr UINT PM_NOREMOVE = 0;
inline constexpr UINT PM_REMOVE = 1;

inline constexpr DWORD SRCCOPY = 0x0001;  // the only raster operation BitBlt supports here
inline constexpr UINT DIB_RGB_COLORS = 0;
inline constexpr DWORD BI_RGB = 0;        // uncompressed
inline constexpr UINT DT_TOP = 0;         // DrawTextA: top-aligned, left-aligned, no wrap
inline constexpr UINT DT_LEFT = 0;

inline constexpr LPCSTR IDC_ARROW = "arrow";  // the standard arrow cursor for LoadCursorA

// ---- Windows and messages ----
ATOM RegisterClassA(const WNDCLASSA* windowClass);  // 0 on failure or when the name is taken
HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name);

// Opens a hidden top-level window (visible at once with WS_VISIBLE). Before it returns, the
// window procedure receives WM_CREATE and then the first WM_SIZE. Width and height are the
// outer size: a frame of 8 px left, right and below and a 31 px caption are taken off for the
// client area. Returns null when the class is unknown, the display cannot open a window or
// WM_CREATE returns -1; vrel::platform::displayFailureReason() then says why.
HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR title, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                     LPVOID createParam);
BOOL ShowWindow(HWND window, int command);  // the previous visibility
BOOL UpdateWindow(HWND window);             // sends a pending WM_PAINT of a visible window now
// Sends WM_DESTROY before it returns and drops the window's queued messages.
BOOL DestroyWindow(HWND window);

// Input from the display is turned into messages here. Posted and input messages come first,
// in order; then WM_QUIT once PostQuitMessage was called (whatever the window filter); then
// WM_PAINT, until the window is validated. A null window and a 0, 0 range mean every message.
BOOL PeekMessageA(MSG* message, HWND window, UINT first, UINT last, UINT remove);
LRESULT DispatchMessageA(const MSG* message);
// WM_CLOSE destroys the window, WM_PAINT validates it; everything else returns 0.
LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);  // a later PeekMessageA retrieves WM_QUIT, wParam the code

// ---- Painting and drawing ----
HDC BeginPaint(HWND window, PAINTSTRUCT* paint);  // validates the window even when it fails
BOOL EndPaint(HWND window, const PAINTSTRUCT* paint);
HDC GetDC(HWND window);  // the window's client area, or null
int ReleaseDC(HWND window, HDC dc);

// A memory context starts with a 1x1 stock bitmap selected, which SelectObject hands back.
HDC CreateCompatibleDC(HDC dc);
BOOL DeleteDC(HDC dc);

// Only 32-bit, uncompressed, top-down (negative height) bitmaps of at most 1 GiB are made.
// *bits receives the first (top-left) pixel, a 32-bit word 0x00RRGGBB; rows follow each other
// without gaps. The initial contents are undefined (here: every byte 0xCD). Null (and *bits
// null) on failure, for example for a zero width or height.
HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section,
                         DWORD offset);
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);  // the previously selected bitmap, null on failure
BOOL DeleteObject(HGDIOBJ object);  // FALSE while the bitmap is selected into a context

// Copies from a memory context to a window context (presents on the display), clipped to
// both. Only SRCCOPY.
BOOL BitBlt(HDC destination, int x, int y, int width, int height, HDC source, int sourceX,
            int sourceY, DWORD rasterOperation);

// Draws black text on an opaque white background in a monospaced font into the bitmap of a
// memory context, from the rectangle's top-left corner; a newline starts a new line; output is
// clipped to the rectangle and the bitmap. A length of -1 means zero-terminated. Only format 0
// is supported. Returns the height of the text in pixels, 0 when nothing could be drawn.
int DrawTextA(HDC dc, LPCSTR text, int length, RECT* rect, UINT format);

// ---- Keyboard and timer ----
SHORT GetAsyncKeyState(int virtualKey);  // bit 0x8000 set while the key is held
DWORD timeGetTime();                     // milliseconds, wrapping at 2^32

#endif
