#include "kdtree/kd_node.h"

#include <new>

#include "core/fatal.h"
#include "kdtree/kd_cursor.h"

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
    leavesOut = isLeaf() ? 1 : 0;
    elementsOut = isLeaf() ? countList(objects) : 0;
    return expectedLeafDepth(*this, depth, [&leavesOut, &elementsOut](const KdNode& child, int childDepth) {
        int childLeaves = 0;
        int childElements = 0;
        const float childExpected = child.subtreeStats(childLeaves, childElements, childDepth);
        leavesOut += childLeaves;
        elementsOut += childElements;
        return childExpected;
    });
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

int countLeaves(const KdNode* node) {
    return node->isLeaf() ? 1 : countLeaves(node->children[0]) + countLeaves(node->children[1]);
}

void fillLeafRecord(const KdNode* leaf, KdLeafRecord& record) {
    record.faceValue[0][3] = record.faceValue[1][3] = 0.0f;
    record.cell.min[3] = record.cell.max[3] = 0.0f;
    for (int side = 0; side < 2; ++side) {
        for (int axis = 0; axis < 3; ++axis) {
            const int index = side * 3 + axis;
            const KdNode* through = leaf->refs.face[index];
            record.faceValue[side][axis] = leaf->refs.faceValue(side, axis);
            const float open = side == CellRefs::kMinSide ? -kNoBound : kNoBound;
            float& bound = side == CellRefs::kMinSide ? record.cell.min[axis] : record.cell.max[axis];
            bound = through != nullptr ? through->split : open;
            record.exit[index].lastReached.store(nullptr);
        }
    }
}

// The one leaf beyond the face (side * 3 + axis) of `leaf`, whose box is `cell`, that holds the
// whole face, or null when the face is unbounded or several leaves share it.
const KdNode* leafHoldingFace(const KdNode* leaf, const Box& cell, int side, int axis) {
    const KdNode* through = leaf->refs.face[side * 3 + axis];
    if (through == nullptr) return nullptr;
    Box face = cell;
    face.min[axis] = face.max[axis] = through->split;
    const KdNode* holder = deepestHolder(through->children[side], face);
    return holder->isLeaf() ? holder : nullptr;
}

// Gives every leaf below `node` its record, in leaf order from `next` on; inner nodes have
// none (a leaf split after an earlier linking loses its old one).
void linkLeaves(KdNode* node, KdLeafRecord*& next) {
    if (!node->isLeaf()) {
        node->record = nullptr;
        linkLeaves(node->children[0], next);
        linkLeaves(node->children[1], next);
        return;
    }
    next->leaf = node;
    next->objects = node->objects;
    fillLeafRecord(node, *next);
    node->record = next++;
}

}  // namespace

void KdTree::linkLeafRecords() {
    leafRecords.reset();
    if (root == nullptr) return;
    leafRecords.reset(new (std::nothrow) KdLeafRecord[static_cast<std::size_t>(countLeaves(root))]);
    // The walk is defined on the records only: a tree without them cannot be walked.
    if (leafRecords == nullptr) dieOutOfMemory("linking the kd-tree's leaf records");
    KdLeafRecord* next = leafRecords.get();
    linkLeaves(root, next);
    // A leaf that holds a whole face is where every step through that face ends: cache it from
    // the start, on the condition every cached leaf meets.
    for (KdLeafRecord* record = leafRecords.get(); record != next; ++record) {
        Box cell;
        record->leaf->refs.toBox(cell);
        for (int face = 0; face < 6; ++face) {
            const KdNode* holder = leafHoldingFace(record->leaf, cell, face / 3, face % 3);
            const int entryFace = face < 3 ? face + 3 : face - 3;
            if (holder != nullptr && KdCursor::Step::mayRemember(record->leaf->refs.face[face], holder, entryFace)) {
                record->exit[face].lastReached.store(holder->record);
            }
        }
    }
}

void KdTree::clear() {
    delete root;
    root = nullptr;
    leafRecords.reset();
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
