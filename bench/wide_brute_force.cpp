/*
 * Finds a ray's nearest hit by running a kernel over the whole sphere table, then shades it,
 * passing this tracer along so that secondary rays can come back through trace and shadowed.
 */
#include "bench/wide_brute_force.h"

#include "bench/wide_kernels.h"
#include "core/constants.h"
#include "core/palette.h"
#include "geometry/sphere.h"
#include "render/pixel_loop.h"
#include "render/scene.h"
#include "render/surface_shading.h"

namespace vrel::bench {

// Holds scene and kernels by reference, so both must outlive this object.
WideBruteForce::WideBruteForce(const Scene& scene, const WideKernels& kernels)
    : scene(scene), kernels(kernels), spheres(scene) {}

int WideBruteForce::lanes() const {
    return kernels.lanes;
}

float WideBruteForce::trace(const Ray& ray, Color& colour, int depth) const {
    float t = kFltMax;
    // Depth 0 skips the kernel and takes the miss path: black and kFltMax. Only exactly 0 does so,
    // not a negative depth.
    const int hit = depth != 0 ? kernels.nearestSphere(spheres.table(), ray, t) : -1;
    if (hit < 0) {
        colour = Black;
        return kFltMax;
    }
    shadeSurface(scene, *this, ray, spheres.sphere(hit), t, depth, colour, nullptr);
    return t;
}

bool WideBruteForce::shadowed(const Ray& ray) const {
    return kernels.hitBeforeLight(spheres.table(), ray);
}

void WideBruteForce::frame(const Camera& camera, float stepX, float stepY, std::uint32_t* pixels,
                           int width, int height) const {
    renderRows(camera, stepX, stepY, pixels, width, 0, height, [this](const Ray& ray) {
        Color colour;
        trace(ray, colour, kTraceDepth);
        return colour;
    });
}

}  // namespace vrel::bench
