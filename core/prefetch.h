#pragma once

namespace vrel {

// A hint that the memory at p is about to be read; nothing where the compiler offers no such
// hint. Results never depend on it.
inline void prefetch(const void* p) {
#if defined(__GNUC__)
    __builtin_prefetch(p);
#else
    (void)p;
#endif
}

}  // namespace vrel
