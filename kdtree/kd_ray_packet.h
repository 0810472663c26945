#pragma once

// Neighbouring rays walked together through the empty leaves at the start of their walks.
// Most primary rays cross several empty cells before they meet a sphere or leave the tree, and
// neighbouring rays nearly always cross the same ones. While they take the same step, one step
// in vector lanes does the work of all of them, each lane with exactly the arithmetic of the
// single ray's step (the same KdStep at another width); where they would part, each ray goes
// on alone from the leaf they share.

#include "core/ray_lanes.h"
#include "kdtree/kd_cursor.h"
#include "kdtree/kd_step.h"

namespace vrel {

// The packet walk at the width of the lane type L; KdRayPacket is the width of this build's
// pixel groups.
template <class L>
class KdRayPacketOf {
public:
    static constexpr int kLanes = L::kLanes;

    explicit KdRayPacketOf(const Ray (&rays)[kLanes]) : KdRayPacketOf(RaysInLanes<L>::pack(rays)) {}
    explicit KdRayPacketOf(const RaysInLanes<L>& lanes) : rays(lanes.origin, lanes.direction) {}

    // Whether every origin lies strictly inside the leaf's cell: then each origin's leaf is
    // `leaf`.
    bool originsStrictlyInside(const KdLeafRecord& leaf) const {
        return KdStep<L>::strictlyInside(leaf.faces, rays.origin) == L::kAll;
    }

    // Where the shared walk ended. Every lane took `steps` steps (each counted as a cell left
    // without a hit); then either every lane left the tree through an unbounded face, or
    // `cursor` stands in the leaf from which each ray's own walk goes on: a leaf with objects,
    // or one where the lanes would part.
    struct Outcome {
        int steps = 0;
        bool leftTree = false;
    };

    // Only for rays without zero direction components (the step on a zero component takes a
    // form of its own) that head the same way along every axis, so that all lanes look at the
    // same faces. Of a frame's primary rays, only the packets on the view's centre lines do not.
    bool walkable() const { return rays.sidesShared && !rays.anyZero; }

    // Walks from the cursor's leaf, which holds the origins of all rays, while the current leaf
    // is empty and all rays leave it for the same leaf. Like single steps, the walk may fill an
    // exit's cache of the leaf last reached. walkable() must hold.
    Outcome walkEmptyLeaves(KdCursor& cursor) const;

private:
    KdRays<L> rays;
};

template <class L>
typename KdRayPacketOf<L>::Outcome KdRayPacketOf<L>::walkEmptyLeaves(KdCursor& cursor) const {
    Outcome outcome;
    // The cursor's fields directly: KdCursor's own inline functions belong to the single ray's
    // width and are not called from any other.
    const KdLeafRecord* leaf = cursor.record;
    while (leaf->empty()) {
        const typename KdStep<L>::To to = KdStep<L>::template take<false>(rays, *leaf);
        if (to.leaf == nullptr) {
            if (to.leftTree) {
                ++outcome.steps;
                outcome.leftTree = true;
            }
            break;
        }
        ++outcome.steps;
        leaf = to.leaf;
    }
    cursor.record = leaf;
    return outcome;
}

// Compiled once, in kd_ray_packet.cpp. A wider form would be instantiated likewise in a
// translation unit of its own, built with that width's target flags.
extern template class KdRayPacketOf<lanes::FourRays>;

using KdRayPacket = KdRayPacketOf<lanes::FourRays>;

}  // namespace vrel
