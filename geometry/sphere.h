#pragma once

#include <cmath>

#include "geometry/shape.h"
#include "geometry/triangle.h"

namespace vrel {

// What the sphere constructor reads: radius first, then centre.
struct SphereDef {
    float radius;
    Vec3 center;
};

// The one concrete shape. The radius is expected to be positive and is not validated.
class Sphere final : public Primitive {
public:
    // shape's nearest root through the sphere's own test when it is a sphere, a triangle's
    // through its test called directly, else through the virtual one; the same answer either
    // way.
    static const Shape* intersect(const Shape& shape, const Ray& ray, float& t) {
        if (shape.kind == Kind::Sphere) return static_cast<const Sphere&>(shape).hit(ray, t);
        if (shape.kind == Kind::Triangle) return static_cast<const Triangle&>(shape).hit(ray, t);
        return shape.intersect(ray, t);
    }

    Sphere(const SphereDef& def, const Material* material)
        : Primitive(material, Kind::Sphere),
          radius(def.radius),
          center(def.center),
          inverseRadius(1.0f / def.radius) {}

    const Shape* intersectBoth(const Ray& ray, float& tNear, float& tFar) const override;
    const Shape* intersect(const Ray& ray, float& t) const override { return hit(ray, t); }
    bool contains(Vec3 point) const override;
    void normalAt(const Ray& /*ray*/, Vec3 point, Vec3& normal) const override { normal = normalAtPoint(point); }
    float rayDistance(const Ray& ray) const override;
    bool overlapsCell(const Box& cell, Box& clipped) const override;
    void bounds(Box& box) const override;

    // The normal at a point of the surface: unit length there, deliberately not renormalised.
    // The body of normalAt, callable without virtual dispatch where the type is known.
    Vec3 normalAtPoint(Vec3 point) const { return (point - center) * inverseRadius; }

    // The body of intersect, callable without virtual dispatch where the type is known.
    const Sphere* hit(const Ray& ray, float& t) const {
        return nearestRoot(center, radius * radius, ray, t) ? this : nullptr;
    }

    // The sphere test on a centre and radius * radius kept apart from the sphere (a kd-tree
    // leaf keeps them beside the shape): true, with t the smaller root, when the ray's line
    // meets the sphere; false, t untouched, otherwise. A miss costs no square root and no
    // division.
    static bool nearestRoot(Vec3 center, float radiusSquared, const Ray& ray, float& t) {
        const Vec3 e = ray.origin - center;
        const float b = dot(ray.direction, e);  // half the usual linear coefficient
        const float a = dot(ray.direction, ray.direction);
        const float c = dot(e, e) - radiusSquared;
        const float disc = b * b - a * c;
        if (disc < 0.0f) return false;  // exactly 0 is a (grazing) hit
        // Always the smaller root, even when negative: callers only accept t > 0, so a ray
        // that starts on or inside the sphere does not see it.
        t = (-b - std::sqrt(disc)) / a;
        return true;
    }

    const float radius;
    const Vec3 center;
    const float inverseRadius;  // 1 / radius, so the normal costs a multiplication
};

}  // namespace vrel
