#pragma once

// The peer tracers' wide kernels, one set per vector width, each compiled in a translation
// unit of its own with that width's target flags (wide_kernels_avx2.cpp, wide_kernels_avx512.cpp)
// and chosen at run time from the processor's features. Each unit's code lives in a namespace
// of its own and reaches the rest of the program only through these function pointers, so no
// function compiled for a wide target can be linked in place of code that other processors run.

#include "bench/sphere_table.h"
#include "core/vec3.h"

namespace vrel::bench {

struct WideKernels {
    int lanes;         // floats per vector
    const char* name;  // the instruction set, for reports
    // See sphere_lanes.h: nearestSphere, hitBeforeLight and sphereAgainstRays at this width
    // (the last for packets of exactly `lanes` rays).
    int (*nearestSphere)(const SphereTable& spheres, const Ray& ray, float& t);
    bool (*hitBeforeLight)(const SphereTable& spheres, const Ray& ray);
    unsigned (*sphereAgainstRays)(const SphereTable& spheres, int sphere, const int* valid,
                                  const RayPacketView& rays);
};

// The kernels of the given width (8: AVX2, 16: AVX-512) when this processor runs them, else
// null.
const WideKernels* wideKernels(int lanes);

namespace avx2 {
extern const WideKernels kernels;  // call only where the processor has AVX2
}
namespace avx512 {
extern const WideKernels kernels;  // call only where the processor has AVX-512F
}

}  // namespace vrel::bench
