#include "tools/brute_force_trace.h"

#include <cmath>

#include "core/constants.h"
#include "core/palette.h"
#include "geometry/shape.h"
#include "render/camera.h"
#include "render/light.h"
#include "render/material.h"
#include "render/pixel_loop.h"
#include "render/scene.h"

namespace vrel {

namespace {

// The shading's own helpers, with the same operation order: o + t * d formed as t * d + o per
// component, and pow taken in double.
Vec3 pointAlong(const Ray& ray, float t) {
    return {t * ray.direction.x + ray.origin.x, t * ray.direction.y + ray.origin.y,
            t * ray.direction.z + ray.origin.z};
}

float powf64(float base, float exponent) {
    return static_cast<float>(std::pow(static_cast<double>(base), static_cast<double>(exponent)));
}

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
    if (depth != 0) hit = bruteForceNearestHit(scene, ray, t);
    if (hit == nullptr) {
        colour = Black;
        return kFltMax;
    }

    const Material& material = *hit->material();
    colour = material.ambient;
    const Vec3 point = pointAlong(ray, t);
    Vec3 normal;
    hit->normalAt(ray, point, normal);

    if (material.reflectivity != 0.0f) {
        const Vec3& d = ray.direction;
        const float k = dot(normal, d) * -2.0f;
        const Ray reflectedRay{point, {k * normal.x + d.x, k * normal.y + d.y, k * normal.z + d.z}};
        if (counts != nullptr) ++counts->reflection;
        Color reflected;
        bruteForceTrace(scene, reflectedRay, reflected, depth - 1, counts);
        colour.r += reflected.r * material.reflectivity;
        colour.g += reflected.g * material.reflectivity;
        colour.b += reflected.b * material.reflectivity;
    }

    if (!(material.diffuse == Black)) {
        for (const ListNode* entry = scene.lights; entry != nullptr; entry = entry->next) {
            const auto* light = static_cast<const Light*>(entry->value);
            const Vec3 toLight = light->position - point;
            if (dot(normal, toLight) <= 0.0f) continue;  // the surface faces away

            // The light is at t = 1 along the shadow ray; an occluder at or beyond it casts
            // no shadow.
            if (counts != nullptr) ++counts->shadow;
            float ts;
            if (bruteForceNearestHit(scene, {point, toLight}, ts) != nullptr && 0.0f < ts &&
                ts < 1.0f) {
                continue;
            }
            const float f = powf64(scene.attenuationBase, std::sqrt(dot(toLight, toLight)));
            colour.r += (material.diffuse.r * light->color.r) * f;
            colour.g += (material.diffuse.g * light->color.g) * f;
            colour.b += (material.diffuse.b * light->color.b) * f;
        }
    }

    const float attenuation = powf64(scene.attenuationBase, t);
    colour.r *= attenuation;
    colour.g *= attenuation;
    colour.b *= attenuation;
    return t;
}

void bruteForceFrame(const Scene& scene, const Camera& camera, float stepX, float stepY,
                     std::uint32_t* pixels, int width, int height, RayCounts* counts) {
    if (width <= 0 || height <= 0) return;
    std::uint32_t* word = pixels;
    for (int y = 0; y < height; ++y) {
        const float v = static_cast<float>(y) * stepY;
        for (int x = 0; x < width; ++x) {
            const float u = static_cast<float>(x) * stepX;
            Ray ray;
            camera.rayThrough(u, v, ray);
            Color colour;
            bruteForceTrace(scene, ray, colour, kTraceDepth, counts);
            *word++ = packPixel(colour);
        }
    }
    if (counts != nullptr) {
        counts->primary += static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    }
}

}  // namespace vrel
