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

    // What a walk needs of its ray that does not change from step to step, formed once.
    struct RayWalk {
        explicit RayWalk(const Ray& walked) : ray(walked) {
            for (int a = 0; a < 3; ++a) {
                const float d = walked.direction[a];
                // A zero or negative component looks at the min face.
                side[a] = d > 0.0f ? CellRefs::kMaxSide : CellRefs::kMinSide;
                zero[a] = d == 0.0f;
                direction[a] = d;
                directionSquared[a] = direction[a] * direction[a];
            }
        }

        const Ray& ray;
        int side[3];                // the face each axis heads for
        bool zero[3];               // the axis's direction component is zero
        double direction[3];        // the direction, widened
        double directionSquared[3];
    };

    // Moves to the next leaf along the ray, through the face by which it leaves the current
    // one. Returns false, with `node` unchanged, when that face is unbounded: the ray has left
    // the tree.
    bool advance(const Ray& ray) { return advance(RayWalk(ray)); }

    bool advance(const RayWalk& walk) {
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

        // The face reached first: n_a / d_a < n_b / d_b, compared as (d_a n_a) d_b^2 <
        // (d_b n_b) d_a^2 in double (an unbounded face overflows float for long directions).
        // A zero component never wins against a non-zero one; on equal parameters the earlier
        // axis stays.
        int b = 0;
        for (int a = 1; a < 3; ++a) {
            if (walk.zero[a]) continue;
            if (walk.zero[b] ||
                crossed[a] * walk.directionSquared[b] < crossed[b] * walk.directionSquared[a]) {
                b = a;
            }
        }

        const int exitFace = walk.side[b] * 3 + b;
        const KdNode* through = refs.face[exitFace];
        if (through == nullptr) return false;
        // The subtree on the far side of the face.
        const KdNode* farSide = through->children[walk.side[b]];

        const float t = n[b] / d[b];
        const Vec3 exitPoint{o.x + t * d.x, o.y + t * d.y, o.z + t * d.z};
        const KdNode* entry = node->faceEntry[exitFace];
        node = entry != nullptr && reaches(farSide, entry, exitPoint) ? entry : farSide;
        descendTowards(exitPoint);
        return true;
    }

    const KdNode* node;  // the current cell, not owned

private:
    // Would a descent from `top` towards p pass through `below`, a node of top's subtree?
    // Exactly when p satisfies every plane between them, and those planes are the faces of
    // below's cell that top's cell does not share. The nearest plane on each face is the
    // tightest, so the check is one comparison per such face, with the descent's tie rule.
    static bool reaches(const KdNode* top, const KdNode* below, Vec3 p) {
        for (int axis = 0; axis < 3; ++axis) {
            const KdNode* low = below->refs.face[CellRefs::kMinSide * 3 + axis];
            if (low != top->refs.face[CellRefs::kMinSide * 3 + axis] && !(low->split < p[axis])) {
                return false;
            }
            const KdNode* high = below->refs.face[CellRefs::kMaxSide * 3 + axis];
            if (high != top->refs.face[CellRefs::kMaxSide * 3 + axis] && high->split < p[axis]) {
                return false;
            }
        }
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
