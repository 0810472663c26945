#pragma once

// Which sanitizers this translation unit is built with, as GCC (__SANITIZE_*__) and Clang
// (__has_feature) each tell it: VREL_ADDRESS_SANITIZER, VREL_THREAD_SANITIZER. Code that
// hands out memory of its own steps aside under them, so that they see every allocation.

#if defined(__SANITIZE_ADDRESS__)
#define VREL_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VREL_ADDRESS_SANITIZER 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define VREL_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VREL_THREAD_SANITIZER 1
#endif
#endif
