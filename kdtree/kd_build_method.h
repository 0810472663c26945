#pragma once

// Which construction builds a kd-tree. Both make the same kind of tree: cells with face
// references and leaf records, walked and inspected alike.

#include <cstddef>

#include "core/node_pool.h"
#include "kdtree/kd_build.h"

namespace vrel {

class KdTree;

enum class KdBuildMethod {
    // The cost-driven search over complete candidate subtrees (KdTree::build): the demo's tree.
    // Its work grows steeply with the number of overlapping shapes.
    Search,
    // The surface area heuristic in O(N log N) (buildSahTree), for scenes of any size.
    SurfaceArea,
};

// Replaces the tree with one built over `shapes`, a list of Shape pointers, by `method`. The
// search gives up past `searchPlanBudget` plans (KdTree::buildWithin): false, with the tree
// left empty. The surface-area build always finishes.
bool buildKdTree(KdTree& tree, const ListNode* shapes, KdBuildMethod method,
                 std::size_t searchPlanBudget = kSearchPlanBudget);

}  // namespace vrel
