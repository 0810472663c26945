#include "kdtree/kd_build.h"

#include <cmath>
#include <new>

#include "core/constants.h"
#include "core/fatal.h"
#include "geometry/shape.h"
#include "kdtree/kd_node.h"

namespace vrel {

namespace {

const BuildItem* itemOf(const ListNode* node) { return static_cast<const BuildItem*>(node->value); }

void push(ListNode*& head, const void* value) {
    if (!pushFront(head, const_cast<void*>(value))) dieOutOfMemory("building the kd-tree");
}

KdNode* newNode(const CellRefs& refs) {
    auto* node = new (std::nothrow) KdNode(refs);
    if (node == nullptr) dieOutOfMemory("building the kd-tree");
    return node;
}

// Inserts in front of the first entry whose key is greater than or equal to the item's, so
// among equal keys the item inserted last stands first.
template <class Key>
void insertSorted(ListNode*& head, const BuildItem* item, Key key) {
    const float itemKey = key(item);
    ListNode** link = &head;
    while (*link != nullptr && key(itemOf(*link)) < itemKey) link = &(*link)->next;
    ListNode* rest = *link;
    push(rest, item);
    *link = rest;
}

// Score of a finished child subtree: the child itself counts as depth 1.
double childCost(const KdNode* child) {
    int leaves = 1;
    int elements = 0;
    float depth = 1.0f;
    if (child->isLeaf()) {
        elements = countList(child->objects);
    } else {
        int lowLeaves = 0, lowElements = 0, highLeaves = 0, highElements = 0;
        const float low = child->children[0]->subtreeStats(lowLeaves, lowElements, 2);
        const float high = child->children[1]->subtreeStats(highLeaves, highElements, 2);
        leaves = lowLeaves + highLeaves;
        elements = lowElements + highElements;
        depth = (low + high) * 0.5f;
    }
    return kLeafCost * leaves + kElementCost * elements + kDepthCost * static_cast<double>(depth);
}

void deleteChildren(KdNode* children[2]) {
    delete children[0];
    delete children[1];
    children[0] = children[1] = nullptr;
}

}  // namespace

void KdTree::build(const ListNode* shapes) {
    clear();
    ListNode* items = makeBuildList(shapes);
    CellRefs unbounded;
    unbounded.clear();
    root = new (std::nothrow) KdNode(unbounded);
    // With no shapes the root stays an empty leaf; without memory for it the tree stays empty.
    if (root != nullptr && items != nullptr) root->subdivide(items, kRootAxis, kDepthBudget);
    destroyBuildList(items);
    linkFaceEntries();
}

ListNode* makeBuildList(const ListNode* shapes) {
    ListNode* items = nullptr;
    for (const ListNode* node = shapes; node != nullptr; node = node->next) {
        const auto* shape = static_cast<const Shape*>(node->value);
        auto* item = new (std::nothrow) BuildItem{shape, {}};
        if (item == nullptr) dieOutOfMemory("building the kd-tree");
        shape->bounds(item->box);
        push(items, item);
    }
    return items;
}

void destroyBuildList(ListNode*& items) {
    for (ListNode* node = items; node != nullptr; node = node->next) delete itemOf(node);
    clearList(items);
}

void KdNode::subdivide(ListNode* items, int a, int budget) {
    // 1. Start as a leaf of this cell.
    children[0] = children[1] = nullptr;
    Box cellBox;
    refs.toBox(cellBox);

    // 2. Nothing overlaps the cell: an empty leaf.
    if (countList(items) == 0) return;

    // 3. No split accepted yet.
    double bestCost = kUnbounded;
    float bestSplit = 0.0f;
    int bestAxis = 0;
    KdNode* bestChildren[2] = {nullptr, nullptr};

    // 4. Try the axes a + 2, a + 1, a (mod 3): the root tries y, x, z.
    for (int j = a + 2; j >= a; --j) {
        axis = j % 3;
        // While the budget lasts, keep the first axis that yields a plane; below it, try all.
        if (bestCost != static_cast<double>(kUnbounded) && budget > 0) continue;
        if (!findSplit(axis, items, cellBox, this)) continue;

        // Build both complete candidate children, low then high, and score them.
        double trialCost = 0.0;
        for (int k = 0; k < 2; ++k) {
            CellRefs childRefs = refs;
            // The low child's max face and the high child's min face lie on this plane.
            childRefs.face[(1 - k) * 3 + axis] = this;
            Box childBox;
            childRefs.toBox(childBox);
            ListNode* childItems = filterBuildList(items, childBox);
            children[k] = newNode(childRefs);
            children[k]->subdivide(childItems, axis, budget - 1);
            trialCost += childCost(children[k]);
            clearList(childItems);
        }

        // On equal scores the earlier axis stays.
        if (trialCost < bestCost) {
            deleteChildren(bestChildren);
            bestCost = trialCost;
            bestSplit = split;
            bestAxis = axis;
            bestChildren[0] = children[0];
            bestChildren[1] = children[1];
            children[0] = children[1] = nullptr;
        } else {
            deleteChildren(children);
        }
    }

    // 5. Keep the best split, or become a leaf listing every item's shape. The kept children
    // were built while split held bestSplit, so their faces agree with the final plane.
    if (bestCost < static_cast<double>(kUnbounded)) {
        split = bestSplit;
        axis = bestAxis;
        children[0] = bestChildren[0];
        children[1] = bestChildren[1];
    } else {
        emitShapes(items, objects);
    }
}

bool findSplit(int a, const ListNode* items, const Box& cellBox, KdNode* node) {
    const float lo = cellBox.min[a];
    const float hi = cellBox.max[a];

    auto minKey = [a](const BuildItem* item) { return item->box.min[a]; };
    auto maxKey = [a](const BuildItem* item) { return item->box.max[a]; };
    ListNode* byMin = nullptr;
    ListNode* byMax = nullptr;
    for (const ListNode* node = items; node != nullptr; node = node->next) {
        insertSorted(byMin, itemOf(node), minKey);
        insertSorted(byMax, itemOf(node), maxKey);
    }

    const int n = countList(items);
    const float middle = (lo + hi) * 0.5f;
    const float cutWeight = kCutWeight / static_cast<float>(n);
    // In an unbounded cell this is tiny: the cut count decides, distance only breaks ties.
    const float distanceWeight = kCentreWeight / (hi - lo);
    float best = kFltMax;
    int open = 0;

    const ListNode* starts = byMin;
    const ListNode* ends = byMax;
    for (int event = 0; event < 2 * n; ++event) {
        // A list that has run out has key FLT_MAX.
        const float u = starts != nullptr ? minKey(itemOf(starts)) : kFltMax;
        const float t = ends != nullptr ? maxKey(itemOf(ends)) : kFltMax;
        float x;
        int cut;
        bool inside;
        // An end and a start at the same coordinate: the end first, so a plane where one item
        // ends and the next begins cuts neither.
        if (ends != nullptr && t <= u) {
            --open;
            x = t;
            cut = open;
            ends = ends->next;
            inside = x < hi;
        } else {
            x = u;
            cut = open;
            ++open;
            starts = starts->next;
            inside = x > lo;
        }
        if (!inside) continue;
        const float score = static_cast<float>(cut) * cutWeight + std::fabs(middle - x) * distanceWeight;
        // The first candidate with the lowest score wins.
        if (score < best) {
            best = score;
            node->split = x;
        }
    }

    clearList(byMin);
    clearList(byMax);
    return best < kFltMax;
}

ListNode* filterBuildList(const ListNode* items, const Box& cellBox) {
    ListNode* overlapping = nullptr;
    for (const ListNode* node = items; node != nullptr; node = node->next) {
        Box clipped;  // not used: only the answer matters here
        if (itemOf(node)->shape->overlapsCell(cellBox, clipped)) push(overlapping, itemOf(node));
    }
    return overlapping;
}

void emitShapes(const ListNode* items, ListNode*& objects) {
    for (const ListNode* node = items; node != nullptr; node = node->next) {
        push(objects, itemOf(node)->shape);
    }
}

}  // namespace vrel
