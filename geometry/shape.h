#pragma once

#include "core/vec3.h"

namespace vrel {

struct Material;

// What the renderer and the kd-tree may ask of a scene object. Geometry never changes after
// construction, so a tree built over shapes stays valid; shapes carry no per-ray state.
class Shape {
public:
    // Lets the hot loops call a known final type's intersection without virtual dispatch.
    enum class Kind : unsigned char { Other, Sphere };

    Shape() = default;
    virtual ~Shape() = default;

    const Kind kind = Kind::Other;

    // Both roots of the ray's entry and exit; the parameters are written only on a hit.
    virtual const Shape* intersectBoth(const Ray& ray, float& tNear, float& tFar) const = 0;
    // The nearest root (which may be negative) and the shape that was hit, or null with t
    // untouched. The returned shape is the one to ask for normalAt and material.
    virtual const Shape* intersect(const Ray& ray, float& t) const = 0;
    // Is the point strictly inside?
    virtual bool contains(Vec3 /*point*/) const { return false; }
    virtual void normalAt(const Ray& ray, Vec3 point, Vec3& normal) const = 0;
    // Signed distance from the ray's line to the surface, for a unit direction.
    virtual float rayDistance(const Ray& ray) const = 0;
    virtual const Material* material() const = 0;
    // May the surface pass through the cell? `clipped` receives the bounds, clipped to the
    // cell when the answer is true.
    virtual bool overlapsCell(const Box& cell, Box& clipped) const;
    // The generic bounds: everything, as the largest finite float.
    virtual void bounds(Box& box) const;

    // Do the bounds overlap the cell? Strictly on every axis: boxes that only touch do not
    // overlap. A box flat on an axis (a shape so small beside its coordinates that its bounds
    // round to one value) has no inside to overlap with: there it counts when it lies within
    // the closed cell, so that a plane through it keeps it on both sides instead of neither.
    static bool boundsOverlapCell(const Box& cell, const Box& bounds) {
        for (int axis = 0; axis < 3; ++axis) {
            const float lo = bounds.min[axis];
            const float hi = bounds.max[axis];
            const bool overlaps = lo == hi ? cell.min[axis] <= lo && lo <= cell.max[axis]
                                           : cell.min[axis] < hi && cell.max[axis] > lo;
            if (!overlaps) return false;
        }
        return true;
    }

protected:
    explicit Shape(Kind concrete) : kind(concrete) {}

    // The generic cell test on bounds already in `clipped`: overlap on every axis
    // (boundsOverlapCell), then clipped to the cell.
    static bool clipBoundsToCell(const Box& cell, Box& clipped);
};

// A shape with a material. The material is shared, not owned.
class Primitive : public Shape {
public:
    explicit Primitive(const Material* material, Kind concrete = Kind::Other)
        : Shape(concrete), materialPtr(material) {}
    const Material* material() const override { return materialPtr; }

    const Material* const materialPtr;
};

}  // namespace vrel
