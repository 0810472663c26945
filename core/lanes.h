#pragma once

// The lane types of this build, chosen once for every file that includes this header: SSE2
// registers on targets that have them (every x86-64), plain floats elsewhere. Both give the
// same bits. A wider form chosen at run time would live in a namespace and translation unit of
// its own, built with its own target flags, and be named there explicitly, not here.
//
// lanes::OneRay holds a single ray (the cursor's walk), lanes::FourRays four neighbouring rays
// (the pixel loop's groups and the packet walk).

#if defined(__SSE2__)
#include "core/lanes_sse2.h"
namespace vrel {
namespace lanes = sse2;
}  // namespace vrel
#else
#include "core/lanes_scalar.h"
namespace vrel {
namespace lanes = scalar;
}  // namespace vrel
#endif
