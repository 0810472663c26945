#pragma once

// What the shading of the kd-tree walk's hits shares between rays traced one at a time
// (ray_cast.cpp) and primary rays traced in packets (pixel_loop.cpp): the tracer that
// shadeSurface asks for reflections and shadows, and the cost view's colour.

#include "core/vec3.h"
#include "kdtree/kd_cursor.h"
#include "render/scene.h"

namespace vrel {

inline constexpr double kCostPerStep = 0.05;  // colour added per counted kd-cell step

// The cost view: `steps` cells stepped through, added to every channel in double.
inline void addCost(Color& colour, int steps) {
    const double cost = steps * kCostPerStep;
    colour.r = static_cast<float>(static_cast<double>(colour.r) + cost);
    colour.g = static_cast<float>(static_cast<double>(colour.g) + cost);
    colour.b = static_cast<float>(static_cast<double>(colour.b) + cost);
}

// Reflections and shadow rays of the kd-tree walk: each starts from a fresh cursor located at
// its origin, the hit point, which usually lies inside the leaf where the hit was accepted.
struct TreeTracer {
    const Scene& scene;
    const KdNode* hitLeaf;

    float trace(const Ray& ray, Color& colour, int depth) const {
        const KdNode* originLeaf = hitLeaf;
        return scene.trace(ray, colour, depth, originLeaf);
    }

    // The light is at t = 1 along the shadow ray: an occluder exactly at or beyond it casts
    // no shadow. Shadow rays search for the nearest hit along the whole ray.
    bool shadowed(const Ray& shadowRay) const {
        KdCursor cursor(scene.tree.root);
        cursor.locateFromRoot(shadowRay.origin, hitLeaf);
        float ts;
        return Scene::findClosestHit(shadowRay, ts, cursor, nullptr) != nullptr && 0.0f < ts &&
               ts < 1.0f;
    }
};

}  // namespace vrel
