#pragma once

// The shading of one surface hit, shared by every tracer of the scene: the kd-tree walk that
// renders the demo, and the reference tracers that check and measure it (brute force, peers).
// Each tracer supplies how a reflected ray is traced and how a shadow ray is tested; the
// arithmetic, and so every pixel, is the same for all.

#include <cmath>

#include "core/palette.h"
#include "core/vec3.h"
#include "geometry/shape.h"
#include "geometry/sphere.h"
#include "render/light.h"
#include "render/material.h"
#include "render/scene.h"

namespace vrel {

// o + t * d, each component formed as t * d + o.
inline Vec3 pointAlong(const Ray& ray, float t) {
    return {t * ray.direction.x + ray.origin.x, t * ray.direction.y + ray.origin.y,
            t * ray.direction.z + ray.origin.z};
}

// base^exponent through the double power function, narrowed to float. pow(1, y) is exactly 1
// for every y, so the common unattenuated case skips the call.
inline float attenuationFactor(float base, float exponent) {
    if (base == 1.0f) return 1.0f;
    return static_cast<float>(std::pow(static_cast<double>(base), static_cast<double>(exponent)));
}

// Where a ray meets a surface: the point o + t d (on a triangle's plane), and the surface's
// normal there.
struct SurfacePoint {
    Vec3 point;
    Vec3 normal;
};

inline SurfacePoint surfacePoint(const Ray& ray, const Shape& hit, float t) {
    // The sphere's point is o + t * d and its normal, inline; other shapes place the point
    // themselves (a triangle puts it on its plane, so the rays that leave it cannot find it
    // again).
    if (hit.kind == Shape::Kind::Sphere) {
        const Vec3 point = pointAlong(ray, t);
        return {point, static_cast<const Sphere&>(hit).normalAtPoint(point)};
    }
    SurfacePoint surface{hit.surfacePoint(ray, t), {}};
    hit.normalAt(ray, surface.point, surface.normal);
    return surface;
}

// The shadow ray from the surface point to the light (the light at t = 1), when the surface
// faces the light; false, with no ray, when it faces away or lies edge-on to it.
inline bool shadowRayTowards(const SurfacePoint& surface, const Light& light, Ray& shadowRay) {
    const Vec3 toLight = light.position - surface.point;
    if (dot(surface.normal, toLight) <= 0.0f) return false;
    shadowRay = Ray{surface.point, toLight};
    return true;
}

// The mirror reflection of the ray at the surface point: d - 2 (n . d) n, formed as
// k * n + d with k = (n . d) * -2.
inline Ray reflectedRay(const Ray& ray, const SurfacePoint& surface) {
    const Vec3& d = ray.direction;
    const Vec3& normal = surface.normal;
    const float k = dot(normal, d) * -2.0f;
    return Ray{surface.point, {k * normal.x + d.x, k * normal.y + d.y, k * normal.z + d.z}};
}

// Colours `hit`, met at distance t along the ray with `depth` surfaces left to shade (depth is
// at least 1): the material's ambient colour, the mirror reflection, every light that faces the
// surface and is not shadowed, all scaled by the distance attenuation.
//   tracer.trace(ray, colour, depth) traces a reflected ray;
//   tracer.shadowed(ray) says whether the nearest hit along a shadow ray from the surface to a
//   light (the light at t = 1) lies strictly between them. It is asked for every light the
//   surface faces (shadowRayTowards), in the order of the scene's lights, and only where the
//   material's diffuse colour is not black.
// shadeSurfaceAt takes the surface point, surfacePoint(ray, hit, t), from a caller that has it.
template <class Tracer>
void shadeSurfaceAt(const Scene& scene, const Tracer& tracer, const Ray& ray, const Shape& hit,
                    const SurfacePoint& surface, float t, int depth, Color& colour, RayCounts* counts) {
    const Material& material = *hit.material();
    colour = material.ambient;

    if (material.reflectivity != 0.0f) {
        if (counts != nullptr) ++counts->reflection;
        Color reflected;
        tracer.trace(reflectedRay(ray, surface), reflected, depth - 1);
        colour.r += reflected.r * material.reflectivity;
        colour.g += reflected.g * material.reflectivity;
        colour.b += reflected.b * material.reflectivity;
    }

    if (!(material.diffuse == Black)) {
        for (const ListNode* entry = scene.lights; entry != nullptr; entry = entry->next) {
            const auto* light = static_cast<const Light*>(entry->value);
            Ray shadowRay;
            if (!shadowRayTowards(surface, *light, shadowRay)) continue;
            if (counts != nullptr) ++counts->shadow;
            if (tracer.shadowed(shadowRay)) continue;
            // No cosine factor: a light that passes both tests adds its full colour.
            const Vec3& toLight = shadowRay.direction;
            const float f =
                attenuationFactor(scene.attenuationBase, std::sqrt(dot(toLight, toLight)));
            colour.r += (material.diffuse.r * light->color.r) * f;
            colour.g += (material.diffuse.g * light->color.g) * f;
            colour.b += (material.diffuse.b * light->color.b) * f;
        }
    }

    const float attenuation = attenuationFactor(scene.attenuationBase, t);
    colour.r *= attenuation;
    colour.g *= attenuation;
    colour.b *= attenuation;
}

template <class Tracer>
void shadeSurface(const Scene& scene, const Tracer& tracer, const Ray& ray, const Shape& hit,
                  float t, int depth, Color& colour, RayCounts* counts) {
    shadeSurfaceAt(scene, tracer, ray, hit, surfacePoint(ray, hit, t), t, depth, colour, counts);
}

}  // namespace vrel
