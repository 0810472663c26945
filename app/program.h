#pragma once

// The program's entry and main loop: register the window class, build the demo, open its
// window, then drain messages, move the lights and render a frame, as fast as the machine
// allows, until the window is closed.

#include "platform/win_api.h"

namespace vrel {

class WindowClient;

inline constexpr int kClassRegistrationFailedExit = -1;
// The window could not be opened (for example, no display): no quit message would ever come.
inline constexpr int kNoWindowExit = 1;

extern HINSTANCE instanceHandle;  // the instance passed to WinMain
extern int showCommand;           // the show command passed to WinMain
extern int exitCode;              // from the quit message; returned by WinMain

// Opens a visible top-level window whose window procedure attaches it to `client`.
bool createWindow(WindowClient* client, const char* title);
// Retrieves and dispatches every waiting message; true when the quit message was among them.
bool pumpMessages();
// Builds, runs and takes down the demo; the exit code travels through exitCode.
void runDemo();

}  // namespace vrel

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previousInstance, LPSTR commandLine, int show);
