#include "kdtree/kd_node.h"

#include <cassert>
#include <algorithm>
#include <cstddef>
#include <limits>
#include <new>

#include "core/fatal.h"
#include "geometry/sphere.h"
#include "geometry/triangle.h"
#include "kdtree/kd_cursor.h"
#include "kdtree/kd_node_store.h"

namespace vrel {

void* KdNode::operator new(std::size_t bytes) {
    void* node = kd_node_store::allocate(bytes);
    if (node == nullptr) throw std::bad_alloc();
    return node;
}

void* KdNode::operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
    return kd_node_store::allocate(bytes);
}

void KdNode::operator delete(void* node) noexcept { kd_node_store::release(node); }

KdNode* KdNode::makeOrDie(const CellRefs& refs) {
    auto* node = new (std::nothrow) KdNode(refs);
    if (node == nullptr) dieOutOfMemory("building the kd-tree");
    return node;
}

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

bool isTriangle(const ListNode* entry) {
    return static_cast<const Shape*>(entry->value)->kind == Shape::Kind::Triangle;
}
bool isSphere(const ListNode* entry) {
    return static_cast<const Shape*>(entry->value)->kind == Shape::Kind::Sphere;
}

// The entries of a run of `objects`, in order: spheres(first, count) for each row of spheres
// listed one after another, triangles(count) at the first triangle for all of them, other(shape)
// for each other shape.
template <class Spheres, class Triangles, class Other>
void forEachRunEntry(const ListNode* objects, Spheres spheres, Triangles triangles, Other other) {
    std::uint32_t triangleCount = 0;
    for (const ListNode* entry = objects; entry != nullptr; entry = entry->next) triangleCount += isTriangle(entry);
    bool trianglesPlaced = false;
    for (const ListNode* entry = objects; entry != nullptr;) {
        if (isSphere(entry)) {
            const ListNode* const first = entry;
            std::uint32_t count = 0;
            for (; entry != nullptr && isSphere(entry); entry = entry->next) ++count;
            spheres(first, count);
            continue;
        }
        if (!isTriangle(entry)) {
            other(static_cast<const Shape*>(entry->value));
        } else if (!trianglesPlaced) {
            triangles(triangleCount);
            trianglesPlaced = true;
        }
        entry = entry->next;
    }
}

// The bytes of a leaf's run after its head.
std::size_t runEntryBytes(const KdNode* leaf) {
    std::size_t bytes = 0;
    forEachRunEntry(
        leaf->objects, [&bytes](const ListNode*, std::uint32_t count) { bytes += KdLeafSpheres::bytesFor(count); },
        [&bytes](std::uint32_t count) { bytes += KdLeafTriangles::bytesFor(count); },
        [&bytes](const Shape*) { bytes += sizeof(KdLeafShape); });
    return bytes;
}

void fillLeafRecord(const KdNode* leaf, KdLeafRecord& record) {
    record.faces.min[3] = record.faces.max[3] = 0.0f;
    record.shapeBytes = 0;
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

// Writes the entry of a shape other than a sphere or a triangle at `at`; returns the byte
// after it.
std::byte* placeEntry(const Shape* shape, std::byte* at) {
    new (at) KdLeafShape{shape, shape->kind};
    return at + sizeof(KdLeafShape);
}

// Writes the entry of the `count` spheres listed from `first` on at `at`; returns the byte
// after it.
std::byte* placeSpheres(const ListNode* first, std::uint32_t count, std::byte* at) {
    auto* block = new (at) KdLeafSpheres{nullptr, Shape::Kind::Sphere, count};
    auto* shapes = reinterpret_cast<const Shape**>(block + 1);
    auto* rows = reinterpret_cast<float*>(shapes + count);
    const ListNode* entry = first;
    for (std::uint32_t i = 0; i < count; ++i, entry = entry->next) {
        const auto& sphere = *static_cast<const Sphere*>(entry->value);
        shapes[i] = &sphere;
        rows[0 * count + i] = sphere.center.x;
        rows[1 * count + i] = sphere.center.y;
        rows[2 * count + i] = sphere.center.z;
        rows[KdLeafSpheres::kRadiusSquaredRow * count + i] = sphere.radius * sphere.radius;
    }
    assert(reinterpret_cast<const std::byte*>(block->row(KdLeafSpheres::kRadiusSquaredRow) + count) <=
           at + block->bytes());
    return at + block->bytes();
}

// Writes the entry of the `count` triangles of `objects`, in their order, at `at`; returns the
// byte after it.
std::byte* placeTriangles(const ListNode* objects, std::uint32_t count, std::byte* at) {
    auto* block = new (at) KdLeafTriangles{nullptr, Shape::Kind::Triangle, count};
    auto* shapes = reinterpret_cast<const Shape**>(block + 1);
    auto* rows = reinterpret_cast<float*>(shapes + count);
    std::uint32_t i = 0;
    for (const ListNode* entry = objects; entry != nullptr; entry = entry->next) {
        if (!isTriangle(entry)) continue;
        const auto& triangle = *static_cast<const Triangle*>(entry->value);
        shapes[i] = &triangle;
        for (int k = 0; k < 3; ++k) {
            const Vec3 corner = triangle.corner(k);
            rows[(k * 3 + 0) * count + i] = corner.x;
            rows[(k * 3 + 1) * count + i] = corner.y;
            rows[(k * 3 + 2) * count + i] = corner.z;
        }
        ++i;
    }
    assert(reinterpret_cast<const std::byte*>(block->row(2, 2) + count) <= at + block->bytes());
    return at + block->bytes();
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

// Lays the tree out for the walk in one block: every leaf's record, each followed by its run
// with its shapes, in leaf order; then the walk nodes, the root first and each inner node's
// children side by side after it (depth first).
class WalkLayout {
public:
    WalkLayout(std::byte* block, std::size_t leafBytes)
        : records(reinterpret_cast<KdLeafRecord*>(block)),
          nextRecord(records),
          nodes(reinterpret_cast<KdWalkNode*>(block + leafBytes)) {}

    // The bytes of a leaf's record, run and entries, up to where the next record may start.
    static std::size_t leafBytes(std::size_t entryBytes) {
        const std::size_t bytes = sizeof(KdLeafRecord) + sizeof(KdLeafRun) + entryBytes;
        return (bytes + kLeafAlignment - 1) / kLeafAlignment * kLeafAlignment;
    }

    // The record placed after `record`.
    static KdLeafRecord* recordAfter(KdLeafRecord* record) {
        return reinterpret_cast<KdLeafRecord*>(reinterpret_cast<std::byte*>(record) + leafBytes(record->shapeBytes));
    }

    // Places `root` and everything below it. Leaves get their records (KdNode::record), inner
    // nodes none (a leaf split after an earlier linking loses its old one).
    void place(KdNode* root) {
        std::uint32_t faces[6];
        for (std::uint32_t& face : faces) face = kNoNode;
        nextNode = 1;
        place(root, 0, faces);
    }

    KdLeafRecord* recordsBegin() const { return records; }
    KdLeafRecord* recordsEnd() const { return nextRecord; }

private:
    static constexpr std::uint32_t kNoNode = ~std::uint32_t{0};

    static const KdWalkNode* asNodes(const void* at) { return static_cast<const KdWalkNode*>(at); }

    // `faces` holds, per face of the node's cell, the walk node whose plane forms it: a child's
    // are its parent's with the face on the parent's plane set to the parent (CellRefs' rule).
    void place(KdNode* node, std::uint32_t at, const std::uint32_t (&faces)[6]) {
        KdWalkNode& walkNode = nodes[at];
        walkNode.split = node->split;
        if (node->isLeaf()) {
            KdLeafRecord* record = placeLeaf(node, faces);
            walkNode.split = 0.0f;
            walkNode.word = static_cast<std::int32_t>(asNodes(record) - &walkNode) * 4 + 3;
            return;
        }
        node->record = nullptr;
        const std::uint32_t low = nextNode;
        nextNode += 2;
        walkNode.word = static_cast<std::int32_t>(low - at) * 4 + node->axis;
        for (int k = 0; k < 2; ++k) {
            std::uint32_t childFaces[6];
            std::copy(faces, faces + 6, childFaces);
            childFaces[(1 - k) * 3 + node->axis] = at;
            place(node->children[k], low + static_cast<std::uint32_t>(k), childFaces);
        }
    }

    KdLeafRecord* placeLeaf(KdNode* leaf, const std::uint32_t (&faces)[6]) {
        KdLeafRecord* record = new (nextRecord) KdLeafRecord;
        fillLeafRecord(leaf, *record);
        KdLeafRun* run = new (record + 1) KdLeafRun{leaf, {}};
        for (int face = 0; face < 6; ++face) {
            const KdWalkNode* node = faces[face] == kNoNode ? nullptr : &nodes[faces[face]];
            // The face references name the same nodes: the walk reads these instead.
            assert((node == nullptr) == (leaf->refs.face[face] == nullptr));
            assert(node == nullptr || (node->split == leaf->refs.face[face]->split && node->axis() == face % 3));
            run->faceNode[face] = node == nullptr ? 0 : static_cast<std::int32_t>(node - asNodes(run));
        }
        std::byte* const first = reinterpret_cast<std::byte*>(run + 1);
        std::byte* next = first;
        forEachRunEntry(
            leaf->objects,
            [&next](const ListNode* spheres, std::uint32_t count) { next = placeSpheres(spheres, count, next); },
            [&next, leaf](std::uint32_t count) { next = placeTriangles(leaf->objects, count, next); },
            [&next](const Shape* shape) { next = placeEntry(shape, next); });
        record->shapeBytes = static_cast<std::uint32_t>(next - first);
        nextRecord = recordAfter(record);
        leaf->record = record;
        return record;
    }

    KdLeafRecord* const records;
    KdLeafRecord* nextRecord;
    KdWalkNode* const nodes;
    std::uint32_t nextNode = 0;
};

// Leaves below `node`, and the bytes of their records, runs and entries together.
void countLeafBytes(const KdNode* node, std::size_t& leaves, std::uint64_t& bytes) {
    if (!node->isLeaf()) {
        countLeafBytes(node->children[0], leaves, bytes);
        countLeafBytes(node->children[1], leaves, bytes);
        return;
    }
    ++leaves;
    bytes += WalkLayout::leafBytes(runEntryBytes(node));
}

}  // namespace

void KdTree::linkLeafRecords() {
    leafBlock = LargeBlock();
    if (root == nullptr) return;
    std::size_t leaves = 0;
    std::uint64_t leafBytes = 0;
    countLeafBytes(root, leaves, leafBytes);
    const std::uint64_t nodes = 2 * std::uint64_t{leaves} - 1;
    const std::uint64_t bytes = leafBytes + nodes * sizeof(KdWalkNode);
    // One block, so that every distance within it fits its word: a walk node reaches its record
    // within 4 GiB (and a 32-bit process has no more).
    if (bytes >= (std::uint64_t{1} << 32) || bytes > std::numeric_limits<std::size_t>::max()) {
        dieOutOfMemory("linking the kd-tree's leaf records");
    }
    static_assert(kLargeBlockAlignment % kLeafAlignment == 0, "the block starts with a record");
    leafBlock = LargeBlock(static_cast<std::size_t>(bytes));
    // The walk is defined on the records only: a tree without them cannot be walked.
    if (!leafBlock) dieOutOfMemory("linking the kd-tree's leaf records");
    WalkLayout layout(leafBlock.get(), static_cast<std::size_t>(leafBytes));
    layout.place(root);
    // A leaf that holds a whole face is where every step through that face ends: cache it from
    // the start, on the condition every cached leaf meets.
    for (KdLeafRecord* record = layout.recordsBegin(); record != layout.recordsEnd();
         record = WalkLayout::recordAfter(record)) {
        const KdNode* leaf = record->leaf();
        Box cell;
        leaf->refs.toBox(cell);
        for (int face = 0; face < 6; ++face) {
            const KdNode* holder = leafHoldingFace(leaf, cell, face / 3, face % 3);
            const int entryFace = face < 3 ? face + 3 : face - 3;
            if (holder != nullptr && KdCursor::Step::mayRemember(*record, face, *holder->record, entryFace)) {
                record->exit[face].lastReached.store(holder->record);
            }
        }
    }
}

void KdTree::clear() {
    delete root;
    root = nullptr;
    leafBlock = LargeBlock();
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
