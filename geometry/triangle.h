#pragma once

// A triangle of a mesh, as a Shape: three vertex indices and the mesh they index, 32 bytes.
//
// The ray test is the watertight one (shear and scale into the ray's own space, where the ray
// runs along +z from the origin; three 2D edge functions there; an edge function that comes
// out exactly 0 in float is worked out again in double, where its sign is exact). Two
// triangles that share an edge compute that edge's function from the same sheared vertices,
// one the negation of the other, bit for bit, so no ray slips between them. A ray exactly on a
// shared edge or vertex (the edge function is exactly 0) is given to one triangle by moving
// its origin infinitesimally along -(1, epsilon, epsilon^2): the point belongs to whichever
// triangle then holds it, so of the triangles around a shared edge or vertex exactly one is
// hit, whatever their winding; and it is one that reaches into the low side of any splitting
// plane the ray lies in, where the kd-tree walk looks for it.
//
// A ray never hits the triangle it starts on, and a ray from a flat or curved mesh does not
// find the mesh again at its start, by one rule in two halves:
//   1. Where a ray leaves a triangle, it starts on the triangle's plane to within rounding:
//      surfacePoint computes the hit in double (the ray's crossing with the plane, as weights
//      of the corners, clamped into the triangle) and rounds it once to float, so its distance
//      from the plane is at most sqrt(3) 2^-24 |P| (|P| its largest coordinate), plus double
//      rounding of about 2^-50 times the corners' size. The float o + t * d, by contrast,
//      carries the error of t, which grows with the length of the ray that found the hit.
//   2. intersect reports no hit when the ray's origin lies within kSurfaceTolerance |O| +
//      kCornerTolerance |corners| of the triangle's plane (measured in double). The first term
//      is about nine times the bound of 1., so the triangle a ray starts on is never hit; nor
//      is any triangle in the same plane (a flat mesh's neighbours), which the ray could only
//      meet at its start or while running along the plane. A curved mesh's neighbours are
//      tilted: a start within the tolerance of their plane lies within the tolerance over the
//      sine of the angle of the shared edge, and a real hit there would be as close.
// Hits lost to the rule are those within about 2^-20 of the origin's magnitude of a surface
// crossing the origin: contact shadows are sharp to a millionth of the scene's size.
//
// Shading is two-sided: the normal is turned towards the incoming ray. A mesh with vertex
// normals shades with the normal interpolated at the point (turned to the same side); one
// without, with the face normal.

#include <cstdint>

#include "geometry/shape.h"

namespace vrel {

class Mesh;

class Triangle final : public Shape {
public:
    // See the rule above: relative to the ray origin's largest coordinate, and to the largest
    // corner coordinate (which covers the double arithmetic's own rounding, for triangles not
    // thinner than a millionth of their length).
    static constexpr double kSurfaceTolerance = 0x1p-20;
    static constexpr double kCornerTolerance = 0x1p-30;

    // Corners a, b, c index the mesh's vertices in winding order; the mesh's vertex count is
    // not checked here (Mesh::addTriangle does).
    Triangle(const Mesh& mesh, std::uint32_t a, std::uint32_t b, std::uint32_t c)
        : Shape(Kind::Triangle), corners{a, b, c}, mesh(&mesh) {}

    // The crossing of the ray's line with the triangle: tNear = tFar, of either sign.
    const Shape* intersectBoth(const Ray& ray, float& tNear, float& tFar) const override;
    // Unlike the sphere's, only a hit in front of the origin (t > 0), and none when the
    // origin lies on the triangle's plane within the tolerance above.
    const Shape* intersect(const Ray& ray, float& t) const override { return hit(ray, t); }
    // No volume: nothing is inside (the generic answer, kept).
    void normalAt(const Ray& ray, Vec3 point, Vec3& normal) const override;
    // 0 when the line crosses the triangle, else the line's distance from its nearest edge;
    // never negative.
    float rayDistance(const Ray& ray) const override;
    const Material* material() const override;
    // The triangle clipped to the closed cell, polygon against the six planes: true when the
    // clipped part has extent along every axis the triangle has extent along, so a triangle
    // that only touches the cell with an edge or a corner does not overlap it, while one lying
    // in the plane of a face overlaps both cells that share the face. `clipped` receives the
    // clipped part's bounds, rounded outwards to float, within the cell and the triangle's
    // bounds; on false, the triangle's bounds.
    bool overlapsCell(const Box& cell, Box& clipped) const override;
    void bounds(Box& box) const override;
    Vec3 surfacePoint(const Ray& ray, float t) const override;

    // The body of intersect, callable without virtual dispatch.
    const Shape* hit(const Ray& ray, float& t) const;
    // hit for the triangle with these corners (in winding order), kept apart from it (a kd-tree
    // leaf keeps them beside the shape): true with t on a hit, false with t untouched.
    static bool hitCorners(const Vec3 (&corners)[3], const Ray& ray, float& t);

    // The ray's own space for the watertight test. It depends on the direction alone, so a walk
    // that meets many triangles forms it once per ray.
    struct RaySpace {
        int kx, ky, kz;
        float sx, sy, sz;
        explicit RaySpace(Vec3 direction);
    };
    // hitCorners in the ray's space, formed from its direction.
    static bool hitCorners(const Vec3 (&corners)[3], const Ray& ray, const RaySpace& space, float& t);
    // Whether a ray from `origin` starts on the plane of the triangle with these corners, within
    // the self-hit tolerance: hitCorners then takes no hit, whatever its edge functions say.
    static bool startsOnPlane(const Vec3 (&corners)[3], Vec3 origin);

    Vec3 corner(int i) const;

    // Indices into the mesh's vertices. Three words in the shape's own padding and one more
    // for the mesh: a triangle is 32 bytes with the virtual table pointer.
    const std::uint32_t corners[3];
    const Mesh* const mesh;
};

}  // namespace vrel
