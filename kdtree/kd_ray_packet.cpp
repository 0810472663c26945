#include "kdtree/kd_ray_packet.h"

#if defined(__SSE2__)

namespace vrel {

namespace {

constexpr int kAllLanes = 0xF;

__m128 lanes(const Ray (&rays)[KdRayPacket::kLanes], const Vec3 Ray::*member, int axis) {
    return _mm_setr_ps((rays[0].*member)[axis], (rays[1].*member)[axis],
                       (rays[2].*member)[axis], (rays[3].*member)[axis]);
}

// The lanes of a < b for two pairs of doubles, as one four-bit mask.
int lessThan(const __m128d a[2], const __m128d b[2]) {
    return _mm_movemask_pd(_mm_cmplt_pd(a[0], b[0])) | _mm_movemask_pd(_mm_cmplt_pd(a[1], b[1])) << 2;
}

void times(const __m128d a[2], const __m128d b[2], __m128d product[2]) {
    product[0] = _mm_mul_pd(a[0], b[0]);
    product[1] = _mm_mul_pd(a[1], b[1]);
}

// All four lanes strictly inside the bounds on every axis.
bool containsStrictly(const KdLeafExits::Arrival& arrival, const __m128 p[3]) {
    __m128 inside = _mm_castsi128_ps(_mm_set1_epi32(-1));
    for (int a = 0; a < 3; ++a) {
        inside = _mm_and_ps(inside, _mm_and_ps(_mm_cmplt_ps(_mm_set1_ps(arrival.min[a]), p[a]),
                                               _mm_cmplt_ps(p[a], _mm_set1_ps(arrival.max[a]))));
    }
    return _mm_movemask_ps(inside) == kAllLanes;
}

}  // namespace

KdRayPacket::KdRayPacket(const Ray (&rays)[kLanes]) {
    int zeroLanes = 0;
    for (int a = 0; a < 3; ++a) {
        origin[a] = lanes(rays, &Ray::origin, a);
        direction[a] = lanes(rays, &Ray::direction, a);
        towardsMax[a] = _mm_cmpgt_ps(direction[a], _mm_setzero_ps());
        towardsMaxLanes[a] = _mm_movemask_ps(towardsMax[a]);
        zeroLanes |= _mm_movemask_ps(_mm_cmpeq_ps(direction[a], _mm_setzero_ps()));
        wide[a][0] = _mm_cvtps_pd(direction[a]);
        wide[a][1] = _mm_cvtps_pd(_mm_movehl_ps(direction[a], direction[a]));
        times(wide[a], wide[a], squared[a]);
    }
    walkable_ = zeroLanes == 0;
}

// KdCursor::exitAxis per lane: axis 1 replaces axis 0 when c1 q0 < c0 q1, then axis 2 replaces
// the winner b when c2 qb < cb q2, with c the crossed products and q the squared directions.
int KdRayPacket::sharedExitAxis(const __m128 n[3]) const {
    __m128d crossed[3][2];
    for (int a = 0; a < 3; ++a) {
        crossed[a][0] = _mm_mul_pd(_mm_cvtps_pd(n[a]), wide[a][0]);
        crossed[a][1] = _mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(n[a], n[a])), wide[a][1]);
    }
    __m128d left[2];
    __m128d right[2];
    times(crossed[1], squared[0], left);
    times(crossed[0], squared[1], right);
    const int yBeforeX = lessThan(left, right);
    if (yBeforeX == 0) {
        times(crossed[2], squared[0], left);
        times(crossed[0], squared[2], right);
        const int zBeforeX = lessThan(left, right);
        if (zBeforeX == 0) return 0;
        return zBeforeX == kAllLanes ? 2 : -1;
    }
    if (yBeforeX == kAllLanes) {
        times(crossed[2], squared[1], left);
        times(crossed[1], squared[2], right);
        const int zBeforeY = lessThan(left, right);
        if (zBeforeY == 0) return 1;
        return zBeforeY == kAllLanes ? 2 : -1;
    }
    // The lanes split between x and y; they can still agree on z.
    times(crossed[2], squared[0], left);
    times(crossed[0], squared[2], right);
    const int zBeforeX = lessThan(left, right);
    times(crossed[2], squared[1], left);
    times(crossed[1], squared[2], right);
    const int zBeforeY = lessThan(left, right);
    return ((yBeforeX & zBeforeY) | (~yBeforeX & zBeforeX)) == kAllLanes ? 2 : -1;
}

KdRayPacket::Outcome KdRayPacket::walkEmptyLeaves(KdCursor& cursor) const {
    Outcome outcome;
    const KdLeafExits* leaf = cursor.record;
    while (leaf->objects == nullptr) {
        __m128 n[3];
        for (int a = 0; a < 3; ++a) {
            const __m128 face = _mm_or_ps(_mm_and_ps(towardsMax[a], _mm_set1_ps(leaf->faceValue[1][a])),
                                          _mm_andnot_ps(towardsMax[a], _mm_set1_ps(leaf->faceValue[0][a])));
            n[a] = _mm_sub_ps(face, origin[a]);
        }
        const int b = sharedExitAxis(n);
        if (b < 0) break;
        const int side = towardsMaxLanes[b];
        if (side != 0 && side != kAllLanes) break;
        const int maxSide = side == kAllLanes ? CellRefs::kMaxSide : CellRefs::kMinSide;
        const KdLeafExits::Exit& exit = leaf->exit[maxSide * 3 + b];
        if (exit.farSide == nullptr) {
            ++outcome.steps;
            outcome.leftTree = true;
            return outcome;
        }
        const KdLeafExits* cached = exit.lastReached.load(std::memory_order_relaxed);
        if (cached == nullptr) break;
        // The exit points, each formed as the single ray's step forms it: o + (t d).
        const __m128 t = _mm_div_ps(n[b], direction[b]);
        __m128 exitPoint[3];
        for (int a = 0; a < 3; ++a) exitPoint[a] = _mm_add_ps(origin[a], _mm_mul_ps(t, direction[a]));
        const int entryFace = (CellRefs::kMaxSide - maxSide) * 3 + b;
        // Where the cache does not settle every lane's step, each ray takes that step alone.
        if (!containsStrictly(cached->arrival[entryFace], exitPoint)) break;
        ++outcome.steps;
        leaf = cached;
    }
    cursor.record = leaf;
    cursor.node = leaf->leaf;
    return outcome;
}

}  // namespace vrel

#endif
