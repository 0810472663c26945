#pragma once

// Where in space a scene's shapes lie, coarsely, for the view coverage (view_coverage.h):
// gathered once from a built tree, so that a frame projects a few thousand extents however
// many shapes the tree lists.

#include <cstddef>
#include <vector>

#include "core/vec3.h"

namespace vrel {

struct KdNode;

// A sphere on its own (radius >= 0), or a box around the bounds of several shapes.
struct ShapeExtent {
    Box box;
    Vec3 centre;
    float radius;
    bool holdsSpheres;  // whose float test reaches beyond their surface
};

class ShapeExtents {
public:
    // Trees that list at most this many shapes get an extent per listed shape.
    static constexpr std::size_t kShapesOneByOne = 1024;
    // Larger trees get a box per subtree, of as few subtrees as keeps the extents under about
    // this many.
    static constexpr std::size_t kBoxes = 4096;

    // Replaces the extents with those of the tree at `root` (null: none), which lists `listed`
    // shapes (KdTree::statistics's elements). A tree that lists a shape of another kind than
    // sphere or triangle, whose bounds may be everything, gets none.
    void gather(const KdNode* root, std::size_t listed);
    // Whether the extents hold every shape the tree at `root` lists: gathered from that tree.
    bool describe(const KdNode* root) const { return root != nullptr && root == tree && complete; }

    std::vector<ShapeExtent> extents;

private:
    const KdNode* tree = nullptr;
    bool complete = false;
};

}  // namespace vrel
