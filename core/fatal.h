#pragma once

namespace vrel {

// Ends the process with a one-line reason on standard error and exit code kOutOfMemoryExit.
// Used where an allocation failure leaves no sound way to go on (a kd-tree cannot be half
// built); callers that can degrade gracefully do so instead.
inline constexpr int kOutOfMemoryExit = 3;
[[noreturn]] void dieOutOfMemory(const char* what);

}  // namespace vrel
