#pragma once

// The triangle test in vector lanes, written once over a lane type L (core/lanes_*.h) for the
// packet walk (render/closest_hits_in_lanes.h): Triangle::hit's float steps as a filter, each
// lane a ray and a triangle, so that a packet tries its rays on one triangle at once and a ray
// on its own a row of a leaf's triangles. The filter drops only pairs the single test would
// drop and settles only hits it would take at the same t; the pairs it cannot decide go to
// Triangle::hit itself.
//
// Only templates on L live here, and they call nothing inline that is not a member of one of
// them (or of L): each width's unit then shares no code with the others.

#include <cstdint>

#include "core/vec3.h"
#include "geometry/shape.h"
#include "geometry/triangle.h"
#include "kdtree/kd_leaf_record.h"
#include "render/lane_masks.h"

namespace vrel {

template <class L>
struct TriangleTestsInLanes {
    using Mask = typename L::Mask;
    using Floats = typename L::Floats;
    using Masks = LaneMasks<L>;
    static constexpr int kLanes = L::kLanes;

    // A ray's space for the triangle test, Triangle's RaySpace step for step: z along the axis
    // where the direction is largest, x and y the next two (swapped when it points down z, so
    // that a triangle's winding is kept), and the shear. Written here rather than called: the
    // wide units call no inline code of the program's, and an out-of-line call per ray costs
    // more than the test saves.
    struct RaySpace {
        int code;  // kz * 2, plus 1 when the ray points down z
        int kx, ky, kz;
        float shearX, shearY, shearZ;
    };
    static RaySpace raySpaceOf(Vec3 direction) {
        const float d[3] = {direction.x, direction.y, direction.z};
        const float ax = __builtin_fabsf(d[0]), ay = __builtin_fabsf(d[1]), az = __builtin_fabsf(d[2]);
        RaySpace space;
        space.kz = ax > ay ? (ax > az ? 0 : 2) : (ay > az ? 1 : 2);
        const bool down = d[space.kz] < 0.0f;
        space.kx = space.kz == 2 ? 0 : space.kz + 1;
        space.ky = space.kx == 2 ? 0 : space.kx + 1;
        if (down) {
            const int swapped = space.kx;
            space.kx = space.ky;
            space.ky = swapped;
        }
        space.shearZ = 1.0f / d[space.kz];
        space.shearX = d[space.kx] * space.shearZ;
        space.shearY = d[space.ky] * space.shearZ;
        space.code = space.kz << 1 | static_cast<int>(down);
        return space;
    }

    static float axisOf(Vec3 v, int axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }

    // What triangleFilter leaves of its pairs: the hits its float steps settle (every edge
    // function of one sign, det not 0, 0 < t < best), with their t, and the pairs it cannot
    // decide (an edge function of exactly 0, which the triangle's test works out again in
    // double, or NaN).
    struct Filtered {
        Mask hits = 0;
        Mask undecided = 0;
        alignas(64) float t[kLanes];  // set in the lanes of hits

        Mask candidates() const { return hits | undecided; }
    };

    // Triangle::hit's float steps, as a filter, in the lanes of `alike`: each lane pairs a ray
    // with a triangle, several rays with one triangle (a packet) or one ray with several
    // triangles (a ray on its own). corner[i][k] holds corner i's coordinate on the ray space's
    // axis k (kx, ky, kz for k = 0, 1, 2), o[k] the origin's, shear* the shears, best the ray's
    // nearest hit so far. The pairs that test certainly rejects, or whose hit would not be
    // nearer than the best, are dropped. Each lane forms the edge functions, det and t from the
    // same floats in the same order as the single test does, so a dropped pair is one the
    // single test would not have taken, and a settled hit is one it takes at the same t unless
    // the ray starts on the triangle's plane (Triangle::startsOnPlane, its only other rule).
    static Filtered triangleFilter(const Floats (&corner)[3][3], const Floats (&o)[3], Floats shearX, Floats shearY,
                                   Floats shearZ, Floats best, Mask alike) {
        Floats x[3], y[3], z[3];
        for (int i = 0; i < 3; ++i) {
            // The corner relative to the origin, sheared into the ray's space.
            const Floats vx = L::sub(corner[i][0], o[0]);
            const Floats vy = L::sub(corner[i][1], o[1]);
            const Floats vz = L::sub(corner[i][2], o[2]);
            x[i] = L::sub(vx, L::mul(shearX, vz));
            y[i] = L::sub(vy, L::mul(shearY, vz));
            z[i] = L::mul(shearZ, vz);
        }
        // Edge functions q.x p.y - q.y p.x: u for b -> c, v for c -> a, w for a -> b.
        const Floats u = L::sub(L::mul(x[2], y[1]), L::mul(y[2], x[1]));
        const Floats v = L::sub(L::mul(x[0], y[2]), L::mul(y[0], x[2]));
        const Floats w = L::sub(L::mul(x[1], y[0]), L::mul(y[1], x[0]));
        const Floats zero = L::broadcast(0.0f);
        const Mask uPositive = L::less(zero, u), vPositive = L::less(zero, v), wPositive = L::less(zero, w);
        const Mask uNegative = L::less(u, zero), vNegative = L::less(v, zero), wNegative = L::less(w, zero);
        // No edge function 0 (or NaN): the float signs are the exact ones.
        const Mask decided = (uPositive | uNegative) & (vPositive | vNegative) & (wPositive | wNegative);
        Filtered filtered;
        filtered.undecided = alike & ~decided;
        const Mask within = alike & ((uPositive & vPositive & wPositive) | (uNegative & vNegative & wNegative));
        // Rays that pass beside the triangle need no distance.
        if (within == 0) return filtered;
        const Floats det = L::add(L::add(u, v), w);
        const Floats t = L::divide(L::add(L::add(L::mul(u, z[0]), L::mul(v, z[1])), L::mul(w, z[2])), det);
        filtered.hits = within & (L::less(zero, det) | L::less(det, zero)) & L::less(zero, t) & L::less(t, best);
        if (filtered.hits != 0) L::store(t, filtered.t);
        return filtered;
    }

    // A pair the filter left, through what it settled: a hit the filter settled needs only the
    // plane check; an undecided pair takes the triangle's own test. True with t on a hit.
    static bool confirmHit(const Filtered& filtered, int lane, const Vec3 (&corners)[3], const Ray& ray, float& tHit) {
        if ((filtered.hits & Masks::bit(lane)) != 0) {
            tHit = filtered.t[lane];
            return !Triangle::startsOnPlane(corners, ray.origin);
        }
        return Triangle::hitCorners(corners, ray, tHit) && 0.0f < tHit;
    }

    // The leaf's triangles against one ray, kLanes of them at a time through the filter, the
    // ones it leaves through Triangle::hit in the leaf's order: the nearest of them nearer than
    // `nearest` becomes the ray's (nearest, nearestShape). Returns whether one did.
    static bool nearestTriangleAlone(const KdLeafTriangles& triangles, const Ray& ray, const RaySpace& space,
                                     float& nearest, const Shape*& nearestShape) {
        const int axes[3] = {space.kx, space.ky, space.kz};
        // The origin in the ray's space, in every lane.
        const Floats o[3] = {L::broadcast(axisOf(ray.origin, space.kx)), L::broadcast(axisOf(ray.origin, space.ky)),
                             L::broadcast(axisOf(ray.origin, space.kz))};
        const Floats shearX = L::broadcast(space.shearX), shearY = L::broadcast(space.shearY),
                     shearZ = L::broadcast(space.shearZ);
        bool found = false;
        for (std::uint32_t first = 0; first < triangles.count; first += kLanes) {
            const int count = static_cast<int>(triangles.count - first < kLanes ? triangles.count - first : kLanes);
            Floats corner[3][3];
            for (int i = 0; i < 3; ++i) {
                for (int k = 0; k < 3; ++k) corner[i][k] = L::loadFirst(triangles.row(i, axes[k]) + first, count);
            }
            const Mask firstCount = count == kLanes ? L::kAll : static_cast<Mask>((1 << count) - 1);
            const Filtered filtered =
                triangleFilter(corner, o, shearX, shearY, shearZ, L::broadcast(nearest), firstCount);
            for (Mask rest = filtered.candidates(); rest != 0; rest &= rest - 1) {
                const int lane = Masks::lowest(rest);
                const std::uint32_t i = first + static_cast<std::uint32_t>(lane);
                Vec3 corners[3];
                triangles.cornersOf(i, corners);
                float t;
                // Nearer than the hits of this pass before it, too.
                if (confirmHit(filtered, lane, corners, ray, t) && t < nearest) {
                    nearest = t;
                    nearestShape = triangles.shapes()[i];
                    found = true;
                }
            }
        }
        return found;
    }
};

}  // namespace vrel
