#pragma once

#include "kdtree/kd_node.h"

namespace vrel {

// Where a ray's walk through the tree stands: one pointer, made on the stack per walk.
// After locate and after every successful advance, `node` is a leaf.
struct KdCursor {
    explicit KdCursor(const KdNode* start) : node(start) {}

    // Moves to the leaf that holds p: climbs through face references until three axes in a row
    // find p inside the current cell, then descends.
    void locate(Vec3 p) {
        climbTowards(p);
        descendTowards(p);
    }

    // locate for a cursor at the root, which has no faces to climb through.
    void locateFromRoot(Vec3 p) { descendTowards(p); }

    // Where locateFromRoot(p) would end, for a cursor at the root, found without the descent
    // when p lies strictly inside `hint`, a leaf of the same built tree (a point on one of its
    // faces may belong to a neighbour, so that case takes the descent).
    void locateFromRoot(Vec3 p, const KdNode* hint) {
        if (hint != nullptr && hint->exits != nullptr && hint->exits->containsStrictly(p)) {
            node = hint;
        } else {
            descendTowards(p);
        }
    }

    // What a walk needs of its ray that does not change from step to step, formed once.
    struct RayWalk {
        explicit RayWalk(const Ray& walked) : ray(walked) {
            for (int a = 0; a < 3; ++a) {
                const float d = walked.direction[a];
                // A zero or negative component looks at the min face.
                side[a] = d > 0.0f ? CellRefs::kMaxSide : CellRefs::kMinSide;
                face[a] = side[a] * 3 + a;
                zero[a] = d == 0.0f;
                direction[a] = d;
                directionSquared[a] = direction[a] * direction[a];
            }
            anyZero = zero[0] || zero[1] || zero[2];
        }

        const Ray& ray;
        int side[3];                // the face each axis heads for
        int face[3];                // that face's index, side * 3 + axis
        bool zero[3];               // the axis's direction component is zero
        bool anyZero;
        double direction[3];        // the direction, widened
        double directionSquared[3];
    };

    // Moves to the next leaf along the ray, through the face by which it leaves the current
    // one. Returns false, with `node` unchanged, when that face is unbounded: the ray has left
    // the tree.
    bool advance(const Ray& ray) { return advance(RayWalk(ray)); }

    bool advance(const RayWalk& walk) {
        if (node->exits != nullptr) return advanceByExits(walk, *node->exits);
        return advanceByRefs(walk);
    }

    const KdNode* node;  // the current cell, not owned

private:
    // The same step on the leaf's record. The face values are the ones CellRefs gives, so the
    // face chosen, t and the exit point are the same; the descent starts at the exit's entry
    // node only when the exit point passes every plane between it and the far side's top, so
    // it ends in the leaf the full descent reaches.
    bool advanceByExits(const RayWalk& walk, const KdLeafExits& leaf) {
        const Vec3& o = walk.ray.origin;
        const Vec3& d = walk.ray.direction;

        float n[3];
        double crossed[3];
        for (int a = 0; a < 3; ++a) {
            n[a] = leaf.faceValue[walk.face[a]] - o[a];
            crossed[a] = walk.direction[a] * static_cast<double>(n[a]);
        }
        const int b = exitAxis(walk, crossed);

        const KdLeafExits::Exit& exit = leaf.exit[walk.face[b]];
        if (exit.farSide == nullptr) return false;
        const float t = n[b] / d[b];
        const Vec3 exitPoint{o.x + t * d.x, o.y + t * d.y, o.z + t * d.z};
        node = KdLeafExits::entryReaches(exit, exitPoint) ? exit.entry : exit.farSide;
        if (node->isLeaf()) return true;
        const int entryFace = walk.face[b] < 3 ? walk.face[b] + 3 : walk.face[b] - 3;
        if (const KdLeafExits* cached = cachedLeafFor(exit, exitPoint, entryFace)) {
            node = cached->leaf;
            return true;
        }
        descendTowards(exitPoint);
        if (node->exits != nullptr) exit.lastReached.store(node->exits, std::memory_order_relaxed);
        return true;
    }

    // The leaf a descent from exit.farSide towards p ends in, when exit's cached leaf can be
    // proven to be it; else null. `entryFace` is the face by which the step enters the far
    // side. A leaf whose entry face is formed by the step's own plane lies in farSide's subtree
    // and has no plane between farSide and itself on that side; on every other face p strictly
    // inside means p is strictly on the leaf's side of every plane between them, so the
    // descent, whatever its tie rule, ends there.
    static const KdLeafExits* cachedLeafFor(const KdLeafExits::Exit& exit, Vec3 p, int entryFace) {
        const KdLeafExits* leaf = exit.lastReached.load(std::memory_order_relaxed);
        if (leaf != nullptr && leaf->leaf->refs.face[entryFace] == exit.through &&
            leaf->containsStrictlyExcept(p, entryFace)) {
            return leaf;
        }
        return nullptr;
    }

    // The face reached first: n_a / d_a < n_b / d_b, compared as (d_a n_a) d_b^2 <
    // (d_b n_b) d_a^2 in double (an unbounded face overflows float for long directions).
    // A zero component never wins against a non-zero one; on equal parameters the earlier
    // axis stays.
    static int exitAxis(const RayWalk& walk, const double crossed[3]) {
        if (!walk.anyZero) {
            // The same comparisons as below with every zero test false, written as selections.
            const double* squared = walk.directionSquared;
            const bool y = crossed[1] * squared[0] < crossed[0] * squared[1];
            const double crossedB = y ? crossed[1] : crossed[0];
            const double squaredB = y ? squared[1] : squared[0];
            if (crossed[2] * squaredB < crossedB * squared[2]) return 2;
            return y ? 1 : 0;
        }
        int b = 0;
        for (int a = 1; a < 3; ++a) {
            if (walk.zero[a]) continue;
            if (walk.zero[b] ||
                crossed[a] * walk.directionSquared[b] < crossed[b] * walk.directionSquared[a]) {
                b = a;
            }
        }
        return b;
    }

    // The step read from the face references, for leaves without a KdLeafExits record.
    bool advanceByRefs(const RayWalk& walk) {
        const Vec3& o = walk.ray.origin;
        const Vec3& d = walk.ray.direction;
        const CellRefs& refs = node->refs;

        // Signed distance along each axis to the face the ray heads for, and d_a * n_a.
        float n[3];
        double crossed[3];
        for (int a = 0; a < 3; ++a) {
            n[a] = refs.faceValue(walk.side[a], a) - o[a];
            crossed[a] = walk.direction[a] * static_cast<double>(n[a]);
        }
        const int b = exitAxis(walk, crossed);

        const KdNode* through = refs.face[walk.face[b]];
        if (through == nullptr) return false;
        const float t = n[b] / d[b];
        const Vec3 exitPoint{o.x + t * d.x, o.y + t * d.y, o.z + t * d.z};
        // The subtree on the far side of the face.
        node = through->children[walk.side[b]];
        descendTowards(exitPoint);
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
};

}  // namespace vrel
