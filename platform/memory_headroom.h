#pragma once

// How much more memory the process can have, asked before a large allocation that could not
// be recovered from half-way. Linux overcommits: an allocation beyond the machine's memory
// often succeeds and the process is killed later, when the pages are touched, so a program
// that means to build something large compares its estimate with this first.

#include <cstdint>

#ifdef _WIN32
#include "platform/win_api.h"
#endif

namespace vrel::platform {

inline constexpr std::uint64_t kUnknownHeadroom = UINT64_MAX;

struct MemoryHeadroom {
    // Bytes the process can still fill: the lesser of the memory the system has available and
    // what the process's data limit leaves. kUnknownHeadroom where neither is known.
    std::uint64_t memory = kUnknownHeadroom;
    // Bytes of address space the process's address-space limit leaves (threads' stacks and
    // the allocator's reservations count here, filled or not). kUnknownHeadroom without one.
    std::uint64_t addressSpace = kUnknownHeadroom;
};

#ifdef _WIN32
// Windows commits what it hands out, so an allocation fails at once rather than later; the
// figures still let a program refuse before it starts.
inline MemoryHeadroom memoryHeadroom() {
    MemoryHeadroom headroom;
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (GlobalMemoryStatusEx(&status)) {
        headroom.memory = status.ullAvailPageFile;  // what can still be committed
        headroom.addressSpace = status.ullAvailVirtual;
    }
    return headroom;
}
#else
// From /proc/meminfo's MemAvailable, /proc/self/status's VmData and VmSize, and the limits
// RLIMIT_DATA and RLIMIT_AS.
MemoryHeadroom memoryHeadroom();
#endif

}  // namespace vrel::platform
