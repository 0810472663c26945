#pragma once

// The sphere test and the nearest-hit searches of the peer tracers, written once over a lane
// type (float_lanes_avx2.h, float_lanes_avx512.h) and instantiated by each width's own
// translation unit. Only templates live here: an instantiation names its lane type, so the
// code compiled for one width can never be taken for another's.

#include "bench/sphere_table.h"
#include "core/constants.h"
#include "core/vec3.h"

namespace vrel::bench {

// Sphere::hit, lane by lane, operation for operation: the smaller root
// t = (-b - sqrt(b * b - a * c)) / a with e = origin - centre, b = dot(direction, e),
// a = dot(direction, direction), c = dot(e, e) - radius * radius, each dot product summed x,
// then y, then z. Where the scalar test reports a miss (disc < 0) the square root, and so t,
// is NaN, which every acceptance test (t > 0, t > tNear) rejects as the miss is rejected.
template <class Lanes>
Lanes smallerRoot(const Lanes (&origin)[3], const Lanes (&direction)[3], const Lanes (&centre)[3],
                  Lanes radiusSquared) {
    const Lanes ex = origin[0] - centre[0];
    const Lanes ey = origin[1] - centre[1];
    const Lanes ez = origin[2] - centre[2];
    const Lanes b = direction[0] * ex + direction[1] * ey + direction[2] * ez;
    const Lanes a =
        direction[0] * direction[0] + direction[1] * direction[1] + direction[2] * direction[2];
    const Lanes c = (ex * ex + ey * ey + ez * ez) - radiusSquared;
    const Lanes disc = b * b - a * c;
    return (-b - sqrt(disc)) / a;
}

// One ray against every sphere of the table, the spheres side by side in the lanes.
template <class Lanes>
struct RayAgainstSpheres {
    Lanes origin[3];
    Lanes direction[3];

    explicit RayAgainstSpheres(const Ray& ray)
        : origin{Lanes::broadcast(ray.origin.x), Lanes::broadcast(ray.origin.y),
                 Lanes::broadcast(ray.origin.z)},
          direction{Lanes::broadcast(ray.direction.x), Lanes::broadcast(ray.direction.y),
                    Lanes::broadcast(ray.direction.z)} {}

    // Distances to the spheres first, first + 1, ... (one per lane).
    Lanes distances(const SphereTable& spheres, int first) const {
        const Lanes centre[3] = {Lanes::load(spheres.centre[0] + first),
                                 Lanes::load(spheres.centre[1] + first),
                                 Lanes::load(spheres.centre[2] + first)};
        return smallerRoot(origin, direction, centre, Lanes::load(spheres.radiusSquared + first));
    }
};

// The brute force's nearest hit: only t > 0 counts, and a hit must be strictly nearer than
// the best so far, so of equal distances the sphere listed first wins. Returns its index in
// the table and its distance, or -1 with t = FLT_MAX.
template <class Lanes>
int nearestSphere(const SphereTable& spheres, const Ray& ray, float& t) {
    const RayAgainstSpheres<Lanes> lanes(ray);
    const Lanes zero = Lanes::broadcast(0.0f);
    // Each lane keeps the nearest hit among the spheres it has seen, the earliest on a tie
    // (strictly nearer replaces), so the nearest over the lanes, and of those the lowest
    // index, is the first nearest in the list. FLT_MAX itself is never accepted.
    Lanes best = Lanes::broadcast(kFltMax);
    Lanes bestIndex = Lanes::broadcast(0.0f);
    for (int first = 0; first < spheres.paddedCount; first += Lanes::kLanes) {
        const Lanes d = lanes.distances(spheres, first);
        const auto nearer = (d > zero) & (d < best);
        best = select(nearer, d, best);
        bestIndex = select(nearer, Lanes::laneNumbers(first), bestIndex);
    }
    const float nearest = smallestLane(best);
    if (!(nearest < kFltMax)) {
        t = kFltMax;
        return -1;
    }
    t = nearest;
    const Lanes noIndex = Lanes::broadcast(static_cast<float>(spheres.paddedCount));
    return static_cast<int>(
        smallestLane(select(best == Lanes::broadcast(nearest), bestIndex, noIndex)));
}

// The brute force's shadow test: is the nearest hit strictly between t = 0 and t = 1? That
// is, does any sphere have an accepted hit below 1 (the nearest is then below 1 too).
template <class Lanes>
bool hitBeforeLight(const SphereTable& spheres, const Ray& ray) {
    const RayAgainstSpheres<Lanes> lanes(ray);
    const Lanes zero = Lanes::broadcast(0.0f);
    const Lanes one = Lanes::broadcast(1.0f);
    for (int first = 0; first < spheres.paddedCount; first += Lanes::kLanes) {
        const Lanes d = lanes.distances(spheres, first);
        if (laneBits((d > zero) & (d < one)) != 0) return true;
    }
    return false;
}

// One sphere against a packet of Lanes::kLanes rays, the rays side by side in the lanes: where
// a valid lane's distance lies strictly between its tNear and tFar, tFar becomes that
// distance. Returns the bits of the lanes that took the hit.
template <class Lanes>
unsigned sphereAgainstRays(const SphereTable& spheres, int sphere, const int* valid,
                           const RayPacketView& rays) {
    const Lanes origin[3] = {Lanes::load(rays.origin[0]), Lanes::load(rays.origin[1]),
                             Lanes::load(rays.origin[2])};
    const Lanes direction[3] = {Lanes::load(rays.direction[0]), Lanes::load(rays.direction[1]),
                                Lanes::load(rays.direction[2])};
    const Lanes centre[3] = {Lanes::broadcast(spheres.centre[0][sphere]),
                             Lanes::broadcast(spheres.centre[1][sphere]),
                             Lanes::broadcast(spheres.centre[2][sphere])};
    const Lanes d =
        smallerRoot(origin, direction, centre, Lanes::broadcast(spheres.radiusSquared[sphere]));
    const Lanes tFar = Lanes::load(rays.tFar);
    const auto taken = Lanes::nonZero(valid) & (d > Lanes::load(rays.tNear)) & (d < tFar);
    const unsigned bits = laneBits(taken);
    if (bits != 0) select(taken, d, tFar).store(rays.tFar);
    return bits;
}

}  // namespace vrel::bench
