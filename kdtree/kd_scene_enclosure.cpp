#include "kdtree/kd_scene_enclosure.h"

#include <algorithm>
#include <vector>

#include "core/fatal.h"
#include "core/node_pool.h"
#include "geometry/shape.h"
#include "kdtree/kd_node.h"

namespace vrel {

namespace {

[[noreturn]] void outOfMemory() { dieOutOfMemory("building the kd-tree"); }

// Per face (side * 3 + axis), the leaves below `root` that meet it: those whose face there is
// still unbounded.
void countOpenFaces(const KdNode* root, int (&leaves)[6]) {
    std::vector<const KdNode*> pending{root};
    while (!pending.empty()) {
        const KdNode* node = pending.back();
        pending.pop_back();
        if (node->isLeaf()) {
            for (int f = 0; f < 6; ++f) leaves[f] += node->refs.face[f] == nullptr;
        } else {
            pending.push_back(node->children[0]);
            pending.push_back(node->children[1]);
        }
    }
}

// The faces to fence, most-met first (the lower face number first among equals).
std::vector<int> facesToFence(const KdNode* root) {
    int leaves[6] = {0, 0, 0, 0, 0, 0};
    countOpenFaces(root, leaves);
    std::vector<int> faces;
    for (int f = 0; f < 6; ++f) {
        if (leaves[f] >= kFenceMinLeaves) faces.push_back(f);
    }
    std::stable_sort(faces.begin(), faces.end(), [&leaves](int a, int b) { return leaves[a] > leaves[b]; });
    return faces;
}

// The shapes of `candidates` that overlap `cell`, listed in their order.
ListNode* shapesIn(const Box& cell, const std::vector<const Shape*>& candidates) {
    ListNode* list = nullptr;
    for (auto it = candidates.rbegin(); it != candidates.rend(); ++it) {
        Box clipped;
        if (!(*it)->overlapsCell(cell, clipped)) continue;
        if (!pushFront(list, const_cast<Shape*>(*it))) outOfMemory();
    }
    return list;
}

// Gives the tree below the fence the fence's planes as its faces on the fenced sides.
class FaceCloser {
public:
    explicit FaceCloser(const KdNode* const (&fenceNodes)[6]) {
        for (int f = 0; f < 6; ++f) fence[f] = fenceNodes[f];
    }

    // Every face of the subtree at `slot` that was unbounded on a fenced side now lies on the
    // fence's plane. A node that splits on that very plane would cut off a flat cell: it gives
    // way to its child on the inner side, and the faces its plane formed are the fence's.
    void close(KdNode*& slot) {
        // The planes given way here formed faces of this subtree only.
        const std::size_t outside = replaced.size();
        KdNode* node = slot;
        replaceRefs(*node);
        while (!node->isLeaf()) {
            const int inner = innerChildOnFence(*node);
            if (inner < 0) break;
            KdNode* kept = node->children[inner];
            replaced.push_back({node, fence[(1 - inner) * 3 + node->axis]});
            delete node->children[1 - inner];
            node->children[0] = node->children[1] = nullptr;
            delete node;
            node = kept;
            replaceRefs(*node);
        }
        slot = node;
        if (!node->isLeaf()) {
            close(node->children[0]);
            close(node->children[1]);
        }
        replaced.resize(outside);
    }

private:
    struct Replacement {
        const KdNode* gone;
        const KdNode* by;
    };

    // The child to keep when the node's plane is the one of a fenced face its cell has (the
    // other child would be flat), else -1.
    int innerChildOnFence(const KdNode& node) const {
        for (int side = 0; side < 2; ++side) {
            const int face = side * 3 + node.axis;
            if (fence[face] != nullptr && node.refs.face[face] == fence[face] && node.split == fence[face]->split) {
                return 1 - side;
            }
        }
        return -1;
    }

    void replaceRefs(KdNode& node) const {
        for (int f = 0; f < 6; ++f) {
            const KdNode*& ref = node.refs.face[f];
            if (ref == nullptr) {
                ref = fence[f];
                continue;
            }
            for (const Replacement& r : replaced) {
                if (ref == r.gone) ref = r.by;
            }
        }
    }

    const KdNode* fence[6];
    // Nodes given way on the path to the subtree being closed; their planes formed faces below.
    std::vector<Replacement> replaced;
};

}  // namespace

void fenceSceneBox(KdNode*& root, const Box& sceneBox, const std::vector<const Shape*> (&onFace)[6]) {
    if (root == nullptr) return;
    KdNode* const tree = root;
    const KdNode* fence[6] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    Box inside{{-kUnbounded, -kUnbounded, -kUnbounded}, {kUnbounded, kUnbounded, kUnbounded}};
    CellRefs refs;
    refs.clear();
    KdNode** slot = &root;
    for (const int f : facesToFence(tree)) {
        const int axis = f % 3;
        const int side = f / 3;
        const float plane = side == CellRefs::kMinSide ? sceneBox.min[axis] : sceneBox.max[axis];
        if (!(inside.min[axis] < plane && plane < inside.max[axis])) continue;
        KdNode* split = KdNode::makeOrDie(refs);
        split->axis = axis;
        split->split = plane;
        // The cell beyond the face: the space left on the far side of the plane.
        Box beyond = inside;
        CellRefs beyondRefs = refs;
        if (side == CellRefs::kMinSide) {
            beyond.max[axis] = plane;
            inside.min[axis] = plane;
            beyondRefs.face[CellRefs::kMaxSide * 3 + axis] = split;
        } else {
            beyond.min[axis] = plane;
            inside.max[axis] = plane;
            beyondRefs.face[CellRefs::kMinSide * 3 + axis] = split;
        }
        KdNode* outer = KdNode::makeOrDie(beyondRefs);
        outer->objects = shapesIn(beyond, onFace[f]);
        // The low child holds the coordinates up to the plane.
        const int outerChild = side == CellRefs::kMinSide ? 0 : 1;
        split->children[outerChild] = outer;
        *slot = split;
        slot = &split->children[1 - outerChild];
        refs.face[f] = split;
        fence[f] = split;
    }
    *slot = tree;
    FaceCloser(fence).close(*slot);
}

}  // namespace vrel
