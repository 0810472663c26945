#include "kdtree/kd_ray_packet.h"

#if defined(__SSE2__)

namespace vrel {

namespace {

constexpr int kAllLanes = 0xF;

// The lanes of a < b for two pairs of doubles, as one four-bit mask.
int lessThan(const __m128d a[2], const __m128d b[2]) {
    return _mm_movemask_pd(_mm_cmplt_pd(a[0], b[0])) | _mm_movemask_pd(_mm_cmplt_pd(a[1], b[1])) << 2;
}

void times(const __m128d a[2], const __m128d b[2], __m128d product[2]) {
    product[0] = _mm_mul_pd(a[0], b[0]);
    product[1] = _mm_mul_pd(a[1], b[1]);
}

// All four lanes strictly inside the bounds on every axis.
bool containsStrictly(const KdLeafRecord::Arrival& arrival, const __m128 p[3]) {
    const __m128 min = _mm_load_ps(arrival.min);
    const __m128 max = _mm_load_ps(arrival.max);
    const __m128 inside =
        _mm_and_ps(_mm_and_ps(_mm_and_ps(_mm_cmplt_ps(_mm_shuffle_ps(min, min, 0x00), p[0]),
                                         _mm_cmplt_ps(p[0], _mm_shuffle_ps(max, max, 0x00))),
                              _mm_and_ps(_mm_cmplt_ps(_mm_shuffle_ps(min, min, 0x55), p[1]),
                                         _mm_cmplt_ps(p[1], _mm_shuffle_ps(max, max, 0x55)))),
                   _mm_and_ps(_mm_cmplt_ps(_mm_shuffle_ps(min, min, 0xAA), p[2]),
                              _mm_cmplt_ps(p[2], _mm_shuffle_ps(max, max, 0xAA))));
    return _mm_movemask_ps(inside) == kAllLanes;
}

}  // namespace

KdRayPacket::KdRayPacket(const RayLanes& lanes) : rays(lanes) {
    bool sidesShared = true;
    int zeroLanes = 0;
    for (int a = 0; a < 3; ++a) {
        const __m128 d = lanes.direction[a];
        const int towardsMax = _mm_movemask_ps(_mm_cmpgt_ps(d, _mm_setzero_ps()));
        sidesShared = sidesShared && (towardsMax == 0 || towardsMax == kAllLanes);
        side[a] = towardsMax == kAllLanes ? CellRefs::kMaxSide : CellRefs::kMinSide;
        exitFace[a] = side[a] * 3 + a;
        entryFace[a] = (CellRefs::kMaxSide - side[a]) * 3 + a;
        zeroLanes |= _mm_movemask_ps(_mm_cmpeq_ps(d, _mm_setzero_ps()));
        wide[a][0] = _mm_cvtps_pd(d);
        wide[a][1] = _mm_cvtps_pd(_mm_movehl_ps(d, d));
        times(wide[a], wide[a], squared[a]);
    }
    walkable_ = sidesShared && zeroLanes == 0;
}

bool KdRayPacket::originsStrictlyInside(const KdLeafRecord& leaf) const {
    __m128 inside = _mm_castsi128_ps(_mm_set1_epi32(-1));
    for (int a = 0; a < 3; ++a) {
        inside = _mm_and_ps(inside, _mm_and_ps(_mm_cmplt_ps(_mm_set1_ps(leaf.cellMin[a]), rays.origin[a]),
                                               _mm_cmplt_ps(rays.origin[a], _mm_set1_ps(leaf.cellMax[a]))));
    }
    return _mm_movemask_ps(inside) == kAllLanes;
}

// One step of all four lanes through the face on `axis`, the exit axis every lane chose, into
// the exit's cached leaf or else the one the first lane descends to, whichever holds every
// lane's exit point strictly. False, with the leaf unchanged, where neither does (the lanes
// may part there; each ray then takes the step alone), or where they leave the tree together.
template <int axis>
bool KdRayPacket::stepThrough(const KdLeafRecord*& leaf, const __m128 n[3], Outcome& outcome) const {
    const KdLeafRecord::Exit& exit = leaf->exit[exitFace[axis]];
    if (exit.farSide == nullptr) {
        ++outcome.steps;
        outcome.leftTree = true;
        return false;
    }
    // The exit points, each formed as the single ray's step forms it: o + (t d).
    const __m128 t = _mm_div_ps(n[axis], rays.direction[axis]);
    __m128 exitPoint[3];
    for (int a = 0; a < 3; ++a) exitPoint[a] = _mm_add_ps(rays.origin[a], _mm_mul_ps(t, rays.direction[a]));
    const int entry = entryFace[axis];
    const KdLeafRecord* next = exit.lastReached.load(std::memory_order_relaxed);
    if (next == nullptr || !containsStrictly(next->arrival[entry], exitPoint)) {
        const KdLeafRecord* reached = reachedByFirstLane(exit, entry, exitPoint);
        if (reached == nullptr || reached == next) return false;
        if (!containsStrictly(reached->arrival[entry], exitPoint)) return false;
        next = reached;
    }
    ++outcome.steps;
    leaf = next;
    return true;
}

// Where the cache does not settle the step: the leaf the first lane's own step reaches, by the
// full descent from the far side, cached when the exit may hold it (KdCursor::remember); null
// when it may not. Every lane strictly inside its arrival bounds would descend to it too, as
// with any cached leaf.
const KdLeafRecord* KdRayPacket::reachedByFirstLane(const KdLeafRecord::Exit& exit, int entry,
                                                   const __m128 exitPoint[3]) {
    KdCursor first(exit.farSide);
    first.descendTowards({_mm_cvtss_f32(exitPoint[0]), _mm_cvtss_f32(exitPoint[1]),
                          _mm_cvtss_f32(exitPoint[2])});
    return KdCursor::remember(exit, first.node, entry);
}

// KdCursor::exitAxis per lane: axis 1 replaces axis 0 when c1 q0 < c0 q1, then axis 2 replaces
// the winner b when c2 qb < cb q2, with c the crossed products and q the squared directions.
// Where all lanes agree, the step goes on through a branch per axis: the axis is then known to
// the processor before the comparisons finish, as in the single ray's step.
bool KdRayPacket::step(const KdLeafRecord*& leaf, Outcome& outcome) const {
    __m128 n[3];
    __m128d crossed[3][2];
    for (int a = 0; a < 3; ++a) {
        n[a] = _mm_sub_ps(_mm_set1_ps(leaf->faceValue[side[a]][a]), rays.origin[a]);
        crossed[a][0] = _mm_mul_pd(_mm_cvtps_pd(n[a]), wide[a][0]);
        crossed[a][1] = _mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(n[a], n[a])), wide[a][1]);
    }
    __m128d left[2];
    __m128d right[2];
    times(crossed[1], squared[0], left);
    times(crossed[0], squared[1], right);
    const int yBeforeX = lessThan(left, right);
    times(crossed[2], squared[0], left);
    times(crossed[0], squared[2], right);
    const int zBeforeX = lessThan(left, right);
    times(crossed[2], squared[1], left);
    times(crossed[1], squared[2], right);
    const int zBeforeY = lessThan(left, right);
    const int zWins = (yBeforeX & zBeforeY) | (~yBeforeX & zBeforeX);
    if (zWins == kAllLanes) return stepThrough<2>(leaf, n, outcome);
    if (zWins != 0) return false;
    if (yBeforeX == 0) return stepThrough<0>(leaf, n, outcome);
    if (yBeforeX == kAllLanes) return stepThrough<1>(leaf, n, outcome);
    return false;
}

KdRayPacket::Outcome KdRayPacket::walkEmptyLeaves(KdCursor& cursor) const {
    Outcome outcome;
    const KdLeafRecord* leaf = cursor.record;
    while (leaf->objects == nullptr && step(leaf, outcome)) {
    }
    cursor.record = leaf;
    cursor.node = leaf->leaf;
    return outcome;
}

}  // namespace vrel

#endif
