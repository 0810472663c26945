/*
 * Routes a build to the chosen construction; the plan budget reaches only the search.
 */
#include "kdtree/kd_build_method.h"

#include "kdtree/kd_node.h"
#include "kdtree/kd_sah_build.h"

namespace vrel {

bool buildKdTree(KdTree& tree, const ListNode* shapes, KdBuildMethod method, std::size_t searchPlanBudget) {
    switch (method) {
        case KdBuildMethod::Search:
            return tree.buildWithin(shapes, searchPlanBudget);
        case KdBuildMethod::SurfaceArea:
            buildSahTree(tree, shapes);
            return true;
    }
    // Reached only by a value outside the enumerators, with the tree untouched.
    return false;
}

}  // namespace vrel
