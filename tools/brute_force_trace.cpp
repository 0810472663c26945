/*
 * Renders a frame by scanning the scene's whole object list for each ray. bruteForceFrame gives
 * renderRows a callback that runs bruteForceTrace, which finds the nearest hit and hands it to
 * shadeSurface. The BruteForceTracer passed along lets shading call back for further rays, so
 * those go through the same scan and share the same counts.
 */
#include "tools/brute_force_trace.h"

#include "core/constants.h"
#include "core/palette.h"
#include "geometry/shape.h"
#include "render/camera.h"
#include "render/pixel_loop.h"
#include "render/scene.h"
#include "render/surface_shading.h"

namespace vrel {

namespace {

// Reflections and shadow rays, each by testing every object again.
struct BruteForceTracer {
    const Scene& scene;
    RayCounts* counts;

    float trace(const Ray& ray, Color& colour, int depth) const {
        return bruteForceTrace(scene, ray, colour, depth, counts);
    }

    bool shadowed(const Ray& shadowRay) const {
        float ts;
        // The nearest hit settles it: if that lies at 1 or beyond, so do all the others. A hit at
        // 0.4 shadows, one at exactly 1.0 does not.
        return bruteForceNearestHit(scene, shadowRay, ts) != nullptr && 0.0f < ts && ts < 1.0f;
    }
};

}  // namespace

const Shape* bruteForceNearestHit(const Scene& scene, const Ray& ray, float& t) {
    t = kFltMax;
    const Shape* nearest = nullptr;
    for (const ListNode* entry = scene.objects; entry != nullptr; entry = entry->next) {
        float tHit;
        const Shape* hit = static_cast<const Shape*>(entry->value)->intersect(ray, tHit);
        // Strictly nearer: an equal distance keeps the object listed first.
        if (hit != nullptr && tHit > 0.0f && tHit < t) {
            t = tHit;
            nearest = hit;
        }
    }
    return nearest;
}

float bruteForceTrace(const Scene& scene, const Ray& ray, Color& colour, int depth,
                      RayCounts* counts) {
    float t = 0.0f;
    const Shape* hit = nullptr;
    // Depth 0 skips the scan and leaves hit null, so it ends like a miss: black and kFltMax.
    if (depth != 0) hit = bruteForceNearestHit(scene, ray, t);
    if (hit == nullptr) {
        colour = Black;
        return kFltMax;
    }
    shadeSurface(scene, BruteForceTracer{scene, counts}, ray, *hit, t, depth, colour, counts);
    return t;
}

void bruteForceFrame(const Scene& scene, const Camera& camera, float stepX, float stepY,
                     std::uint32_t* pixels, int width, int height, RayCounts* counts) {
    renderRows(camera, stepX, stepY, pixels, width, 0, height, [&](const Ray& ray) {
        Color colour;
        bruteForceTrace(scene, ray, colour, kTraceDepth, counts);
        return colour;
    });
    // Primary rays are added in one sum here, as bruteForceTrace does not count its own ray. The
    // size test keeps a negative side from turning into a huge unsigned factor.
    if (counts != nullptr && width > 0 && height > 0) {
        counts->primary += static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    }
}

}  // namespace vrel
