#pragma once

// What the walk reads of a leaf at every step, gathered into one contiguous record per leaf.
// Everything here follows from the face references of the tree; it exists so that a step reads
// plain floats from one place instead of chasing a pointer per face, and so that leaving
// through a face rarely needs a descent from the top of the far subtree.
//
// Two kinds of numbers live here. faceValue holds the coordinates the step's arithmetic starts
// from, exactly as CellRefs::faceValue gives them (+-kUnbounded for an unbounded face, so that
// every product of the face choice stays finite). Every bound a point is tested against
// (KdBounds) marks "no bound" with an infinity (kNoBound), so that an unbounded side excludes no
// point, however large; no plane lies at an infinity, so it also marks the faces through which
// a ray leaves the tree (KdStep::opensOutward).

#include <limits>

#include "core/relaxed_pointer.h"
#include "core/vec3.h"

namespace vrel {

struct KdNode;
struct ListNode;

// The value of a bound that bounds nothing: -kNoBound as a minimum, +kNoBound as a maximum.
inline constexpr float kNoBound = std::numeric_limits<float>::infinity();

// An axis-aligned region as lower and upper bounds per axis. Lane 3 pads each row to a vector
// register and is never read as a bound.
struct KdBounds {
    alignas(16) float min[4];
    alignas(16) float max[4];
};

// Per face of a cell (side * 3 + axis), the bounds that open that face: the per-axis minimum
// of a cell's min row with .min, and maximum of its max row with .max, set the face's bound to
// -kNoBound / +kNoBound and keep every other. The step sees a leaf it arrives in through a face
// so (the leaf's arrival bounds, see kdtree/kd_step.h).
inline constexpr KdBounds kOpenedFace[6] = {
    {{-kNoBound, kNoBound, kNoBound, kNoBound}, {-kNoBound, -kNoBound, -kNoBound, -kNoBound}},
    {{kNoBound, -kNoBound, kNoBound, kNoBound}, {-kNoBound, -kNoBound, -kNoBound, -kNoBound}},
    {{kNoBound, kNoBound, -kNoBound, kNoBound}, {-kNoBound, -kNoBound, -kNoBound, -kNoBound}},
    {{kNoBound, kNoBound, kNoBound, kNoBound}, {kNoBound, -kNoBound, -kNoBound, -kNoBound}},
    {{kNoBound, kNoBound, kNoBound, kNoBound}, {-kNoBound, kNoBound, -kNoBound, -kNoBound}},
    {{kNoBound, kNoBound, kNoBound, kNoBound}, {-kNoBound, -kNoBound, kNoBound, -kNoBound}},
};

struct KdLeafRecord {
    // Leaving through one face of the leaf. The node whose plane forms the face is the leaf's
    // face reference there, and the subtree beyond the face its child on the exit's side: the
    // step reads them from the leaf on the rare steps that descend.
    struct Exit {
        // A leaf entered through this face whose own face there is the same plane: the leaf
        // the last step through the face reached, or initially the one leaf beyond the face
        // that holds all of it, where there is one. Neighbouring rays mostly reach the same
        // leaf, so a step tries it before descending. Only a cache: any such leaf gives the
        // same walk, and threads may overwrite each other's. The step goes straight on to the
        // cached record and checks its arrival bounds meanwhile.
        mutable RelaxedPointer<const KdLeafRecord> lastReached;
    };

    const KdNode* leaf;       // the leaf this record describes
    const ListNode* objects;  // the leaf's objects, as the leaf lists them

    // Face coordinates by [side][axis] (lane 3 pads the rows to vectors), or -kUnbounded /
    // +kUnbounded where the face is unbounded, exactly as CellRefs::faceValue gives them.
    alignas(16) float faceValue[2][4];
    // The closed cell, -kNoBound / +kNoBound where a face is unbounded.
    KdBounds cell;
    Exit exit[6];  // indexed side * 3 + axis

    // CellRefs::contains, on plain floats: the closed cell, a point on a face inside (and a
    // NaN coordinate too, as there).
    bool contains(Vec3 p) const {
        for (int axis = 0; axis < 3; ++axis) {
            if (cell.min[axis] > p[axis] || cell.max[axis] < p[axis]) return false;
        }
        return true;
    }
};

}  // namespace vrel
