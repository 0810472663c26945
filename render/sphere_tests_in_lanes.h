#pragma once

// The sphere test in vector lanes, written once over a lane type L (core/lanes_*.h) for the
// packet walk (render/closest_hits_in_lanes.h): Sphere::hit's float steps with each lane a ray
// and a sphere, so that a packet tests its rays against one sphere at once and a ray on its
// own a row of a leaf's spheres. Every lane makes the single test's operations in its order,
// so each pair gets the single test's root, bit for bit.
//
// Only templates on L live here, and they call nothing inline that is not a member of one of
// them (or of L): each width's unit then shares no code with the others.

#include <cstdint>

#include "core/vec3.h"
#include "geometry/shape.h"
#include "kdtree/kd_leaf_record.h"
#include "render/lane_masks.h"

namespace vrel {

template <class L>
struct SphereTestsInLanes {
    using Mask = typename L::Mask;
    using Floats = typename L::Floats;
    using Masks = LaneMasks<L>;
    static constexpr int kLanes = L::kLanes;

    // Sphere::hit's float steps in every lane, each lane a ray and a sphere (all rays of the
    // packet against one sphere, or one ray against a row of spheres): with e = origin - centre,
    // b = dot(direction, e), c = dot(e, e) - radius * radius and a = dot(direction, direction),
    // the smaller root t = (-b - sqrt(b * b - a * c)) / a; NaN where b * b - a * c < 0.
    struct SphereRoots {
        Floats b, t;
    };
    static SphereRoots sphereRoots(const Floats (&origin)[3], const Floats (&direction)[3], Floats a,
                                   const Floats (&center)[3], Floats radiusSquared) {
        const Floats ex = L::sub(origin[0], center[0]);
        const Floats ey = L::sub(origin[1], center[1]);
        const Floats ez = L::sub(origin[2], center[2]);
        const Floats* d = direction;
        const Floats b = L::add(L::add(L::mul(d[0], ex), L::mul(d[1], ey)), L::mul(d[2], ez));
        const Floats c = L::sub(L::add(L::add(L::mul(ex, ex), L::mul(ey, ey)), L::mul(ez, ez)), radiusSquared);
        const Floats disc = L::sub(L::mul(b, b), L::mul(a, c));
        return {b, L::divide(L::sub(L::negate(b), L::sqrt(disc)), a)};
    }

    // sphereRoots for one ray, operation for operation: false where the lanes' square root
    // would be NaN (a miss, or a NaN input), or where b is not negative, which no acceptance
    // takes either: -b - sqrt(disc) is then at most 0, and so is t (rounding keeps the sign, a
    // is positive). A ray leaving a sphere's surface, or heading away from a sphere behind it,
    // then costs no square root and division. (Packets gained nothing from skipping them where
    // no lane needs them.)
    static bool sphereDistance(Vec3 center, float radiusSquared, Vec3 o, Vec3 d, float a, float& t) {
        const float ex = o.x - center.x;
        const float ey = o.y - center.y;
        const float ez = o.z - center.z;
        const float b = (d.x * ex + d.y * ey) + d.z * ez;
        const float c = ((ex * ex + ey * ey) + ez * ez) - radiusSquared;
        const float disc = b * b - a * c;
        if (!(disc >= 0.0f) | !(b < 0.0f)) return false;
        t = (-b - __builtin_sqrtf(disc)) / a;
        return true;
    }

    // A row of the leaf's spheres against one ray, in the leaf's order: the nearest of them
    // nearer than `nearest` becomes the ray's (nearest, nearestShape). Returns whether one did.
    // On eight lanes or more, a packet's width of them at a time in the lanes, each lane doing
    // sphereDistance's operations: b < 0, then 0 < t < nearest, where a negative discriminant
    // (or a NaN) makes t NaN, which fails the test as sphereDistance's own check does. (Frames
    // of the grown clusters took 0.85 of the time, of scattered spheres 0.8, against a sphere
    // at a time; in rows of at least two, four or eight spheres alike.)
    static bool nearestSphereAlone(const KdLeafSpheres& spheres, Vec3 o, Vec3 d, float a, float& nearest,
                                   const Shape*& nearestShape) {
        bool found = false;
        if (kLanes < 8) {
            for (std::uint32_t i = 0; i < spheres.count; ++i) {
                float t;
                if (sphereDistance(spheres.centerOf(i), spheres.radiusSquaredOf(i), o, d, a, t) && 0.0f < t &&
                    t < nearest) {
                    nearest = t;
                    nearestShape = spheres.shapes()[i];
                    found = true;
                }
            }
            return found;
        }
        const Floats origin[3] = {L::broadcast(o.x), L::broadcast(o.y), L::broadcast(o.z)};
        const Floats direction[3] = {L::broadcast(d.x), L::broadcast(d.y), L::broadcast(d.z)};
        const Floats aa = L::broadcast(a);
        const Floats zero = L::broadcast(0.0f);
        for (std::uint32_t first = 0; first < spheres.count; first += kLanes) {
            const int count = static_cast<int>(spheres.count - first < kLanes ? spheres.count - first : kLanes);
            const Floats centers[3] = {L::loadFirst(spheres.row(0) + first, count),
                                       L::loadFirst(spheres.row(1) + first, count),
                                       L::loadFirst(spheres.row(2) + first, count)};
            const SphereRoots roots = sphereRoots(
                origin, direction, aa, centers, L::loadFirst(spheres.row(KdLeafSpheres::kRadiusSquaredRow) + first, count));
            const Mask firstCount = count == kLanes ? L::kAll : static_cast<Mask>((1 << count) - 1);
            const Mask taken = firstCount & L::less(roots.b, zero) & L::less(zero, roots.t) &
                               L::less(roots.t, L::broadcast(nearest));
            if (taken == 0) continue;
            alignas(64) float ts[kLanes];
            L::store(roots.t, ts);
            for (Mask rest = taken; rest != 0; rest &= rest - 1) {
                const int i = Masks::lowest(rest);
                if (ts[i] < nearest) {
                    nearest = ts[i];
                    nearestShape = spheres.shapes()[first + static_cast<std::uint32_t>(i)];
                    found = true;
                }
            }
        }
        return found;
    }
};

}  // namespace vrel
