#pragma once

#include <cassert>

#include "core/lanes.h"
#include "kdtree/kd_node.h"
#include "kdtree/kd_step.h"

namespace vrel {

// Where a ray's walk through the tree stands: the current node, made on the stack per walk.
// After locate and after every successful advance, `node` is a leaf. Beside it the cursor
// keeps the leaf's KdLeafRecord, so that a step goes from record to record without reading
// the nodes. Every leaf of a tree that a cursor walks has its record (KdTree::linkLeafRecords):
// the step is defined on records only, once for every width (kdtree/kd_step.h).
struct KdCursor {
    using Lanes = lanes::OneRay;
    using Step = KdStep<Lanes>;

    explicit KdCursor(const KdNode* start) : start(start), record(start != nullptr ? start->record : nullptr) {}

    // The current cell, not owned: the node the cursor was made on until it first stands in a
    // leaf (locate), then that leaf.
    const KdNode* node() const { return record != nullptr ? record->leaf() : start; }

    // Moves to the leaf that holds p: climbs through face references until three axes in a row
    // find p inside the current cell, then descends.
    void locate(Vec3 p) { enter(Step::descend(climbTowards(node(), p), p)); }

    // locate for a cursor at the root, which has no faces to climb through.
    void locateFromRoot(Vec3 p) { enter(Step::descend(start, p)); }

    // Where locateFromRoot(p) would end, for a cursor at the root, found without the descent
    // when p lies strictly inside `hint`, a leaf of the same built tree (a point on one of its
    // faces may belong to a neighbour, so that case takes the descent).
    void locateFromRoot(Vec3 p, const KdNode* hint) {
        if (hint != nullptr && Step::strictlyInside(recordOf(hint).faces, Lanes::point(p)) == Lanes::kAll) {
            record = hint->record;
        } else {
            locateFromRoot(p);
        }
    }

    // The current leaf's objects, the same shapes as the walk reads them, and
    // CellRefs::contains for its cell.
    const ListNode* objects() const { return node()->objects; }
    const KdLeafRecord& shapes() const { return current(); }
    bool cellContains(Vec3 p) const { return Step::outsideCell(current(), Lanes::point(p)) == 0; }

    // What a walk needs of its ray that does not change from step to step, formed once.
    struct RayWalk : KdRays<Lanes> {
        explicit RayWalk(const Ray& ray) : KdRays(Lanes::point(ray.origin), Lanes::point(ray.direction)) {}
    };

    // Moves to the next leaf along the ray, through the face by which it leaves the current
    // one. Returns false, with `node` unchanged, when that face is unbounded: the ray has left
    // the tree.
    bool advance(const Ray& ray) { return advance(RayWalk(ray)); }

    bool advance(const RayWalk& walk) {
        const Step::To to = walk.anyZero ? takeWithZeros(walk, current()) : Step::take<false>(walk, current());
        if (to.leaf == nullptr) return false;
        record = to.leaf;
        return true;
    }

private:
    template <class>
    friend class KdRayPacketOf;  // walks the cursor on through leaves the packet shares

    // The step for directions with zero components (rays along a plane of the axes): rare, so
    // kept out of line, where it costs the common step's loop no registers.
    [[gnu::noinline, gnu::cold]] static Step::To takeWithZeros(const RayWalk& walk, const KdLeafRecord& leaf) {
        return Step::take<true>(walk, leaf);
    }

    static const KdLeafRecord& recordOf(const KdNode* leaf) {
        assert(leaf->record != nullptr && "a walked tree has its leaf records linked");
        return *leaf->record;
    }

    const KdLeafRecord& current() const {
        assert(record != nullptr && "the cursor stands in a leaf with its record");
        return *record;
    }

    void enter(const KdNode* leaf) { record = leaf->record; }

    // The ancestor of `node` from which the descent towards p starts.
    static const KdNode* climbTowards(const KdNode* node, Vec3 p) {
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
        return node;
    }

    const KdNode* start;         // the node the cursor was made on
    const KdLeafRecord* record;  // the current leaf's record; null until the cursor stands in one
};

}  // namespace vrel
