#pragma once

// The cost-driven construction of the kd-tree. Exposed for tests and tools; the renderer only
// calls KdTree::build.

#include <cstddef>

#include "core/node_pool.h"
#include "core/vec3.h"

namespace vrel {

class Shape;
struct KdNode;

// One per shape for the duration of a build. Every BuildList of one build points at the same
// items; a child's list holds its parent's pointers, not copies.
struct BuildItem {
    const Shape* shape;  // not owned
    Box box;             // the shape's bounds, taken once
};

inline constexpr int kRootAxis = 2;
// Levels below the root that keep the first axis yielding a plane; from there down every axis
// is tried and the cheapest complete subtree kept.
inline constexpr int kDepthBudget = 8;
// Score of a candidate subtree: kLeafCost * leaves + kElementCost * elements + kDepthCost * depth,
// formed in double so equal scores are really equal and the axis tie rule decides.
inline constexpr double kLeafCost = 3.0;
inline constexpr double kElementCost = static_cast<double>(0.01f);
inline constexpr double kDepthCost = 1200.0;
// Sweep weights: shapes cut per item, and distance from the cell's middle per unit of extent.
inline constexpr float kCutWeight = 2.0f;
inline constexpr float kCentreWeight = 5.0f;
// The build shares the subtree of a cell met again with the same items, axis and budget, and
// keeps at most two generations of this many such plans, so that memory stays bounded.
inline constexpr std::size_t kPlansPerGeneration = std::size_t{1} << 19;

// KdNode::subdivide with generations of at most `plansPerGeneration` plans. The tree is the
// same for every size; a small one makes the build drop and recompute plans often.
void subdivideKeepingPlans(KdNode& node, ListNode* items, int axis, int budget, std::size_t plansPerGeneration);
// A new list with one new BuildItem per shape, in the reverse of the shapes' order.
ListNode* makeBuildList(const ListNode* shapes);
// Deletes the items of a list made by makeBuildList and releases the list.
void destroyBuildList(ListNode*& items);
// The sweep along `axis`: writes the best plane into node->split and returns whether one was
// found.
bool findSplit(int axis, const ListNode* items, const Box& cellBox, KdNode* node);
// A new list of the items whose shape overlaps the box, in reverse order.
ListNode* filterBuildList(const ListNode* items, const Box& cellBox);
// Adds every item's shape to the front of `objects`.
void emitShapes(const ListNode* items, ListNode*& objects);

}  // namespace vrel
