#pragma once

// The program's entry and main loop: register the window class, build the demo, open its
// window, then drain messages, move the lights and render a frame, as fast as the machine
// allows, until the window is closed. With arguments, the same for the scene they name
// (app/scene_driver.h).

#include "platform/win_api.h"

namespace vrel {

class WindowClient;

inline constexpr int kClassRegistrationFailedExit = -1;
// The window could not be opened (for example, no display): no quit message would ever come.
inline constexpr int kNoWindowExit = 1;

extern HINSTANCE instanceHandle;  // the instance passed to WinMain
extern int showCommand;           // the show command passed to WinMain
extern int exitCode;              // from the quit message; returned by WinMain

// The command line as main received it, program name first, for WinMain to read; none unless
// main sets it. (On Windows WinMain reads the C runtime's __argc and __argv instead.)
extern int argumentCount;
extern const char* const* argumentValues;

// Opens a visible top-level window whose window procedure attaches it to `client`.
bool createWindow(WindowClient* client, const char* title);
// Retrieves and dispatches every waiting message; true when the quit message was among them.
bool pumpMessages();
// Builds, runs and takes down the demo; the exit code travels through exitCode.
void runDemo();
// What WinMain does once it has stored its instance and show command: without arguments
// (argc at most 1) the demo, exactly as it has always run; else the usage, a one-line refusal
// of a bad argument (kBadArgumentExit) or the scene the arguments name. Returns the exit code.
int runProgram(int argc, const char* const* argv);

}  // namespace vrel

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previousInstance, LPSTR commandLine, int show);
