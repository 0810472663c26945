#pragma once

// Four neighbouring rays walked together through the empty leaves at the start of their walks.
// Most primary rays cross several empty cells before they meet a sphere or leave the tree, and
// neighbouring rays nearly always cross the same ones. While the four take the same step, one
// step in vector lanes does the work of four, each lane with exactly the arithmetic of
// KdCursor's own step; where they would part, each ray goes on alone from the leaf they share.

#if defined(__SSE2__)
#include <emmintrin.h>

#include "core/ray_lanes.h"
#include "kdtree/kd_cursor.h"

namespace vrel {

class KdRayPacket {
public:
    static constexpr int kLanes = RayLanes::kLanes;

    explicit KdRayPacket(const Ray (&rays)[kLanes]) : KdRayPacket(RayLanes::pack(rays)) {}
    explicit KdRayPacket(const RayLanes& lanes);

    // KdLeafRecord::containsStrictly for all four origins: then each origin's leaf is `leaf`.
    bool originsStrictlyInside(const KdLeafRecord& leaf) const;

    // Where the shared walk ended. Every lane took `steps` steps (each counted as a cell left
    // without a hit); then either every lane left the tree through an unbounded face, or
    // `cursor` stands in the leaf from which each ray's own walk goes on: a leaf with objects,
    // or one where the lanes would part.
    struct Outcome {
        int steps = 0;
        bool leftTree = false;
    };

    // Only for rays without zero direction components (the step on a zero component takes a
    // path of its own) that head the same way along every axis, so that all four look at the
    // same faces. Of a frame's primary rays, only the packets on the view's centre lines do not.
    bool walkable() const { return walkable_; }

    // Walks from the cursor's leaf, which holds the origins of all four rays, while the current
    // leaf is empty and all four leave it for the same leaf. Like single steps, the walk may
    // fill an exit's cache of the leaf last reached. The cursor must stand in a leaf with a
    // KdLeafRecord record; walkable() must hold.
    Outcome walkEmptyLeaves(KdCursor& cursor) const;

private:
    // One shared step from `leaf`: true, with leaf moved on and the step counted, when all
    // four lanes leave through the same face for the same leaf.
    bool step(const KdLeafRecord*& leaf, Outcome& outcome) const;
    template <int axis>
    bool stepThrough(const KdLeafRecord*& leaf, const __m128 n[3], Outcome& outcome) const;
    static const KdLeafRecord* reachedByFirstLane(const KdLeafRecord::Exit& exit, int entry,
                                                 const __m128 exitPoint[3]);

    RayLanes rays;
    // Per axis, when walkable: the side all lanes head for, the face they leave a cell by
    // (side * 3 + axis), and the opposite face, by which they enter the next.
    int side[3];
    int exitFace[3];
    int entryFace[3];
    // Per axis, the direction widened to double and squared, lanes 0-1 and 2-3.
    __m128d wide[3][2];
    __m128d squared[3][2];
    bool walkable_;
};

}  // namespace vrel
#endif
