#pragma once

// Parts of the build on BuildLists, as only its tests call them: the build itself works on
// arrays of items (kd_build_items.h, kd_sweep.h) and on plans (kd_build.cpp).

#include <cstddef>
#include <optional>

#include "core/node_pool.h"
#include "core/vec3.h"

namespace vrel {

struct KdNode;

namespace detail {

// KdNode::subdivide with generations of at most `plansPerGeneration` plans. The tree is the
// same for every size; a small one makes the build drop and recompute plans often.
void subdivideKeepingPlans(KdNode& node, ListNode* items, int axis, int budget,
                           std::size_t plansPerGeneration);
// The same, working out at most `planBudget` plans: false, with the node left a leaf without
// objects, when the search would need more.
bool subdivideWithin(KdNode& node, ListNode* items, int axis, int budget, std::size_t plansPerGeneration,
                     std::size_t planBudget);

// The sweep along `axis` over a BuildList: the best plane, or none.
std::optional<float> findSplit(int axis, const ListNode* items, const Box& cellBox);
// A new list of the items whose shape overlaps the box, in reverse order.
ListNode* filterBuildList(const ListNode* items, const Box& cellBox);
// Adds every item's shape, in list order, to the front of `objects`.
void emitShapes(const ListNode* items, ListNode*& objects);

}  // namespace detail
}  // namespace vrel
