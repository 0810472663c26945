#pragma once

// What the walk reads of a leaf at every step, gathered into one contiguous record per leaf.
// Everything here follows from the face references of the tree; it exists so that a step reads
// plain floats from one place instead of chasing a pointer per face, and so that leaving
// through a face rarely needs a descent from the top of the far subtree.

#include <atomic>

#include "core/vec3.h"

namespace vrel {

struct KdNode;
struct ListNode;

struct KdLeafRecord {
    // The leaf as a step arriving through one of its faces sees it: the cell's bounds with that
    // face opened to infinity. A point strictly inside these bounds, arriving through a face
    // formed by the plane the step crossed, can only descend to this leaf (see KdCursor).
    struct Arrival {
        // Lane 3 pads each row to a vector and is never read as a bound.
        alignas(16) float min[4];
        alignas(16) float max[4];

        // Evaluated without early exits: the answer is mostly yes, and one branch predicts
        // better than six.
        bool containsStrictly(Vec3 p) const {
            return (min[0] < p.x) & (p.x < max[0]) & (min[1] < p.y) & (p.y < max[1]) &
                   (min[2] < p.z) & (p.z < max[2]);
        }
    };

    // Leaving through one face of the leaf.
    struct Exit {
        // The subtree beyond the face (the far child of the node whose plane forms the face),
        // where a full descent towards the exit point starts; null when the face is unbounded.
        const KdNode* farSide;
        // The deepest node of that subtree whose cell holds the whole face; farSide itself when
        // no deeper node does. A descent may start here instead when the exit point passes
        // the planes between them.
        const KdNode* entry;
        // Those planes, with the descent's tie rule: a point p reaches entry exactly when
        // entryMin[a] < p[a] <= entryMax[a] on every axis. Axes and sides without such a plane
        // hold -inf / +inf.
        float entryMin[3];
        float entryMax[3];
        const KdNode* through;  // the node whose plane forms the face
        // A leaf entered through this face whose own face there is the same plane: the leaf
        // the last step through the face reached, or initially `entry` when that is a leaf.
        // Neighbouring rays mostly reach the same leaf, so a step tries it before descending.
        // Only a cache: any such leaf gives the same walk, and threads may overwrite each
        // other's. The step goes straight on to the cached record and checks its arrival
        // bounds meanwhile.
        mutable std::atomic<const KdLeafRecord*> lastReached{nullptr};
    };

    const KdNode* leaf;       // the leaf this record describes
    const ListNode* objects;  // the leaf's objects, as the leaf lists them

    // Face values by [side][axis] (lane 3 pads the rows to vectors): a face's coordinate, or
    // -kUnbounded / +kUnbounded where it is unbounded, exactly as CellRefs::faceValue gives them.
    alignas(16) float faceValue[2][4];
    // The closed cell with infinite bounds where a face is unbounded, for containment tests.
    float cellMin[3];
    float cellMax[3];
    Exit exit[6];        // indexed side * 3 + axis
    Arrival arrival[6];  // indexed by the face arrived through, side * 3 + axis

    // CellRefs::contains, on plain floats (a NaN coordinate counts as inside there too).
    bool contains(Vec3 p) const {
        for (int axis = 0; axis < 3; ++axis) {
            if (cellMin[axis] > p[axis] || cellMax[axis] < p[axis]) return false;
        }
        return true;
    }

    // Strictly inside every face: then every plane above the leaf has p strictly on the leaf's
    // side, so the descent from the root towards p, whatever its tie rule, ends in this leaf.
    bool containsStrictly(Vec3 p) const {
        for (int axis = 0; axis < 3; ++axis) {
            if (!(cellMin[axis] < p[axis] && p[axis] < cellMax[axis])) return false;
        }
        return true;
    }

    static bool entryReaches(const Exit& exit, Vec3 p) {
        for (int axis = 0; axis < 3; ++axis) {
            if (!(exit.entryMin[axis] < p[axis] && p[axis] <= exit.entryMax[axis])) return false;
        }
        return true;
    }
};

}  // namespace vrel
