// The wide kernels at eight lanes. Built with -mavx2 (and without FMA): only the dispatch in
// wide_kernels.cpp may send work here, after checking the processor.

#include "bench/float_lanes_avx2.h"
#include "bench/sphere_lanes.h"
#include "bench/wide_kernels.h"

namespace vrel::bench::avx2 {

namespace {

int nearest(const SphereTable& spheres, const Ray& ray, float& t) {
    return nearestSphere<FloatLanes>(spheres, ray, t);
}

bool beforeLight(const SphereTable& spheres, const Ray& ray) {
    return hitBeforeLight<FloatLanes>(spheres, ray);
}

unsigned againstRays(const SphereTable& spheres, int sphere, const int* valid,
                     const RayPacketView& rays) {
    return sphereAgainstRays<FloatLanes>(spheres, sphere, valid, rays);
}

}  // namespace

// Constant-initialised: building the table runs no instruction of this unit.
const WideKernels kernels{FloatLanes::kLanes, "AVX2", nearest, beforeLight, againstRays};

}  // namespace vrel::bench::avx2
