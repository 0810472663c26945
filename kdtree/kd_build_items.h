#pragma once

// The build's view of the shapes: one BuildItem per shape with its bounds taken once, the
// lists of them, and the filter that keeps the items whose shapes a cell holds.

#include <cstddef>

#include "core/node_pool.h"
#include "core/vec3.h"

namespace vrel {

class Shape;

// What the build says it was doing when it runs out of memory (see dieOutOfMemory): a tree
// cannot be half built.
inline constexpr const char* kBuildingTheTree = "building the kd-tree";

// One per shape for the duration of a build. Every BuildList of one build points at the same
// items; a child's list holds its parent's pointers, not copies.
struct BuildItem {
    const Shape* shape;  // not owned
    Box box;             // the shape's bounds, taken once
};

// A new list with one new BuildItem per shape, in the reverse of the shapes' order.
ListNode* makeBuildList(const ListNode* shapes);
// Deletes the items of a list made by makeBuildList and releases the list.
void destroyBuildList(ListNode*& items);

// Writes the items whose shape overlaps the box, in reverse order, into `overlapping` (room
// for `count`), and returns how many.
std::size_t keepOverlapping(const BuildItem* const* items, std::size_t count, const Box& box,
                            const BuildItem** overlapping);

// Adds every item's shape, in order, to the front of `objects`: a leaf lists its items' shapes
// in reverse order.
void emitShapes(const BuildItem* const* items, std::size_t count, ListNode*& objects);

}  // namespace vrel
