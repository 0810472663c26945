#pragma once

// The brute-force peer in vector lanes: every ray (primary, reflected and shadow) tests every
// sphere, a vector's width of spheres at a time, with the sphere test's own float formula in
// each lane and ties to the sphere listed first; the shading is vrel's. So its pictures are
// the scalar brute force's (tools/brute_force_trace.h) word for word, at a fraction of the cost.

#include <cstdint>

#include "bench/sphere_columns.h"
#include "core/vec3.h"

namespace vrel {

class Camera;
class Scene;

namespace bench {

struct WideKernels;

class WideBruteForce {
public:
    // `kernels` must be ones this processor runs (see wide_kernels.h).
    WideBruteForce(const Scene& scene, const WideKernels& kernels);

    int lanes() const;

    // As bruteForceTrace and the brute force's shadow test.
    float trace(const Ray& ray, Color& colour, int depth) const;
    bool shadowed(const Ray& ray) const;
    // As bruteForceFrame.
    void frame(const Camera& camera, float stepX, float stepY, std::uint32_t* pixels, int width,
               int height) const;

private:
    const Scene& scene;
    const WideKernels& kernels;
    SphereColumns spheres;
};

}  // namespace bench
}  // namespace vrel
