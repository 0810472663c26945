#include "kdtree/kd_build_method.h"

#include "kdtree/kd_node.h"
#include "kdtree/kd_sah_build.h"

namespace vrel {

void buildKdTree(KdTree& tree, const ListNode* shapes, KdBuildMethod method) {
    switch (method) {
        case KdBuildMethod::Search:
            tree.build(shapes);
            return;
        case KdBuildMethod::SurfaceArea:
            buildSahTree(tree, shapes);
            return;
    }
}

}  // namespace vrel
