#pragma once

// What the walk reads of a leaf at every step, gathered into one contiguous record of 64 bytes
// per leaf, followed by the leaf's run of shapes. Everything here follows from the tree: it exists so that a step reads plain
// floats from one place instead of chasing a pointer per face, so that leaving through a face
// rarely needs a descent from the top of the far subtree, and so that a leaf's tests read its
// shapes from one run of memory instead of a list node and a shape object each.
//
// A record keeps its cell's face coordinates exactly as CellRefs::faceValue gives them,
// +-kUnbounded where a face is unbounded, so that every product of the step's face choice stays
// finite. No plane lies at +-kUnbounded (every plane lies strictly inside the cell it splits, and
// the outermost cell's faces are +-kUnbounded), so a face there is one through which rays leave
// the tree (KdStep::opensOutward), and a point strictly inside the faces is strictly inside the
// cell. Only whether the closed cell holds a point needs the unbounded faces as no bound at all
// (KdStep::outsideCell): a point beyond +-kUnbounded lies in the outermost cell on that side.

#include <cstddef>
#include <cstdint>
#include <limits>

#include "core/constants.h"
#include "core/relaxed_pointer.h"
#include "core/vec3.h"
#include "geometry/shape.h"

namespace vrel {

struct KdNode;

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

struct KdLeafTriangles;

struct KdLeafSpheres;

// A shape as a leaf lists it, so that the walk's tests ask the shape object only for what else
// they need. Entries lie one after another in the leaf's run: 16 bytes each for shapes other
// than spheres and triangles; spheres listed one after another share one KdLeafSpheres entry,
// and all of a leaf's triangles one KdLeafTriangles entry, at the place of the first of them.
// Every entry starts with the shape and its kind.
struct alignas(16) KdLeafShape {
    const Shape* shape;
    Shape::Kind kind;  // the shape's kind, as the shape gives it

    // Always inlined, as everything the walks of every width call here: see kdtree/kd_step.h.
    [[gnu::always_inline]] const KdLeafTriangles& triangles() const {
        return *reinterpret_cast<const KdLeafTriangles*>(this);
    }
    [[gnu::always_inline]] const KdLeafSpheres& spheres() const {
        return *reinterpret_cast<const KdLeafSpheres*>(this);
    }
    [[gnu::always_inline]] inline std::size_t size() const;
};

// Spheres a leaf lists one after another, in its order, laid out so that one ray's test reads
// a value of many spheres at once into vector lanes: after this head the shapes, then four rows
// of `count` floats, the centres' x, y and z and the radii squared (the product the sphere test
// forms). The entry's bytes are a multiple of 16, so the entries after it stay aligned.
struct alignas(16) KdLeafSpheres {
    const Shape* shape;  // null: the entry stands for a run of spheres
    Shape::Kind kind;    // Shape::Kind::Sphere
    std::uint32_t count;

    static constexpr int kRadiusSquaredRow = 3;

    [[gnu::always_inline]] const Shape* const* shapes() const {
        return reinterpret_cast<const Shape* const*>(this + 1);
    }
    [[gnu::always_inline]] const float* row(int k) const {
        return reinterpret_cast<const float*>(shapes() + count) + k * count;
    }
    [[gnu::always_inline]] Vec3 centerOf(std::uint32_t i) const { return {row(0)[i], row(1)[i], row(2)[i]}; }
    [[gnu::always_inline]] float radiusSquaredOf(std::uint32_t i) const { return row(kRadiusSquaredRow)[i]; }
    [[gnu::always_inline]] std::size_t bytes() const { return bytesFor(count); }
    [[gnu::always_inline]] static constexpr std::size_t bytesFor(std::size_t count) {
        return (sizeof(KdLeafSpheres) + count * (sizeof(const Shape*) + 4 * sizeof(float)) + 15) / 16 * 16;
    }
};

// The triangles of a leaf, in the order the leaf lists them, laid out so that one ray's test
// reads a coordinate of many triangles at once into vector lanes: after this head the shapes,
// then per corner i and axis a a row of `count` floats, corner i's coordinate a of each (row).
// The entry's bytes are a multiple of 16, so the entries after it stay aligned (in a 32-bit
// build too).
struct alignas(16) KdLeafTriangles {
    const Shape* shape;  // null: the entry stands for several shapes
    Shape::Kind kind;    // Shape::Kind::Triangle
    std::uint32_t count;

    [[gnu::always_inline]] const Shape* const* shapes() const {
        return reinterpret_cast<const Shape* const*>(this + 1);
    }
    [[gnu::always_inline]] const float* row(int corner, int axis) const {
        return reinterpret_cast<const float*>(shapes() + count) + (corner * 3 + axis) * count;
    }
    // Triangle i's corners, in winding order as Triangle::corner gives them.
    [[gnu::always_inline]] void cornersOf(std::uint32_t i, Vec3 (&corners)[3]) const {
        for (int k = 0; k < 3; ++k) corners[k] = {row(k, 0)[i], row(k, 1)[i], row(k, 2)[i]};
    }
    [[gnu::always_inline]] std::size_t bytes() const { return bytesFor(count); }
    [[gnu::always_inline]] static constexpr std::size_t bytesFor(std::size_t count) {
        return (sizeof(KdLeafTriangles) + count * (sizeof(const Shape*) + 9 * sizeof(float)) + 15) / 16 * 16;
    }
};

[[gnu::always_inline]] inline std::size_t KdLeafShape::size() const {
    if (kind == Shape::Kind::Triangle) return triangles().bytes();
    return kind == Shape::Kind::Sphere ? spheres().bytes() : sizeof(KdLeafShape);
}

// The entries of a run, one after another.
class KdLeafShapeIterator {
public:
    [[gnu::always_inline]] explicit KdLeafShapeIterator(const std::byte* at) : at(at) {}
    [[gnu::always_inline]] const KdLeafShape& operator*() const {
        return *reinterpret_cast<const KdLeafShape*>(at);
    }
    [[gnu::always_inline]] KdLeafShapeIterator& operator++() {
        at += (**this).size();
        return *this;
    }
    [[gnu::always_inline]] bool operator!=(const KdLeafShapeIterator& other) const { return at != other.at; }

private:
    const std::byte* at;
};

struct KdLeafRecord;

// A node of the tree as the walk descends it, in eight bytes: the nodes of a tree lie in one
// array, the two children of an inner node side by side after it, so that a descent reads a
// few cache lines instead of one node object per level.
struct KdWalkNode {
    float split;  // an inner node's plane coordinate along its axis
    // An inner node: (distance to its low child, in nodes) * 4 + its axis. A leaf: (distance to
    // its record, in nodes, negative) * 4 + 3.
    std::int32_t word;

    // Always inlined, as everything the walks of every width call here: see kdtree/kd_step.h.
    [[gnu::always_inline]] bool isLeaf() const { return (word & 3) == 3; }
    [[gnu::always_inline]] int axis() const { return word & 3; }
    [[gnu::always_inline]] const KdWalkNode* child(int side) const { return this + (word >> 2) + side; }
    [[gnu::always_inline]] const KdLeafRecord* record() const {
        return reinterpret_cast<const KdLeafRecord*>(this + (word >> 2));
    }
};

// What the walk reads of a leaf besides its record on the rare steps that descend, and at the
// end of a walk; the leaf's shapes, in the order the leaf lists them (its objects), follow it
// in memory.
struct alignas(16) KdLeafRun {
    const KdNode* leaf;
    // Per face (side * 3 + axis), the distance in walk nodes from this run to the node whose
    // plane forms the face (the leaf's face reference there); 0 where the face is unbounded.
    std::int32_t faceNode[6];

    [[gnu::always_inline]] const KdWalkNode* faceNodeOf(int face) const {
        return reinterpret_cast<const KdWalkNode*>(this) + faceNode[face];
    }
};
static_assert(sizeof(KdLeafShape) % 16 == 0 && sizeof(KdLeafTriangles) == 16 && sizeof(KdLeafSpheres) == 16 &&
                  offsetof(KdLeafShape, kind) == offsetof(KdLeafTriangles, kind) &&
                  offsetof(KdLeafShape, kind) == offsetof(KdLeafSpheres, kind) && sizeof(KdLeafRun) % 16 == 0,
              "runs and their entries keep the runs aligned to 16 bytes, and every entry has its kind in one place");
static_assert(sizeof(KdLeafRun) % sizeof(KdWalkNode) == 0, "runs are placed in node units");

// A leaf's record, its run and its shapes lie one after another, so that the run's address
// follows from the record's without a load, and a step that reaches a leaf fetches both at
// once: against records in an array of their own and runs in another, frames of a million
// shapes took 0.9-0.95 of the time. Records start at multiples of kLeafAlignment bytes.
struct alignas(16) KdLeafRecord {
    // Leaving through one face of the leaf. The node whose plane forms the face is the leaf's
    // face reference there, and the subtree beyond the face its child on the exit's side: the
    // step reads them from the leaf on the rare steps that descend.
    struct Exit {
        // A leaf entered through this face whose own face there is the same plane: the leaf
        // the last step through the face reached, or initially the one leaf beyond the face
        // that holds all of it, where there is one. Neighbouring rays mostly reach the same
        // leaf, so a step tries it before descending. Only a cache: any such leaf gives the
        // same walk, and threads may overwrite each other's (where several share a frame, one
        // writes: see stepsWriteExitCaches). The step goes straight on to the cached record
        // and checks its arrival bounds meanwhile. A tree's records lie in one block, so four
        // bytes reach any of them.
        mutable RelaxedNearPointer<const KdLeafRecord> lastReached;
    };

    // Face coordinates, min and max by axis (lane 3 pads the rows to vectors): -kUnbounded /
    // +kUnbounded where a face is unbounded, exactly as CellRefs::faceValue gives them.
    KdBounds faces;
    Exit exit[6];                 // indexed side * 3 + axis
    std::uint32_t shapeBytes;     // the run's entries, in bytes

    // Always inlined, as everything the walks of every width call here: see kdtree/kd_step.h.
    [[gnu::always_inline]] const KdLeafRun& run() const { return *reinterpret_cast<const KdLeafRun*>(this + 1); }
    [[gnu::always_inline]] const KdNode* leaf() const { return run().leaf; }
    [[gnu::always_inline]] bool empty() const { return shapeBytes == 0; }
    // The leaf's shapes, in the order the leaf lists them.
    [[gnu::always_inline]] KdLeafShapeIterator begin() const {
        return KdLeafShapeIterator(reinterpret_cast<const std::byte*>(&run() + 1));
    }
    [[gnu::always_inline]] KdLeafShapeIterator end() const {
        return KdLeafShapeIterator(reinterpret_cast<const std::byte*>(&run() + 1) + shapeBytes);
    }
};
static_assert(sizeof(KdLeafRecord) == 64, "a leaf record is one cache line's worth");
static_assert(sizeof(KdLeafRecord) % alignof(KdLeafRun) == 0, "a run follows its record");

// Whether this thread's steps write the leaves they reach into the exits' caches
// (KdLeafRecord::Exit::lastReached); they always read them. Of the threads that share a frame,
// only the one that asked for it writes, and its helpers read what it keeps: each write takes
// the record's cache line away from every other core that holds it, and with all threads
// writing, frames of the demo on 8 and 14 threads took 1.3-1.4 and 1.45-1.6 times as long,
// and of the large meshes and cluster:7 on 8 threads up to 1.15 times. The caches do not
// change what a walk finds, so the pictures are the same either way.
inline thread_local bool stepsWriteExitCaches = true;

// Keeps the calling thread's steps from writing the exits' caches for the object's lifetime.
class ExitCachesReadOnly {
public:
    ExitCachesReadOnly() : previous(stepsWriteExitCaches) { stepsWriteExitCaches = false; }
    ~ExitCachesReadOnly() { stepsWriteExitCaches = previous; }
    ExitCachesReadOnly(const ExitCachesReadOnly&) = delete;
    ExitCachesReadOnly& operator=(const ExitCachesReadOnly&) = delete;

private:
    bool previous;
};

// Where records start in the block, in bytes. With each record on a cache line of its own (64)
// frames were no faster, and a leaf took 32 bytes more on average.
inline constexpr std::size_t kLeafAlignment = 16;
static_assert(kLeafAlignment % alignof(KdLeafRecord) == 0 && kLeafAlignment % sizeof(KdWalkNode) == 0,
              "records are placed in node units from the nodes");

}  // namespace vrel
