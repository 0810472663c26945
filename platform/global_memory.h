#pragma once

// Fixed-memory blocks for the list-node pool. On Windows these are the system's own; elsewhere
// a small stand-in over the C heap with the two properties the pool relies on: a block stays
// in place until it is freed, and a request can be refused (null).

#include <cstddef>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX  // keep std::min and std::max usable (see win_api.h)
#endif
#include <windows.h>
#else

inline constexpr unsigned GMEM_FIXED = 0;

// Returns `bytes` of memory that does not move, or null when the request is refused.
// Only GMEM_FIXED (contents not cleared) is supported.
void* GlobalAlloc(unsigned flags, std::size_t bytes);

// Frees a block from GlobalAlloc. Returns null on success, as the pool expects.
void* GlobalFree(void* block);

namespace vrel::platform {

// Test hooks: the next `count` GlobalAlloc requests are refused.
void refuseGlobalAllocs(int count);
// Blocks handed out by GlobalAlloc and not yet freed.
int liveGlobalBlocks();

}  // namespace vrel::platform

#endif
