#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "kdtree/kd_node.h"

namespace vrel {

// Where a ray's walk through the tree stands: the current node, made on the stack per walk.
// After locate and after every successful advance, `node` is a leaf. Beside it the cursor
// keeps the leaf's KdLeafRecord record, when the tree has records, so that a step goes from
// record to record without reading the nodes.
struct KdCursor {
    explicit KdCursor(const KdNode* start) : node(start), record(recordOf(start)) {}

    // Moves to the leaf that holds p: climbs through face references until three axes in a row
    // find p inside the current cell, then descends.
    void locate(Vec3 p) {
        climbTowards(p);
        descendTowards(p);
        record = node->record;
    }

    // locate for a cursor at the root, which has no faces to climb through.
    void locateFromRoot(Vec3 p) {
        descendTowards(p);
        record = node->record;
    }

    // Where locateFromRoot(p) would end, for a cursor at the root, found without the descent
    // when p lies strictly inside `hint`, a leaf of the same built tree (a point on one of its
    // faces may belong to a neighbour, so that case takes the descent).
    void locateFromRoot(Vec3 p, const KdNode* hint) {
        if (hint != nullptr && hint->record != nullptr && hint->record->containsStrictly(p)) {
            node = hint;
            record = hint->record;
        } else {
            locateFromRoot(p);
        }
    }

    // The current leaf's objects, and CellRefs::contains for its cell.
    const ListNode* objects() const { return record != nullptr ? record->objects : node->objects; }
    bool cellContains(Vec3 p) const {
        return record != nullptr ? record->contains(p) : node->refs.contains(p);
    }

    // What a walk needs of its ray that does not change from step to step, formed once. The
    // ray is copied so that a walk's loop keeps it in registers.
    struct RayWalk {
        explicit RayWalk(const Ray& walked) : origin(walked.origin), direction(walked.direction) {
#if defined(__SSE2__)
            const __m128 d4 = _mm_setr_ps(direction.x, direction.y, direction.z, 0.0f);
            towardsMax = _mm_cmpgt_ps(d4, _mm_setzero_ps());
            // Bit a: the side axis a heads for (max is 1), as side(a) gives it.
            const FaceIndices& faces = kFaceIndices[_mm_movemask_ps(towardsMax) & 7];
            for (int a = 0; a < 3; ++a) {
                face[a] = faces.face[a];
                entryFace[a] = faces.entryFace[a];
            }
            anyZero = (_mm_movemask_ps(_mm_cmpeq_ps(d4, _mm_setzero_ps())) & 7) != 0;
            origin4 = _mm_setr_ps(origin.x, origin.y, origin.z, 0.0f);
            direction4 = d4;
            wide01 = _mm_cvtps_pd(d4);
            wide2 = _mm_set1_pd(wide(2));
            squared01 = _mm_mul_pd(wide01, wide01);
            squared10 = _mm_shuffle_pd(squared01, squared01, 1);
            squared22 = _mm_mul_pd(wide2, wide2);
#else
            for (int a = 0; a < 3; ++a) {
                face[a] = side(a) * 3 + a;
                entryFace[a] = (CellRefs::kMaxSide - side(a)) * 3 + a;
            }
            anyZero = zero(0) || zero(1) || zero(2);
#endif
        }

        // face and entryFace for each combination of sides, bit a set where axis a heads for
        // the max face.
        struct FaceIndices {
            int face[3];
            int entryFace[3];
        };
        static_assert(CellRefs::kMinSide == 0 && CellRefs::kMaxSide == 1, "sides are bits");
        static constexpr FaceIndices kFaceIndices[8] = {
            {{0, 1, 2}, {3, 4, 5}}, {{3, 1, 2}, {0, 4, 5}}, {{0, 4, 2}, {3, 1, 5}},
            {{3, 4, 2}, {0, 1, 5}}, {{0, 1, 5}, {3, 4, 2}}, {{3, 1, 5}, {0, 4, 2}},
            {{0, 4, 5}, {3, 1, 2}}, {{3, 4, 5}, {0, 1, 2}}};

        static constexpr bool faceIndicesFollowSides() {
            for (int sides = 0; sides < 8; ++sides) {
                for (int a = 0; a < 3; ++a) {
                    const int bit = sides >> a & 1;
                    if (kFaceIndices[sides].face[a] != bit * 3 + a) return false;
                    if (kFaceIndices[sides].entryFace[a] != (1 - bit) * 3 + a) return false;
                }
            }
            return true;
        }

        // A zero or negative component looks at the min face.
        int side(int axis) const {
            return direction[axis] > 0.0f ? CellRefs::kMaxSide : CellRefs::kMinSide;
        }
        bool zero(int axis) const { return direction[axis] == 0.0f; }
        // The component widened, and its square, exact in double.
        double wide(int axis) const { return direction[axis]; }
        double wideSquared(int axis) const { return wide(axis) * wide(axis); }

        Vec3 origin;
        Vec3 direction;
        int face[3];       // the face each axis heads for, side * 3 + axis
        int entryFace[3];  // the index of the face opposite it, by which a step enters
        bool anyZero;      // some direction component is zero
#if defined(__SSE2__)
        // The same values in vector lanes for the step on leaf records.
        __m128 towardsMax;  // all ones in the lanes of axes that head for the max face
        __m128 origin4;
        __m128 direction4;
        __m128d wide01, wide2;
        __m128d squared01, squared10, squared22;
#endif
    };

    // Moves to the next leaf along the ray, through the face by which it leaves the current
    // one. Returns false, with `node` unchanged, when that face is unbounded: the ray has left
    // the tree.
    bool advance(const Ray& ray) { return advance(RayWalk(ray)); }

    bool advance(const RayWalk& walk) {
        if (record != nullptr) return advanceByExits(walk, *record);
        return advanceByRefs(walk);
    }

    const KdNode* node;  // the current cell, not owned; read it, do not set it

private:
    friend class KdRayPacket;  // steps four cursors' worth at once through empty leaves

    static const KdLeafRecord* recordOf(const KdNode* leaf) {
        return leaf != nullptr ? leaf->record : nullptr;
    }

    // The same step on the leaf's record. The face values are the ones CellRefs gives, so the
    // face chosen, t and the exit point are the same; the descent starts at the exit's entry
    // node only when the exit point passes every plane between it and the far side's top, so
    // it ends in the leaf the full descent reaches.
    bool advanceByExits(const RayWalk& walk, const KdLeafRecord& leaf) {
#if defined(__SSE2__)
        if (!walk.anyZero) return advanceByExitsInLanes(walk, leaf);
#endif
        const Vec3& o = walk.origin;
        float n[4];
        double crossed[3];
        for (int a = 0; a < 3; ++a) {
            n[a] = leaf.faceValue[walk.side(a)][a] - o[a];
            crossed[a] = walk.wide(a) * static_cast<double>(n[a]);
        }
        // One copy of the rest per axis: the axis is then known from the branch taken, which
        // the processor predicts, instead of being data that every later load waits for.
        switch (exitAxis(walk, crossed)) {
        case 0:
            return leaveThrough<0>(walk, leaf, n);
        case 1:
            return leaveThrough<1>(walk, leaf, n);
        default:
            return leaveThrough<2>(walk, leaf, n);
        }
    }

#if defined(__SSE2__)
    // advanceByExits for a direction without zero components, in vector lanes: the same
    // subtractions, conversions, products and comparisons, each rounded as in the scalar code,
    // so the same face. The three comparisons that can decide the axis are made at once.
    bool advanceByExitsInLanes(const RayWalk& walk, const KdLeafRecord& leaf) {
        const __m128 faces =
            _mm_or_ps(_mm_and_ps(walk.towardsMax, _mm_load_ps(leaf.faceValue[1])),
                      _mm_andnot_ps(walk.towardsMax, _mm_load_ps(leaf.faceValue[0])));
        const __m128 n4 = _mm_sub_ps(faces, walk.origin4);
        alignas(16) float n[4];
        _mm_store_ps(n, n4);
        const __m128d crossed01 = _mm_mul_pd(_mm_cvtps_pd(n4), walk.wide01);
        const __m128d crossed2 = _mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(n4, n4)), walk.wide2);
        const __m128d crossed22 = _mm_unpacklo_pd(crossed2, crossed2);
        // Lanes (c0 q1, c1 q0): y is c1 q0 < c0 q1, axis 1 before axis 0.
        const __m128d yProducts = _mm_mul_pd(crossed01, walk.squared10);
        const bool y =
            (_mm_movemask_pd(_mm_cmplt_sd(_mm_unpackhi_pd(yProducts, yProducts), yProducts)) & 1) != 0;
        // Lane k: c2 qk < ck q2, axis 2 before axis k.
        const int z = _mm_movemask_pd(_mm_cmplt_pd(_mm_mul_pd(crossed22, walk.squared01),
                                                   _mm_mul_pd(crossed01, walk.squared22)));
        if (y) return (z & 2) != 0 ? leaveThrough<2>(walk, leaf, n) : leaveThrough<1>(walk, leaf, n);
        return (z & 1) != 0 ? leaveThrough<2>(walk, leaf, n) : leaveThrough<0>(walk, leaf, n);
    }

    // The exit point o + t d, formed per lane as t * d + o like the scalar code.
    static __m128 exitPointInLanes(const RayWalk& walk, float t) {
        return _mm_add_ps(walk.origin4, _mm_mul_ps(_mm_set1_ps(t), walk.direction4));
    }

    static bool containsStrictly(const KdLeafRecord::Arrival& arrival, __m128 p) {
        const __m128 inside = _mm_and_ps(_mm_cmplt_ps(_mm_load_ps(arrival.min), p),
                                         _mm_cmplt_ps(p, _mm_load_ps(arrival.max)));
        return (_mm_movemask_ps(inside) & 7) == 7;
    }
#endif

    template <int b>
    bool leaveThrough(const RayWalk& walk, const KdLeafRecord& leaf, const float n[4]) {
        const KdLeafRecord::Exit& exit = leaf.exit[walk.face[b]];
        if (exit.farSide == nullptr) return false;
        const float t = n[b] / walk.direction[b];
        const int entryFace = walk.entryFace[b];
        const KdLeafRecord* cached = exit.lastReached.load(std::memory_order_relaxed);
#if defined(__SSE2__)
        const __m128 p4 = exitPointInLanes(walk, t);
        alignas(16) float p[4];
        _mm_store_ps(p, p4);
        const Vec3 exitPoint{p[0], p[1], p[2]};
        if (cached != nullptr && containsStrictly(cached->arrival[entryFace], p4)) {
#else
        const Vec3& o = walk.origin;
        const Vec3& d = walk.direction;
        const Vec3 exitPoint{o.x + t * d.x, o.y + t * d.y, o.z + t * d.z};
        if (cached != nullptr && cached->arrival[entryFace].containsStrictly(exitPoint)) {
#endif
            record = cached;
            node = cached->leaf;
            return true;
        }
        node = exit.entry != exit.farSide && KdLeafRecord::entryReaches(exit, exitPoint)
                   ? exit.entry
                   : exit.farSide;
        descendTowards(exitPoint);
        record = node->record;
        remember(exit, node, entryFace);
        return true;
    }

    // An exit caches only leaves entered through the exit's own plane. Such a leaf lies in the
    // far side's subtree with no plane between the far side and itself on the entry face; on
    // every other face, an exit point strictly inside is strictly on the leaf's side of every
    // plane between them, so the descent, whatever its tie rule, would end there.
    // Returns the record cached, or null when the exit may not hold the leaf.
    static const KdLeafRecord* remember(const KdLeafRecord::Exit& exit, const KdNode* reached,
                                       int entryFace) {
        if (reached->record == nullptr || reached->refs.face[entryFace] != exit.through) return nullptr;
        exit.lastReached.store(reached->record, std::memory_order_relaxed);
        return reached->record;
    }

    // The face reached first: n_a / d_a < n_b / d_b, compared as (d_a n_a) d_b^2 <
    // (d_b n_b) d_a^2 in double (an unbounded face overflows float for long directions).
    // A zero component never wins against a non-zero one; on equal parameters the earlier
    // axis stays.
    static int exitAxis(const RayWalk& walk, const double crossed[3]) {
        int b = 0;
        for (int a = 1; a < 3; ++a) {
            if (walk.zero(a)) continue;
            if (walk.zero(b) || crossed[a] * walk.wideSquared(b) < crossed[b] * walk.wideSquared(a)) {
                b = a;
            }
        }
        return b;
    }

    // The step read from the face references, for leaves without a KdLeafRecord record.
    bool advanceByRefs(const RayWalk& walk) {
        const Vec3& o = walk.origin;
        const Vec3& d = walk.direction;
        const CellRefs& refs = node->refs;

        // Signed distance along each axis to the face the ray heads for, and d_a * n_a.
        float n[3];
        double crossed[3];
        for (int a = 0; a < 3; ++a) {
            n[a] = refs.faceValue(walk.side(a), a) - o[a];
            crossed[a] = walk.wide(a) * static_cast<double>(n[a]);
        }
        const int b = exitAxis(walk, crossed);

        const KdNode* through = refs.face[walk.face[b]];
        if (through == nullptr) return false;
        const float t = n[b] / d[b];
        const Vec3 exitPoint{o.x + t * d.x, o.y + t * d.y, o.z + t * d.z};
        // The subtree on the far side of the face.
        node = through->children[walk.side(b)];
        descendTowards(exitPoint);
        record = node->record;
        return true;
    }

    void climbTowards(Vec3 p) {
        // Axes in the order z, y, x, z, ...; stop once three in a row cause no move. Climbing
        // only reaches ancestors, whose cells are larger. An unbounded face never moves the
        // cursor, so a point beyond +-kUnbounded stays in the outermost cell on that side.
        int axis = 2;
        for (int quiet = 0; quiet < 3; axis = (axis + 2) % 3) {
            const KdNode* low = node->refs.face[CellRefs::kMinSide * 3 + axis];
            const KdNode* high = node->refs.face[CellRefs::kMaxSide * 3 + axis];
            if (low != nullptr && p[axis] < low->split) {
                node = low;
                quiet = 0;
            } else if (high != nullptr && p[axis] > high->split) {
                node = high;
                quiet = 0;
            } else {
                ++quiet;
            }
        }
    }

    void descendTowards(Vec3 p) {
        // A point exactly on a splitting plane goes to the low child.
        while (node->children[0] != nullptr) {
            node = node->children[node->split < p[node->axis] ? 1 : 0];
        }
    }

    const KdLeafRecord* record;  // node's record; null when node is not a leaf or has none
};

static_assert(KdCursor::RayWalk::faceIndicesFollowSides(), "face indices by sides");

}  // namespace vrel
