#include "app/program.h"

#include <cstdio>

#include "app/clock.h"
#include "app/demo_scene.h"
#include "core/node_pool.h"
#include "host/window_client.h"
#include "platform/display.h"
#include "platform/process_heap.h"
#include "render/camera.h"
#include "render/trace_view.h"
#include "render/view_plane_fit.h"

namespace vrel {

HINSTANCE instanceHandle = nullptr;
int showCommand = 0;
int exitCode = 0;

namespace {

constexpr char kWindowClassName[] = "vrel";
constexpr int kWindowWidth = 240;   // outer size, frame and caption included
constexpr int kWindowHeight = 200;

}  // namespace

bool createWindow(WindowClient* client, const char* title) {
    HWND window = CreateWindowExA(0, kWindowClassName, title, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                  0, kWindowWidth, kWindowHeight, nullptr, nullptr,
                                  instanceHandle, client);
    if (window == nullptr) return false;
    ShowWindow(window, showCommand);
    UpdateWindow(window);
    return true;
}

bool pumpMessages() {
    bool quit = false;
    MSG message;
    // Key messages are not translated: the program receives no character messages.
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            exitCode = static_cast<int>(message.wParam);
            quit = true;
        }
        DispatchMessageA(&message);
    }
    return quit;
}

void runDemo() {
    setFpuPrecision(0.0f);
    platform::prepareHeap(kDemoStartupHeapBytes);

    DemoScene demo;  // scene, lights, materials, the sphere cluster and the finalised tree
    // The view is declared after the scene so it is destroyed first.
    TraceView view(&demo.scene, demoStartCamera(), Expand);

    if (!createWindow(&view, "vrel")) {
        std::fprintf(stderr, "vrel: %s\n", platform::displayFailureReason());
        exitCode = kNoWindowExit;
        return;
    }

    updateClock();
    const float startTime = static_cast<float>(currentTime);
    while (!pumpMessages()) {
        demo.moveLights(currentTime - startTime);
        view.frame();
    }
}

}  // namespace vrel

int WINAPI WinMain(HINSTANCE instance, HINSTANCE /*previousInstance*/, LPSTR /*commandLine*/,
                   int show) {
    vrel::showCommand = show;
    vrel::instanceHandle = instance;

    WNDCLASSA windowClass{};
    windowClass.style = CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS;  // repaint on any size change
    windowClass.lpfnWndProc = vrel::windowProc;
    windowClass.cbClsExtra = 0;
    windowClass.cbWndExtra = 0;
    windowClass.hInstance = instance;
    windowClass.hIcon = nullptr;
    windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    // No background brush: the window procedure paints the whole client area.
    windowClass.hbrBackground = nullptr;
    windowClass.lpszMenuName = nullptr;
    windowClass.lpszClassName = "vrel";
    if (RegisterClassA(&windowClass) == 0) return vrel::kClassRegistrationFailedExit;

    vrel::runDemo();
    return vrel::exitCode;
}
