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

    // Moves to the next leaf along the ray, through the face by which it leaves the current
    // one. Returns false, with `node` unchanged, when that face is unbounded: the ray has left
    // the tree.
    bool advance(const Ray& ray) {
        const Vec3 o = ray.origin;
        const Vec3 d = ray.direction;
        const CellRefs& refs = node->refs;

        // A zero or negative component looks at the min face.
        int side[3];
        float n[3];  // signed distance along each axis to the face the ray heads for
        for (int a = 0; a < 3; ++a) {
            side[a] = d[a] > 0.0f ? CellRefs::kMaxSide : CellRefs::kMinSide;
            n[a] = refs.faceValue(side[a], a) - o[a];
        }

        // The face reached first: n_a / d_a < n_b / d_b, compared as cross products in double
        // (an unbounded face overflows float for long directions). A zero component never
        // wins against a non-zero one; on equal parameters the earlier axis stays.
        int b = 0;
        for (int a = 1; a < 3; ++a) {
            if (d[a] == 0.0f) continue;
            if (d[b] == 0.0f) {
                b = a;
                continue;
            }
            const double da = d[a], na = n[a], db = d[b], nb = n[b];
            if ((da * na) * (db * db) < (db * nb) * (da * da)) b = a;
        }

        const int exitFace = side[b] * 3 + b;
        const KdNode* through = refs.face[exitFace];
        if (through == nullptr) return false;
        // The subtree on the far side of the face.
        const KdNode* farSide = through->children[side[b]];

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
