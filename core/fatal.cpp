/*
 * Prints the reason, then leaves through std::exit, so atexit handlers still run.
 */
#include "core/fatal.h"

#include <cstdio>
#include <cstdlib>

namespace vrel {

void dieOutOfMemory(const char* what) {
    std::fprintf(stderr, "vrel: out of memory while %s\n", what);
    std::exit(kOutOfMemoryExit);
}

}  // namespace vrel
