#include "app/program.h"

#include <cstdio>
#include <new>
#include <string>

#include "app/clock.h"
#include "app/demo_scene.h"
#include "app/program_options.h"
#include "app/scene_driver.h"
#include "app/user_message.h"
#include "core/fatal.h"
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
int argumentCount = 0;
const char* const* argumentValues = nullptr;

namespace {

constexpr char kWindowClassName[] = "vrel";
constexpr int kWindowWidth = 240;   // outer size, frame and caption included
constexpr int kWindowHeight = 200;

bool registerWindowClass(HINSTANCE instance) {
    WNDCLASSA windowClass{};
    windowClass.style = CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS;  // repaint on any size change
    windowClass.lpfnWndProc = windowProc;
    windowClass.cbClsExtra = 0;
    windowClass.cbWndExtra = 0;
    windowClass.hInstance = instance;
    windowClass.hIcon = nullptr;
    windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    // No background brush: the window procedure paints the whole client area.
    windowClass.hbrBackground = nullptr;
    windowClass.lpszMenuName = nullptr;
    windowClass.lpszClassName = "vrel";
    return RegisterClassA(&windowClass) != 0;
}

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

int runProgram(int argc, const char* const* argv) {
    if (argc <= 1) {
        if (!registerWindowClass(instanceHandle)) return kClassRegistrationFailedExit;
        runDemo();
        return exitCode;
    }
    // Arguments are read before anything else, so that a bad one opens no window.
    ProgramOptions options;
    std::string error;
    switch (parseProgramOptions(argc, argv, options, error)) {
        case ProgramAction::Help:
            showUsage(programUsage());
            return 0;
        case ProgramAction::Error:
            showError(error);
            return kBadArgumentExit;
        case ProgramAction::Scene:
            break;
    }
    if (!registerWindowClass(instanceHandle)) return kClassRegistrationFailedExit;
    try {
        return runScene(options);
    } catch (const std::bad_alloc&) {
        // The scene's memory was checked up front; this is what the check could not foresee.
        showError("out of memory");
        return kOutOfMemoryExit;
    }
}

}  // namespace vrel

int WINAPI WinMain(HINSTANCE instance, HINSTANCE /*previousInstance*/, LPSTR /*commandLine*/,
                   int show) {
    vrel::showCommand = show;
    vrel::instanceHandle = instance;
#ifdef _WIN32
    // The C runtime splits the command line as it does for main.
    return vrel::runProgram(__argc, __argv);
#else
    return vrel::runProgram(vrel::argumentCount, vrel::argumentValues);
#endif
}
