#pragma once

// The kd-tree's cells. Every cell knows its six faces through references to the ancestors
// whose splitting planes form them, so a ray can walk from cell to cell without a stack.

#include <cstddef>
#include <new>

#include "core/constants.h"
#include "core/large_block.h"
#include "core/node_pool.h"
#include "core/vec3.h"
#include "kdtree/kd_leaf_record.h"

namespace vrel {

struct KdNode;

// Six face references, indexed side * 3 + axis: min x, min y, min z, max x, max y, max z.
// An entry points at the ancestor whose plane forms that face (its axis is the entry's axis,
// its split the face's coordinate); null means the face is unbounded.
struct CellRefs {
    static constexpr int kMinSide = 0;
    static constexpr int kMaxSide = 1;

    const KdNode* face[6];

    void clear() {
        for (const KdNode*& entry : face) entry = nullptr;
    }
    static inline float minFaceValue(const KdNode* ref);
    static inline float maxFaceValue(const KdNode* ref);
    inline float faceValue(int side, int axis) const;
    // The cell's box; unbounded faces become -kUnbounded / +kUnbounded.
    void toBox(Box& box) const;
    // Is the point in the closed cell? A point on a face is inside.
    inline bool contains(Vec3 p) const;
};

struct KdNode {
    KdNode() : split(0.0f), axis(0), objects(nullptr), children{nullptr, nullptr}, record(nullptr) {
        refs.clear();
    }
    explicit KdNode(const CellRefs& cellRefs)
        : split(0.0f), axis(0), objects(nullptr), children{nullptr, nullptr}, refs(cellRefs),
          record(nullptr) {}
    KdNode(const KdNode&) = delete;
    KdNode& operator=(const KdNode&) = delete;
    // Nodes come from the node store (kdtree/kd_node_store.h): a large tree's two million of
    // them cost a fraction of as many allocations.
    static void* operator new(std::size_t bytes);
    static void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept;
    static void operator delete(void* node) noexcept;
    // Deletes the subtree (low child first) and returns the objects' list nodes to the pool.
    ~KdNode();
    // A node of a tree being built, with these refs. A tree cannot be half built: without the
    // memory the process ends (dieOutOfMemory).
    static KdNode* makeOrDie(const CellRefs& refs);

    bool isLeaf() const { return children[0] == nullptr; }

    // Leaves and elements below this node, and the expected depth of the leaf reached by a walk
    // that takes either child with probability one half, this node counting as `depth`.
    float subtreeStats(int& leavesOut, int& elementsOut, int depth) const;

    // Turns this node, whose refs are set, into a leaf or an inner node with a complete subtree.
    // See kd_build.cpp.
    void subdivide(ListNode* items, int axis, int budget);

    float split;           // plane coordinate along axis; inner nodes only
    int axis;              // 0 x, 1 y, 2 z; inner nodes only
    ListNode* objects;     // Shape pointers that may be hit in the cell; empty in inner nodes
    KdNode* children[2];   // [0] low side (coordinates up to split), [1] high; both null in a leaf
    CellRefs refs;
    // A leaf's record for the walk, owned by the tree and set by KdTree::linkLeafRecords (which
    // KdTree::build calls); null in inner nodes and until the tree is linked.
    const KdLeafRecord* record;
};

inline float CellRefs::minFaceValue(const KdNode* ref) {
    return ref != nullptr ? ref->split : -kUnbounded;
}

inline float CellRefs::maxFaceValue(const KdNode* ref) {
    return ref != nullptr ? ref->split : kUnbounded;
}

inline float CellRefs::faceValue(int side, int axis) const {
    const KdNode* ref = face[side * 3 + axis];
    if (ref != nullptr) return ref->split;
    return side == kMinSide ? -kUnbounded : kUnbounded;
}

inline bool CellRefs::contains(Vec3 p) const {
    for (int axis = 0; axis < 3; ++axis) {
        const KdNode* low = face[kMinSide * 3 + axis];
        const KdNode* high = face[kMaxSide * 3 + axis];
        if (low != nullptr && low->split > p[axis]) return false;
        if (high != nullptr && high->split < p[axis]) return false;
    }
    return true;
}

// The expected depth of the leaf reached from `node`, counted as `depth`, by a walk that takes
// either child with probability one half: `depth` in a leaf, else the mean of the children's,
// each counted one deeper. Rounded to float at every level, so the result depends on `depth`
// itself, not only on the shape below. childDepth(child, depth + 1) gives a child's: the tree's
// statistics (KdNode::subtreeStats) and the build's plans, which memoise it, recurse through
// this one rule, so that the build scores a subtree by what the statistics will report.
template <class Node, class ChildDepth>
float expectedLeafDepth(const Node& node, int depth, ChildDepth childDepth) {
    if (node.isLeaf()) return static_cast<float>(depth);
    const float low = childDepth(*node.children[0], depth + 1);
    const float high = childDepth(*node.children[1], depth + 1);
    return (low + high) * 0.5f;
}

// Owns the whole tree. Empty (null root) until built.
class KdTree {
public:
    KdTree() = default;
    KdTree(const KdTree&) = delete;
    KdTree& operator=(const KdTree&) = delete;
    ~KdTree() { clear(); }

    void clear();
    // Replaces the tree with one built over `shapes`, a list of Shape pointers. See kd_build.cpp.
    void build(const ListNode* shapes);
    // build, unless its search would work out more than `planBudget` subtree plans: then false,
    // with the tree left empty (kd_build.h's kSearchPlanBudget is the programs' budget).
    bool buildWithin(const ListNode* shapes, std::size_t planBudget);
    // Leaves (empty ones included), elements (a shape listed in k leaves counts k times) and,
    // as the result, the average leaf depth with the root at depth 1. Zeros for an empty tree.
    float statistics(int& leavesOut, int& elementsOut) const;
    // Gives every leaf its KdLeafRecord; build calls it once the tree is final, and a tree put
    // together by hand must call it before a cursor walks it (again after any change). The walk
    // reads nothing else: without memory for the records the process ends (exit code 3, one
    // line on stderr), as for a build that cannot finish.
    void linkLeafRecords();

    // The bytes of the block linkLeafRecords made: what the walk reads besides the shapes.
    std::size_t walkBytes() const { return leafBlock.size(); }

    KdNode* root = nullptr;

private:
    // Every leaf's KdLeafRecord, in leaf order, then every leaf's KdLeafRun and its shapes,
    // then the walk nodes.
    LargeBlock leafBlock;
};

}  // namespace vrel
