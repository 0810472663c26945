#include "kdtree/kd_node.h"

#include <cassert>
#include <cstddef>
#include <new>

#include "core/fatal.h"
#include "geometry/sphere.h"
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

// Leaves below `node`, and the shapes their lists hold together.
void countLeafContents(const KdNode* node, std::size_t& leaves, std::size_t& shapes) {
    if (!node->isLeaf()) {
        countLeafContents(node->children[0], leaves, shapes);
        countLeafContents(node->children[1], leaves, shapes);
        return;
    }
    ++leaves;
    shapes += static_cast<std::size_t>(countList(node->objects));
}

void fillLeafRecord(const KdNode* leaf, KdLeafRecord& record) {
    record.faces.min[3] = record.faces.max[3] = 0.0f;
    for (int side = 0; side < 2; ++side) {
        for (int axis = 0; axis < 3; ++axis) {
            const float value = leaf->refs.faceValue(side, axis);
            (side == CellRefs::kMinSide ? record.faces.min : record.faces.max)[axis] = value;
            // Only an unbounded face lies at +-kUnbounded: every plane lies strictly inside the
            // cell it splits.
            assert((leaf->refs.face[side * 3 + axis] == nullptr) == (value == -kUnbounded || value == kUnbounded));
            record.exit[side * 3 + axis].lastReached.store(nullptr);
        }
    }
}

KdLeafShape leafShape(const Shape* shape) {
    KdLeafShape entry{shape, {0.0f, 0.0f, 0.0f}, 0.0f, shape->kind};
    if (shape->kind == Shape::Kind::Sphere) {
        const auto& sphere = static_cast<const Sphere&>(*shape);
        entry.center = sphere.center;
        entry.radiusSquared = sphere.radius * sphere.radius;
    }
    return entry;
}

// Writes the leaf's run at `at`, its shapes in list order after it; returns their number.
std::uint32_t placeRun(const KdNode* leaf, KdLeafRun* at) {
    new (at) KdLeafRun{leaf};
    auto* shape = reinterpret_cast<KdLeafShape*>(at + 1);
    std::uint32_t count = 0;
    for (const ListNode* entry = leaf->objects; entry != nullptr; entry = entry->next, ++count) {
        new (shape++) KdLeafShape(leafShape(static_cast<const Shape*>(entry->value)));
    }
    return count;
}

// Run units a leaf's run takes with its shapes.
constexpr std::size_t kRunUnitsPerShape = sizeof(KdLeafShape) / sizeof(KdLeafRun);
static_assert(sizeof(KdLeafShape) % sizeof(KdLeafRun) == 0, "shapes fill whole run units");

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

// Gives every leaf below `node` its record and its run, in leaf order from `next` and `runAt`
// on; inner nodes have none (a leaf split after an earlier linking loses its old one).
void linkLeaves(KdNode* node, KdLeafRecord*& next, KdLeafRun*& runAt) {
    if (!node->isLeaf()) {
        node->record = nullptr;
        linkLeaves(node->children[0], next, runAt);
        linkLeaves(node->children[1], next, runAt);
        return;
    }
    KdLeafRecord* record = new (next++) KdLeafRecord;
    fillLeafRecord(node, *record);
    record->runDistance = static_cast<std::int32_t>(runAt - reinterpret_cast<KdLeafRun*>(record));
    record->shapeCount = placeRun(node, runAt);
    runAt += 1 + record->shapeCount * kRunUnitsPerShape;
    node->record = record;
}

}  // namespace

void KdTree::LeafBlockFree::operator()(std::byte* block) const {
    ::operator delete[](block, std::align_val_t{alignof(KdLeafRecord)});
}

void KdTree::linkLeafRecords() {
    leafBlock.reset();
    if (root == nullptr) return;
    std::size_t leaves = 0;
    std::size_t shapes = 0;
    countLeafContents(root, leaves, shapes);
    // The records, then the runs, in one block: a record reaches its run, and an exit any other
    // record, within 16 and 8 GiB of itself.
    const std::size_t runUnits = leaves + shapes * kRunUnitsPerShape;
    const std::size_t bytes = leaves * sizeof(KdLeafRecord) + runUnits * sizeof(KdLeafRun);
    if (bytes >= (std::size_t{1} << 33)) dieOutOfMemory("linking the kd-tree's leaf records");
    leafBlock.reset(static_cast<std::byte*>(
        ::operator new[](bytes, std::align_val_t{alignof(KdLeafRecord)}, std::nothrow)));
    // The walk is defined on the records only: a tree without them cannot be walked.
    if (leafBlock == nullptr) dieOutOfMemory("linking the kd-tree's leaf records");
    auto* const records = reinterpret_cast<KdLeafRecord*>(leafBlock.get());
    KdLeafRecord* next = records;
    KdLeafRun* runAt = reinterpret_cast<KdLeafRun*>(records + leaves);
    linkLeaves(root, next, runAt);
    // A leaf that holds a whole face is where every step through that face ends: cache it from
    // the start, on the condition every cached leaf meets.
    for (KdLeafRecord* record = records; record != next; ++record) {
        const KdNode* leaf = record->leaf();
        Box cell;
        leaf->refs.toBox(cell);
        for (int face = 0; face < 6; ++face) {
            const KdNode* holder = leafHoldingFace(leaf, cell, face / 3, face % 3);
            const int entryFace = face < 3 ? face + 3 : face - 3;
            if (holder != nullptr && KdCursor::Step::mayRemember(leaf->refs.face[face], holder, entryFace)) {
                record->exit[face].lastReached.store(holder->record);
            }
        }
    }
}

void KdTree::clear() {
    delete root;
    root = nullptr;
    leafBlock.reset();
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
