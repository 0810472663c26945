#pragma once

#include <cstddef>
#include <new>

namespace vrel {

// Ends the process with a one-line reason on standard error and exit code kOutOfMemoryExit.
// Used where an allocation failure leaves no sound way to go on (a kd-tree cannot be half
// built); callers that can degrade gracefully do so instead.
inline constexpr int kOutOfMemoryExit = 3;
[[noreturn]] void dieOutOfMemory(const char* what);

// new T[count], or, without the memory, the end of the process as dieOutOfMemory(what) ends it.
template <class T>
T* newArrayOrDie(std::size_t count, const char* what) {
    T* array = new (std::nothrow) T[count];
    if (array == nullptr) dieOutOfMemory(what);
    return array;
}

}  // namespace vrel
