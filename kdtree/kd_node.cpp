#include "kdtree/kd_node.h"

namespace vrel {

KdNode::~KdNode() {
    if (children[0] != nullptr) {
        delete children[0];
        delete children[1];
    }
    clearList(objects);
}

void CellRefs::toBox(Box& box) const {
    for (int axis = 0; axis < 3; ++axis) {
        box.min[axis] = minFaceValue(face[kMinSide * 3 + axis]);
        box.max[axis] = maxFaceValue(face[kMaxSide * 3 + axis]);
    }
}

float KdNode::subtreeStats(int& leavesOut, int& elementsOut, int depth) const {
    if (isLeaf()) {
        leavesOut = 1;
        elementsOut = countList(objects);
        return static_cast<float>(depth);
    }
    const float low = children[0]->subtreeStats(leavesOut, elementsOut, depth + 1);
    int highLeaves = 0;
    int highElements = 0;
    const float high = children[1]->subtreeStats(highLeaves, highElements, depth + 1);
    leavesOut += highLeaves;
    elementsOut += highElements;
    return (low + high) * 0.5f;
}

void KdTree::clear() {
    delete root;
    root = nullptr;
}

float KdTree::statistics(int& leavesOut, int& elementsOut) const {
    if (root == nullptr) {
        leavesOut = 0;
        elementsOut = 0;
        return 0.0f;
    }
    return root->subtreeStats(leavesOut, elementsOut, 1);
}

}  // namespace vrel
