#pragma once

// The cost-driven construction of the kd-tree (KdTree::build, KdNode::subdivide; see
// kd_build.cpp). The renderer only calls KdTree::build; the parts live beside it: the items
// and their filter (kd_build_items.h), the sweep (kd_sweep.h) and the cache of planned
// subtrees (kd_plan_cache.h).

#include <cstddef>

#include "kdtree/kd_build_items.h"
#include "kdtree/kd_sweep.h"

namespace vrel {

inline constexpr int kRootAxis = 2;
// Levels below the root that keep the first axis yielding a plane; from there down every axis
// is tried and the cheapest complete subtree kept.
inline constexpr int kDepthBudget = 8;
// Score of a candidate subtree: kLeafCost * leaves + kElementCost * elements + kDepthCost * depth,
// formed in double so equal scores are really equal and the axis tie rule decides.
inline constexpr double kLeafCost = 3.0;
inline constexpr double kElementCost = static_cast<double>(0.01f);
inline constexpr double kDepthCost = 1200.0;
// The build shares the subtree of a cell met again with the same items, axis and budget, and
// keeps at most two generations of this many such plans, so that memory stays bounded.
inline constexpr std::size_t kPlansPerGeneration = std::size_t{1} << 19;
// The search's work grows steeply with the shapes that overlap one another, and some sets of a
// few dozen spheres need hundreds of millions of plans. The programs give up past this many
// plans worked out (KdTree::buildWithin) and point to the surface-area build instead. The
// demo needs about 49,000; its cluster grown one generation more (187 spheres) about 1.1
// million, a few seconds.
inline constexpr std::size_t kSearchPlanBudget = std::size_t{1} << 22;
inline constexpr std::size_t kUnlimitedPlans = static_cast<std::size_t>(-1);

}  // namespace vrel
