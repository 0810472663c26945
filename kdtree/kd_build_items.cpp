#include "kdtree/kd_build_items.h"

#include <new>

#include "core/fatal.h"
#include "geometry/shape.h"

namespace vrel {

namespace {

void push(ListNode*& head, const void* value) {
    if (!pushFront(head, const_cast<void*>(value))) dieOutOfMemory(kBuildingTheTree);
}

const BuildItem* itemOf(const ListNode* node) { return static_cast<const BuildItem*>(node->value); }

// May the item's shape cross the cell? A shape lies inside its bounds, so overlapsCell answers
// no whenever the bounds (the item's box) do not overlap the cell; Shape's generic test and
// Sphere's both end in exactly that comparison. Made first, it spares a virtual call and a
// sphere's eight corners for about a third of the questions a build asks.
bool overlaps(const BuildItem* item, const Box& cell) {
    if (!Shape::boundsOverlapCell(cell, item->box)) return false;
    Box clipped;  // not used: only the answer matters here
    return item->shape->overlapsCell(cell, clipped);
}

}  // namespace

ListNode* makeBuildList(const ListNode* shapes) {
    ListNode* items = nullptr;
    for (const ListNode* node = shapes; node != nullptr; node = node->next) {
        const auto* shape = static_cast<const Shape*>(node->value);
        auto* item = new (std::nothrow) BuildItem{shape, {}};
        if (item == nullptr) dieOutOfMemory(kBuildingTheTree);
        shape->bounds(item->box);
        push(items, item);
    }
    return items;
}

void destroyBuildList(ListNode*& items) {
    for (ListNode* node = items; node != nullptr; node = node->next) delete itemOf(node);
    clearList(items);
}

std::size_t keepOverlapping(const BuildItem* const* items, std::size_t count, const Box& box,
                            const BuildItem** overlapping) {
    std::size_t kept = 0;
    for (std::size_t i = count; i-- > 0;) {
        if (overlaps(items[i], box)) overlapping[kept++] = items[i];
    }
    return kept;
}

void emitShapes(const BuildItem* const* items, std::size_t count, ListNode*& objects) {
    for (std::size_t i = 0; i < count; ++i) push(objects, items[i]->shape);
}

}  // namespace vrel
