#pragma once

// The driver of every scene but the demo run without arguments, beside the demo's runDemo:
// reads the scene, refuses it when it is bad or too large for the memory, builds it, opens its
// window and runs the same main loop (drain the messages, move the lights, render a frame) until
// the window is closed.

namespace vrel {

struct ProgramOptions;

// Returns the exit code: the quit message's (0 when the window is closed); kBadArgumentExit
// for a scene that cannot be read or built; kOutOfMemoryExit for one the process has not the
// memory for; kNoWindowExit when the window cannot be opened. Every refusal is one line
// (app/user_message.h), before any window opens.
int runScene(const ProgramOptions& options);

}  // namespace vrel
