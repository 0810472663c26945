/*
 * Runs the array-based sweep, filter and shape emission on linked lists: each call first copies
 * the list's item pointers, in list order, into a temporary array.
 */
#include "kdtree/kd_build_detail.h"

#include <vector>

#include "core/fatal.h"
#include "kdtree/kd_build_items.h"
#include "kdtree/kd_sweep.h"

namespace vrel::detail {

namespace {

std::vector<const BuildItem*> arrayOf(const ListNode* items) {
    std::vector<const BuildItem*> array;
    for (; items != nullptr; items = items->next) array.push_back(static_cast<const BuildItem*>(items->value));
    return array;
}

}  // namespace

std::optional<float> findSplit(int axis, const ListNode* items, const Box& cellBox) {
    const std::vector<const BuildItem*> array = arrayOf(items);
    std::vector<float> minKeys(array.size()), maxKeys(array.size());
    return sweepForSplit(axis, array.data(), array.size(), cellBox, minKeys.data(), maxKeys.data());
}

// The new nodes point at the same BuildItems as `items`, so release the result with clearList;
// destroyBuildList would delete items the source list still uses.
ListNode* filterBuildList(const ListNode* items, const Box& cellBox) {
    const std::vector<const BuildItem*> array = arrayOf(items);
    std::vector<const BuildItem*> overlapping(array.size());
    overlapping.resize(keepOverlapping(array.data(), array.size(), cellBox, overlapping.data()));
    // The list whose walk meets the kept items in order.
    ListNode* list = nullptr;
    // Pushing to the front reverses, so the array is read backwards: with A, B, C all kept, the
    // array and the list both run C, B, A.
    for (auto it = overlapping.rbegin(); it != overlapping.rend(); ++it) {
        if (!pushFront(list, const_cast<BuildItem*>(*it))) dieOutOfMemory(kBuildingTheTree);
    }
    return list;
}

void emitShapes(const ListNode* items, ListNode*& objects) {
    const std::vector<const BuildItem*> array = arrayOf(items);
    vrel::emitShapes(array.data(), array.size(), objects);
}

}  // namespace vrel::detail
