#include "geometry/triangle.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "geometry/mesh.h"

namespace vrel {

namespace {

// ---- Small double-precision vector arithmetic, for the rare and the exact parts ----

struct D3 {
    double x, y, z;
    double operator[](int axis) const { return axis == 0 ? x : axis == 1 ? y : z; }
};

D3 wide(Vec3 v) { return {v.x, v.y, v.z}; }
D3 operator-(D3 a, D3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
D3 operator+(D3 a, D3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
D3 operator*(double s, D3 a) { return {s * a.x, s * a.y, s * a.z}; }
double dotD(D3 a, D3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
D3 crossD(D3 a, D3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double largestMagnitude(Vec3 v) {
    return std::max({std::fabs(static_cast<double>(v.x)), std::fabs(static_cast<double>(v.y)),
                     std::fabs(static_cast<double>(v.z))});
}

Vec3 narrow(D3 v) { return {static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)}; }

// ---- The watertight test ----

using RaySpace = Triangle::RaySpace;

// A corner relative to the origin, sheared into ray space (x, y) with its scaled depth z.
struct Sheared {
    float x, y, z;
};

Sheared shear(const RaySpace& space, Vec3 corner, Vec3 origin) {
    const Vec3 v = corner - origin;
    return {v[space.kx] - space.sx * v[space.kz], v[space.ky] - space.sy * v[space.kz],
            space.sz * v[space.kz]};
}

// The edge function of the directed edge p -> q at the ray (the 2D origin): which side of the
// edge the ray passes. f(q, p) is exactly -f(p, q), bit for bit: the same two products.
float edge(const Sheared& p, const Sheared& q) { return q.x * p.y - q.y * p.x; }
double edgeExact(const Sheared& p, const Sheared& q) {
    // The products of floats are exact in double; their difference is 0 only when they are
    // equal, so its sign is the exact one.
    return static_cast<double>(q.x) * static_cast<double>(p.y) -
           static_cast<double>(q.y) * static_cast<double>(p.x);
}

// The sign of an edge function that is exactly 0, the ray passing through the edge's line:
// the sign it takes when the ray's origin moves by an infinitesimal step along
// -(1, epsilon, epsilon^2) of the world, to first order in the step, the axes' terms in that
// order deciding. Antisymmetric, as the edge function (every term negates exactly when p and q
// swap): of two triangles sharing the edge, the step takes the ray into exactly one, and
// around a shared vertex into exactly one of the fan. The step goes to the low side of every
// plane of the axes the ray lies in, which is where the kd-tree walk takes such a ray (a point
// on a splitting plane belongs to the low child): the triangle that gets the hit reaches into
// the cells the walk visits. 0 for an edge whose ends coincide in ray space.
int tieSign(const RaySpace& space, const Sheared& p, const Sheared& q) {
    // Moving the origin by g moves a sheared vertex by -(g[kx] - sx g[kz], g[ky] - sy g[kz]);
    // the edge function then changes by the sum over world axes k of -g[k] times:
    const double acrossY = static_cast<double>(p.y) - static_cast<double>(q.y);
    const double acrossX = static_cast<double>(q.x) - static_cast<double>(p.x);
    for (int k = 0; k < 3; ++k) {
        double change;
        if (k == space.kx) {
            change = acrossY;
        } else if (k == space.ky) {
            change = acrossX;
        } else {
            change = -(static_cast<double>(space.sx) * acrossY + static_cast<double>(space.sy) * acrossX);
        }
        if (change != 0.0) return change > 0.0 ? 1 : -1;
    }
    return 0;
}

int signOf(double v) { return (v > 0.0) - (v < 0.0); }

// The edge functions: u for the edge b -> c (the weight of a), v for c -> a, w for a -> b.
// True when the ray passes through the triangle (from either side), with det = u + v + w not 0
// and of the sign all three share.
struct EdgeTest {
    float u, v, w, det;

    bool run(const RaySpace& space, const Sheared& a, const Sheared& b, const Sheared& c) {
        u = edge(b, c);
        v = edge(c, a);
        w = edge(a, b);
        if (u != 0.0f && v != 0.0f && w != 0.0f) {
            // All signs are exact here (rounding is monotonic, so a non-zero float difference
            // of the products has the sign of the exact one). NaN fails both.
            if (!((u > 0.0f && v > 0.0f && w > 0.0f) || (u < 0.0f && v < 0.0f && w < 0.0f))) {
                return false;
            }
        } else {
            // The ray passes on or within rounding of an edge's line: redo all three in
            // double, where a zero is a true zero, which the tie rule then decides.
            const double ud = edgeExact(b, c), vd = edgeExact(c, a), wd = edgeExact(a, b);
            if (std::isnan(ud) || std::isnan(vd) || std::isnan(wd)) return false;
            const int su = ud != 0.0 ? signOf(ud) : tieSign(space, b, c);
            const int sv = vd != 0.0 ? signOf(vd) : tieSign(space, c, a);
            const int sw = wd != 0.0 ? signOf(wd) : tieSign(space, a, b);
            if (su == 0 || su != sv || su != sw) return false;
            u = static_cast<float>(ud);
            v = static_cast<float>(vd);
            w = static_cast<float>(wd);
        }
        det = u + v + w;
        // Zero when the triangle is seen edge-on (or its weights underflow).
        return det != 0.0f;
    }

    // The distance along the ray, in units of its direction: T / det with T = u az + v bz + w cz.
    float distance(const Sheared& a, const Sheared& b, const Sheared& c) const {
        return (u * a.z + v * b.z + w * c.z) / det;
    }
};

// Is the point within the self-hit tolerance of the plane through the corners?
bool onPlane(Vec3 point, Vec3 a, Vec3 b, Vec3 c) {
    const D3 ad = wide(a);
    const D3 n = crossD(wide(b) - ad, wide(c) - ad);
    const double height = dotD(n, wide(point) - ad);  // times |n|
    const double corners = std::max({largestMagnitude(a), largestMagnitude(b), largestMagnitude(c)});
    const double tolerance = Triangle::kSurfaceTolerance * largestMagnitude(point) +
                             Triangle::kCornerTolerance * corners;
    // |height| / |n| <= tolerance, without the square root.
    return height * height <= tolerance * tolerance * dotD(n, n);
}

// ---- The cell clip ----

// Sutherland-Hodgman against one axis-aligned plane, keeping the closed side. Points made on
// the plane get the plane's coordinate exactly. A triangle clipped by six planes has at most
// nine corners.
constexpr int kMaxClipped = 9;

int clipAgainst(const D3* in, int count, int axis, double plane, bool keepAbove, D3* out) {
    int kept = 0;
    for (int i = 0; i < count; ++i) {
        const D3& p = in[i];
        const D3& q = in[(i + 1) % count];
        const double dp = keepAbove ? p[axis] - plane : plane - p[axis];
        const double dq = keepAbove ? q[axis] - plane : plane - q[axis];
        if (dp >= 0.0) out[kept++] = p;
        if ((dp > 0.0 && dq < 0.0) || (dp < 0.0 && dq > 0.0)) {
            const double s = dp / (dp - dq);
            D3 crossing = p + s * (q - p);
            (axis == 0 ? crossing.x : axis == 1 ? crossing.y : crossing.z) = plane;
            out[kept++] = crossing;
        }
    }
    return kept;
}

// The float at or below x, and at or above it.
float floatDown(double x) {
    float f = static_cast<float>(x);
    if (static_cast<double>(f) > x) f = std::nextafter(f, -std::numeric_limits<float>::infinity());
    return f;
}
float floatUp(double x) {
    float f = static_cast<float>(x);
    if (static_cast<double>(f) < x) f = std::nextafter(f, std::numeric_limits<float>::infinity());
    return f;
}

}  // namespace

// z along the axis where the direction is largest, x and y the other two in the order that
// keeps a triangle's winding (swapped when the direction points down z). A vertex v, relative to
// the origin, maps to (v[kx] - sx v[kz], v[ky] - sy v[kz]), with depth sz v[kz]; the ray itself
// becomes the +z axis through (0, 0).
Triangle::RaySpace::RaySpace(Vec3 d) {
    const float ax = std::fabs(d.x), ay = std::fabs(d.y), az = std::fabs(d.z);
    kz = ax > ay ? (ax > az ? 0 : 2) : (ay > az ? 1 : 2);
    kx = kz == 2 ? 0 : kz + 1;
    ky = kx == 2 ? 0 : kx + 1;
    if (d[kz] < 0.0f) std::swap(kx, ky);
    // One division per ray; any shear works as long as every triangle of one ray gets the
    // same, and they do: it depends on the direction alone.
    sz = 1.0f / d[kz];
    sx = d[kx] * sz;
    sy = d[ky] * sz;
}

Vec3 Triangle::corner(int i) const { return mesh->positions()[corners[i]]; }

const Material* Triangle::material() const { return mesh->material; }

const Shape* Triangle::hit(const Ray& ray, float& t) const {
    const Vec3 corners[3] = {corner(0), corner(1), corner(2)};
    return hitCorners(corners, ray, t) ? this : nullptr;
}

bool Triangle::hitCorners(const Vec3 (&corners)[3], const Ray& ray, float& t) {
    return hitCorners(corners, ray, RaySpace(ray.direction), t);
}

bool Triangle::hitCorners(const Vec3 (&corners)[3], const Ray& ray, const RaySpace& space, float& t) {
    const Vec3 a = corners[0], b = corners[1], c = corners[2];
    const Sheared sa = shear(space, a, ray.origin);
    const Sheared sb = shear(space, b, ray.origin);
    const Sheared sc = shear(space, c, ray.origin);
    EdgeTest test;
    if (!test.run(space, sa, sb, sc)) return false;
    // In front of the origin: T and det of one sign (NaN fails).
    const float tHit = test.distance(sa, sb, sc);
    if (!(tHit > 0.0f)) return false;
    // The ray starts on this triangle's plane: it left this triangle or a neighbour in the
    // plane, or runs along the plane (see triangle.h).
    if (onPlane(ray.origin, a, b, c)) return false;
    t = tHit;
    return true;
}

bool Triangle::startsOnPlane(const Vec3 (&corners)[3], Vec3 origin) {
    return onPlane(origin, corners[0], corners[1], corners[2]);
}

const Shape* Triangle::intersectBoth(const Ray& ray, float& tNear, float& tFar) const {
    const RaySpace space(ray.direction);
    const Sheared sa = shear(space, corner(0), ray.origin);
    const Sheared sb = shear(space, corner(1), ray.origin);
    const Sheared sc = shear(space, corner(2), ray.origin);
    EdgeTest test;
    if (!test.run(space, sa, sb, sc)) return nullptr;
    const float tLine = test.distance(sa, sb, sc);
    if (std::isnan(tLine)) return nullptr;
    tNear = tFar = tLine;
    return this;
}

void Triangle::bounds(Box& box) const {
    const Vec3 a = corner(0), b = corner(1), c = corner(2);
    box.min = {std::min({a.x, b.x, c.x}), std::min({a.y, b.y, c.y}), std::min({a.z, b.z, c.z})};
    box.max = {std::max({a.x, b.x, c.x}), std::max({a.y, b.y, c.y}), std::max({a.z, b.z, c.z})};
}

bool Triangle::overlapsCell(const Box& cell, Box& clipped) const {
    bounds(clipped);
    const Box own = clipped;
    D3 buffers[2][kMaxClipped];
    D3* polygon = buffers[0];
    D3* spare = buffers[1];
    for (int i = 0; i < 3; ++i) polygon[i] = wide(corner(i));
    int count = 3;
    for (int axis = 0; axis < 3 && count > 0; ++axis) {
        // The whole triangle beyond a face, or NaN: no overlap.
        if (!(own.max[axis] >= cell.min[axis] && own.min[axis] <= cell.max[axis])) return false;
        // Only the planes the triangle crosses cut it (most of a build's questions cross one).
        if (own.min[axis] < cell.min[axis]) {
            count = clipAgainst(polygon, count, axis, cell.min[axis], true, spare);
            std::swap(polygon, spare);
        }
        if (count > 0 && own.max[axis] > cell.max[axis]) {
            count = clipAgainst(polygon, count, axis, cell.max[axis], false, spare);
            std::swap(polygon, spare);
        }
    }
    if (count == 0) return false;
    D3 lo = polygon[0], hi = polygon[0];
    for (int i = 1; i < count; ++i) {
        lo = {std::min(lo.x, polygon[i].x), std::min(lo.y, polygon[i].y), std::min(lo.z, polygon[i].z)};
        hi = {std::max(hi.x, polygon[i].x), std::max(hi.y, polygon[i].y), std::max(hi.z, polygon[i].z)};
    }
    Box part;
    for (int axis = 0; axis < 3; ++axis) {
        // Outwards to float, then within the cell and the triangle's own bounds, where the
        // exact clipped part lies.
        const float low = std::max({floatDown(lo[axis]), cell.min[axis], own.min[axis]});
        const float high = std::min({floatUp(hi[axis]), cell.max[axis], own.max[axis]});
        // Touching only: the part has no extent along an axis the triangle has extent along.
        if (!(low < high) && own.min[axis] < own.max[axis]) return false;
        part.min[axis] = low;
        part.max[axis] = high;
    }
    clipped = part;
    return true;
}

Vec3 Triangle::surfacePoint(const Ray& ray, float t) const {
    const D3 a = wide(corner(0));
    const D3 e1 = wide(corner(1)) - a;
    const D3 e2 = wide(corner(2)) - a;
    const D3 n = crossD(e1, e2);
    const D3 o = wide(ray.origin);
    const D3 d = wide(ray.direction);
    const double along = dotD(n, d);
    // The ray's crossing with the plane, as weights of the edges from a.
    const double tPlane = dotD(n, a - o) / along;
    const D3 p = (o + tPlane * d) - a;
    const double d00 = dotD(e1, e1), d01 = dotD(e1, e2), d11 = dotD(e2, e2);
    const double d20 = dotD(p, e1), d21 = dotD(p, e2);
    const double denominator = d00 * d11 - d01 * d01;
    double v = (d11 * d20 - d01 * d21) / denominator;
    double w = (d00 * d21 - d01 * d20) / denominator;
    // A ray along the plane, or a triangle with no area: nothing better than the generic point.
    if (!std::isfinite(v) || !std::isfinite(w)) return Shape::surfacePoint(ray, t);
    // Into the triangle, where the hit was: a point just beyond an edge would stand on the
    // neighbour's side of it.
    v = std::max(v, 0.0);
    w = std::max(w, 0.0);
    if (v + w > 1.0) {
        const double s = v + w;
        v /= s;
        w /= s;
    }
    return narrow(a + (v * e1 + w * e2));
}

void Triangle::normalAt(const Ray& ray, Vec3 point, Vec3& normal) const {
    const D3 a = wide(corner(0));
    const D3 e1 = wide(corner(1)) - a;
    const D3 e2 = wide(corner(2)) - a;
    D3 face = crossD(e1, e2);
    // Towards the ray: the side the ray came from.
    if (dotD(face, wide(ray.direction)) > 0.0) face = -1.0 * face;
    D3 shading = face;
    if (mesh->hasVertexNormals()) {
        // The point's weights (clamped into the triangle), then the corners' normals mixed.
        const D3 p = wide(point) - a;
        const double d00 = dotD(e1, e1), d01 = dotD(e1, e2), d11 = dotD(e2, e2);
        const double d20 = dotD(p, e1), d21 = dotD(p, e2);
        const double denominator = d00 * d11 - d01 * d01;
        double v = std::max((d11 * d20 - d01 * d21) / denominator, 0.0);
        double w = std::max((d00 * d21 - d01 * d20) / denominator, 0.0);
        if (v + w > 1.0) {
            const double s = v + w;
            v /= s;
            w /= s;
        }
        const std::vector<Vec3>& normals = mesh->normals();
        auto unit = [](Vec3 n) {
            const D3 m = wide(n);
            const double length = std::sqrt(dotD(m, m));
            return length > 0.0 ? (1.0 / length) * m : D3{0.0, 0.0, 0.0};
        };
        const D3 mixed = (1.0 - v - w) * unit(normals[corners[0]]) + v * unit(normals[corners[1]]) +
                         w * unit(normals[corners[2]]);
        // Turned to the face normal's side; corner normals that cancel, or weights that are
        // not finite, leave the face normal.
        const double side = dotD(mixed, face);
        if (std::isfinite(side) && side != 0.0 && dotD(mixed, mixed) > 0.0) {
            shading = side < 0.0 ? -1.0 * mixed : mixed;
        }
    }
    normal = narrow((1.0 / std::sqrt(dotD(shading, shading))) * shading);
}

float Triangle::rayDistance(const Ray& ray) const {
    float tNear, tFar;
    if (intersectBoth(ray, tNear, tFar) != nullptr) return 0.0f;
    const D3 o = wide(ray.origin);
    const D3 d = wide(ray.direction);
    const D3 unit = (1.0 / std::sqrt(dotD(d, d))) * d;
    // The part of a vector across the line.
    auto across = [&unit](D3 v) { return v - dotD(v, unit) * unit; };
    double nearest = std::numeric_limits<double>::infinity();
    for (int i = 0; i < 3; ++i) {
        const D3 p = wide(corner(i));
        const D3 q = wide(corner((i + 1) % 3));
        // The edge's point nearest the line: minimise |across(p - o) + s across(q - p)| for s
        // in [0, 1].
        const D3 start = across(p - o);
        const D3 step = across(q - p);
        const double stepSquared = dotD(step, step);
        double s = stepSquared > 0.0 ? -dotD(start, step) / stepSquared : 0.0;
        s = std::min(std::max(s, 0.0), 1.0);
        const D3 gap = start + s * step;
        nearest = std::min(nearest, std::sqrt(dotD(gap, gap)));
    }
    return static_cast<float>(nearest);
}

}  // namespace vrel
