#include "platform/memory_headroom.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace vrel::platform {

namespace {

// The value of a "Name: N kB" line of a /proc file, in bytes; false when there is none.
bool procKilobytes(const char* path, const char* name, std::uint64_t& bytes) {
    std::FILE* file = std::fopen(path, "r");
    if (file == nullptr) return false;
    const std::size_t nameLength = std::strlen(name);
    char line[256];
    bool found = false;
    while (!found && std::fgets(line, sizeof line, file) != nullptr) {
        unsigned long long kilobytes = 0;
        if (std::strncmp(line, name, nameLength) == 0 && line[nameLength] == ':' &&
            std::sscanf(line + nameLength + 1, "%llu kB", &kilobytes) == 1) {
            bytes = static_cast<std::uint64_t>(kilobytes) * 1024;
            found = true;
        }
    }
    std::fclose(file);
    return found;
}

// What the limit leaves beyond `used` bytes: kUnknownHeadroom without a limit, 0 when the
// process is at or past it, and the whole limit where the use cannot be read.
std::uint64_t leftUnder(int resource, const char* useField) {
    rlimit limit{};
    if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kUnknownHeadroom;
    const auto cap = static_cast<std::uint64_t>(limit.rlim_cur);
    std::uint64_t used = 0;
    procKilobytes("/proc/self/status", useField, used);
    return used >= cap ? 0 : cap - used;
}

}  // namespace

MemoryHeadroom memoryHeadroom() {
    MemoryHeadroom headroom;
    std::uint64_t available = kUnknownHeadroom;
    procKilobytes("/proc/meminfo", "MemAvailable", available);
    headroom.memory = std::min(available, leftUnder(RLIMIT_DATA, "VmData"));
    headroom.addressSpace = leftUnder(RLIMIT_AS, "VmSize");
    return headroom;
}

}  // namespace vrel::platform
