#pragma once

#include "kdtree/kd_node.h"

namespace vrel {

// Where a ray's walk through the tree stands: the current node, made on the stack per walk.
// After locate and after every successful advance, `node` is a leaf. Beside it the cursor
// keeps the leaf's KdLeafExits record, when the tree has records, so that a step goes from
// record to record without reading the nodes.
struct KdCursor {
    explicit KdCursor(const KdNode* start) : node(start), record(recordOf(start)) {}

    // Moves to the leaf that holds p: climbs through face references until three axes in a row
    // find p inside the current cell, then descends.
    void locate(Vec3 p) {
        climbTowards(p);
        descendTowards(p);
        record = node->exits;
    }

    // locate for a cursor at the root, which has no faces to climb through.
    void locateFromRoot(Vec3 p) {
        descendTowards(p);
        record = node->exits;
    }

    // Where locateFromRoot(p) would end, for a cursor at the root, found without the descent
    // when p lies strictly inside `hint`, a leaf of the same built tree (a point on one of its
    // faces may belong to a neighbour, so that case takes the descent).
    void locateFromRoot(Vec3 p, const KdNode* hint) {
        if (hint != nullptr && hint->exits != nullptr && hint->exits->containsStrictly(p)) {
            node = hint;
            record = hint->exits;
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
            for (int a = 0; a < 3; ++a) {
                const float d = direction[a];
                // A zero or negative component looks at the min face.
                side[a] = d > 0.0f ? CellRefs::kMaxSide : CellRefs::kMinSide;
                face[a] = side[a] * 3 + a;
                entryFace[a] = (1 - side[a]) * 3 + a;
                wide[a] = d;
                wideSquared[a] = wide[a] * wide[a];
            }
            anyZero = direction.x == 0.0f || direction.y == 0.0f || direction.z == 0.0f;
        }

        bool zero(int axis) const { return direction[axis] == 0.0f; }

        Vec3 origin;
        Vec3 direction;
        int side[3];            // the face each axis heads for
        int face[3];            // that face's index, side * 3 + axis
        int entryFace[3];       // the index of the face opposite it, by which a step enters
        bool anyZero;           // some direction component is zero
        double wide[3];         // the direction, widened
        double wideSquared[3];  // its squares, exact in double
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
    static const KdLeafExits* recordOf(const KdNode* leaf) {
        return leaf != nullptr ? leaf->exits : nullptr;
    }

    // The same step on the leaf's record. The face values are the ones CellRefs gives, so the
    // face chosen, t and the exit point are the same; the descent starts at the exit's entry
    // node only when the exit point passes every plane between it and the far side's top, so
    // it ends in the leaf the full descent reaches.
    bool advanceByExits(const RayWalk& walk, const KdLeafExits& leaf) {
        const Vec3& o = walk.origin;
        float n[3];
        double crossed[3];
        for (int a = 0; a < 3; ++a) {
            n[a] = leaf.faceValue[walk.face[a]] - o[a];
            crossed[a] = walk.wide[a] * static_cast<double>(n[a]);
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

    template <int b>
    bool leaveThrough(const RayWalk& walk, const KdLeafExits& leaf, const float n[3]) {
        const Vec3& o = walk.origin;
        const Vec3& d = walk.direction;
        const KdLeafExits::Exit& exit = leaf.exit[walk.face[b]];
        if (exit.farSide == nullptr) return false;
        const float t = n[b] / d[b];
        const Vec3 exitPoint{o.x + t * d.x, o.y + t * d.y, o.z + t * d.z};
        const int entryFace = walk.entryFace[b];
        const KdLeafExits* cached = exit.lastReached.load(std::memory_order_relaxed);
        if (cached != nullptr && cached->arrival[entryFace].containsStrictly(exitPoint)) {
            record = cached;
            node = cached->leaf;
            return true;
        }
        node = exit.entry != exit.farSide && KdLeafExits::entryReaches(exit, exitPoint)
                   ? exit.entry
                   : exit.farSide;
        descendTowards(exitPoint);
        record = node->exits;
        remember(exit, node, entryFace);
        return true;
    }

    // An exit caches only leaves entered through the exit's own plane. Such a leaf lies in the
    // far side's subtree with no plane between the far side and itself on the entry face; on
    // every other face, an exit point strictly inside is strictly on the leaf's side of every
    // plane between them, so the descent, whatever its tie rule, would end there.
    static void remember(const KdLeafExits::Exit& exit, const KdNode* reached, int entryFace) {
        if (reached->exits != nullptr && reached->refs.face[entryFace] == exit.through) {
            exit.lastReached.store(reached->exits, std::memory_order_relaxed);
        }
    }

    // The face reached first: n_a / d_a < n_b / d_b, compared as (d_a n_a) d_b^2 <
    // (d_b n_b) d_a^2 in double (an unbounded face overflows float for long directions).
    // A zero component never wins against a non-zero one; on equal parameters the earlier
    // axis stays.
    static int exitAxis(const RayWalk& walk, const double crossed[3]) {
        if (!walk.anyZero) {
            // The same comparisons as below with every zero test false, written as selections.
            const double* squared = walk.wideSquared;
            const bool y = crossed[1] * squared[0] < crossed[0] * squared[1];
            const double crossedB = y ? crossed[1] : crossed[0];
            const double squaredB = y ? squared[1] : squared[0];
            const bool z = crossed[2] * squaredB < crossedB * squared[2];
            return z ? 2 : static_cast<int>(y);
        }
        int b = 0;
        for (int a = 1; a < 3; ++a) {
            if (walk.zero(a)) continue;
            if (walk.zero(b) || crossed[a] * walk.wideSquared[b] < crossed[b] * walk.wideSquared[a]) {
                b = a;
            }
        }
        return b;
    }

    // The step read from the face references, for leaves without a KdLeafExits record.
    bool advanceByRefs(const RayWalk& walk) {
        const Vec3& o = walk.origin;
        const Vec3& d = walk.direction;
        const CellRefs& refs = node->refs;

        // Signed distance along each axis to the face the ray heads for, and d_a * n_a.
        float n[3];
        double crossed[3];
        for (int a = 0; a < 3; ++a) {
            n[a] = refs.faceValue(walk.side[a], a) - o[a];
            crossed[a] = walk.wide[a] * static_cast<double>(n[a]);
        }
        const int b = exitAxis(walk, crossed);

        const KdNode* through = refs.face[walk.face[b]];
        if (through == nullptr) return false;
        const float t = n[b] / d[b];
        const Vec3 exitPoint{o.x + t * d.x, o.y + t * d.y, o.z + t * d.z};
        // The subtree on the far side of the face.
        node = through->children[walk.side[b]];
        descendTowards(exitPoint);
        record = node->exits;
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

    const KdLeafExits* record;  // node's record; null when node is not a leaf or has none
};

}  // namespace vrel
