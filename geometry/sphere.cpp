#include "geometry/sphere.h"

#include "core/constants.h"

namespace vrel {

const Shape* Sphere::intersectBoth(const Ray& ray, float& tNear, float& tFar) const {
    const Vec3 e = ray.origin - center;
    const float b = dot(ray.direction, e);
    const float a = dot(ray.direction, ray.direction);
    const float c = dot(e, e) - radius * radius;
    const float disc = b * b - a * c;
    if (disc < 0.0f) return nullptr;
    const float s = std::sqrt(disc);
    const float inv = 1.0f / a;
    tNear = -(b + s) * inv;
    tFar = (s - b) * inv;
    return this;
}

bool Sphere::contains(Vec3 point) const {
    const Vec3 d = point - center;
    return radius * radius > dot(d, d);  // a point on the surface is outside
}

float Sphere::rayDistance(const Ray& ray) const {
    const float m = dot(center - ray.origin, ray.direction);
    const Vec3 q = ray.origin + m * ray.direction - center;
    return std::sqrt(dot(q, q)) - radius;
}

void Sphere::bounds(Box& box) const {
    box.min = {center.x - radius, center.y - radius, center.z - radius};
    box.max = {center.x + radius, center.y + radius, center.z + radius};
}

bool Sphere::overlapsCell(const Box& cell, Box& clipped) const {
    const float r2 = radius * radius;
    // Below the smallest normal float the square has lost its precision, or is zero, and the
    // corner test below could call a corner outside that lies inside: a tiny sphere would then
    // vanish from every cell. Such a sphere is kept wherever its bounds overlap the cell.
    if (!(r2 >= kFltMinNormal)) {
        bounds(clipped);
        return clipBoundsToCell(cell, clipped);
    }
    int cornersInside = 0;
    for (int corner = 0; corner < 8; ++corner) {
        const Vec3 p{(corner & 1) ? cell.max.x : cell.min.x, (corner & 2) ? cell.max.y : cell.min.y,
                     (corner & 4) ? cell.max.z : cell.min.z};
        const Vec3 d = p - center;
        if (r2 > dot(d, d)) ++cornersInside;
    }
    // The whole cell lies inside the ball: the surface cannot pass through it.
    if (cornersInside == 8) return false;
    // The generic test on the sphere's own bounds (Sphere is final: no virtual call).
    bounds(clipped);
    if (!clipBoundsToCell(cell, clipped)) return false;
    // Some corners in and some out: the surface crosses the cell.
    if (cornersInside > 0) return true;
    // No corner inside. If the clipped box lies in one octant around the centre, its nearest
    // point to the centre is a corner, so "outside" is exact; if it straddles a centre plane the
    // answer is a conservative yes.
    // The clipped box straddles the plane when (min - c) * (max - c) < 0; compared directly,
    // since that product underflows to zero for boxes within about 1e-23 of the centre.
    for (int axis = 0; axis < 3; ++axis) {
        if (clipped.min[axis] < center[axis] && center[axis] < clipped.max[axis]) return true;
    }
    return false;
}

}  // namespace vrel
