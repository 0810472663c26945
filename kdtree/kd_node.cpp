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

namespace {

// The deepest node below `top` whose cell holds the whole closed rectangle `face`: a descent
// that follows the rectangle while it lies on one side of each plane (a coordinate on a plane
// belongs to the low side, as in every descent).
const KdNode* deepestHolder(const KdNode* top, const Box& face) {
    const KdNode* node = top;
    while (!node->isLeaf()) {
        const float lo = face.min[node->axis];
        const float hi = face.max[node->axis];
        if (hi <= node->split) {
            node = node->children[0];
        } else if (node->split < lo) {
            node = node->children[1];
        } else {
            break;
        }
    }
    return node;
}

void linkLeafFaces(KdNode* node) {
    if (!node->isLeaf()) {
        linkLeafFaces(node->children[0]);
        linkLeafFaces(node->children[1]);
        return;
    }
    Box cell;
    node->refs.toBox(cell);
    for (int side = 0; side < 2; ++side) {
        for (int axis = 0; axis < 3; ++axis) {
            const KdNode* through = node->refs.face[side * 3 + axis];
            if (through == nullptr) continue;
            Box face = cell;
            face.min[axis] = face.max[axis] = through->split;
            node->faceEntry[side * 3 + axis] = deepestHolder(through->children[side], face);
        }
    }
}

}  // namespace

void KdTree::linkFaceEntries() {
    if (root != nullptr) linkLeafFaces(root);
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
