// The cost-driven construction of the kd-tree.
//
// Each node chooses its plane in two stages: a sweep along an axis scores every candidate plane
// by the shapes it cuts and its distance from the cell's middle, then complete candidate
// subtrees are built for the plane and scored by leaves, elements and expected depth; that
// score decides between axes. Complete trial subtrees make the work grow steeply with depth,
// but the same cell with the same items is met again and again (x then y and y then x reach
// the same quarter), and its subtree depends on nothing else. So the search runs over plans,
// one per distinct (cell, items in order, axis, budget), shared wherever they recur, and only
// the winning plan becomes KdNodes.

#include "kdtree/kd_build.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "core/constants.h"
#include "core/fatal.h"
#include "geometry/shape.h"
#include "kdtree/kd_node.h"

namespace vrel {

namespace {

using Items = std::vector<const BuildItem*>;

const BuildItem* itemOf(const ListNode* node) { return static_cast<const BuildItem*>(node->value); }

void push(ListNode*& head, const void* value) {
    if (!pushFront(head, const_cast<void*>(value))) dieOutOfMemory("building the kd-tree");
}

Items toItems(const ListNode* list) {
    Items items;
    for (; list != nullptr; list = list->next) items.push_back(itemOf(list));
    return items;
}

// The list whose walk meets `items` in order.
ListNode* toList(const Items& items) {
    ListNode* list = nullptr;
    for (auto it = items.rbegin(); it != items.rend(); ++it) push(list, *it);
    return list;
}

// The items' keys in the order of inserting each, in the order of `items`, in front of the
// first key greater than or equal to its own: ascending, and with keys that do not compare
// (NaN) or compare equal without being the same (-0 and 0) just where that insertion puts them.
template <class Key>
void sortForSweep(const Items& items, Key key, std::vector<float>& keys) {
    keys.resize(items.size());
    std::size_t count = 0;
    for (const BuildItem* item : items) {
        const float itemKey = key(item);
        std::size_t at = 0;
        while (at < count && keys[at] < itemKey) ++at;
        for (std::size_t i = count; i > at; --i) keys[i] = keys[i - 1];
        keys[at] = itemKey;
        ++count;
    }
}

// The sweep along axis a over the items' boxes. Returns whether a plane was found and writes
// the best one into `split`.
bool sweep(int a, const Items& items, const Box& cellBox, float& split) {
    const float lo = cellBox.min[a];
    const float hi = cellBox.max[a];

    // Only the keys take part in the sweep: which item a key belongs to does not matter.
    thread_local std::vector<float> minKeys, maxKeys;
    sortForSweep(items, [a](const BuildItem* item) { return item->box.min[a]; }, minKeys);
    sortForSweep(items, [a](const BuildItem* item) { return item->box.max[a]; }, maxKeys);

    const int n = static_cast<int>(items.size());
    const float middle = (lo + hi) * 0.5f;
    const float cutWeight = kCutWeight / static_cast<float>(n);
    // In an unbounded cell this is tiny: the cut count decides, distance only breaks ties.
    const float distanceWeight = kCentreWeight / (hi - lo);
    float best = kFltMax;
    int open = 0;

    std::size_t starts = 0;
    std::size_t ends = 0;
    for (int event = 0; event < 2 * n; ++event) {
        // A list that has run out has key FLT_MAX.
        const float u = starts < minKeys.size() ? minKeys[starts] : kFltMax;
        const float t = ends < maxKeys.size() ? maxKeys[ends] : kFltMax;
        float x;
        int cut;
        bool inside;
        // An end and a start at the same coordinate: the end first, so a plane where one item
        // ends and the next begins cuts neither.
        if (ends < maxKeys.size() && t <= u) {
            --open;
            x = t;
            cut = open;
            ++ends;
            inside = x < hi;
        } else {
            x = u;
            cut = open;
            ++open;
            ++starts;
            inside = x > lo;
        }
        if (!inside) continue;
        const float score =
            static_cast<float>(cut) * cutWeight + std::fabs(middle - x) * distanceWeight;
        // The first candidate with the lowest score wins.
        if (score < best) {
            best = score;
            split = x;
        }
    }
    return best < kFltMax;
}

// The items whose shape overlaps the box, in reverse order.
void filter(const Items& items, const Box& box, Items& overlapping) {
    overlapping.clear();
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
        Box clipped;  // not used: only the answer matters here
        if ((*it)->shape->overlapsCell(box, clipped)) overlapping.push_back(*it);
    }
}

// What subdividing a cell produces: a leaf with its shapes, or a plane with two child plans.
struct Plan;
// A plan is shared by every trial that meets its cell; it lives while the cache or a plan that
// chose it still refers to it.
using PlanRef = std::shared_ptr<const Plan>;

struct Plan {
    int axis = 0;
    float split = 0.0f;
    PlanRef children[2];
    const Items* leafItems = nullptr;  // a leaf lists their shapes in reverse order
    int leaves = 1;
    int elements = 0;
    // Expected leaf depth with this node at depth d, cached by d (negative: not known yet).
    mutable std::vector<float> depthByLevel;

    bool isLeaf() const { return children[0] == nullptr; }

    // The float recursion of KdNode::subtreeStats, memoised: rounding makes the result depend on
    // d itself, not only on the shape of the subtree.
    float expectedDepth(int d) const {
        if (isLeaf()) return static_cast<float>(d);
        if (static_cast<std::size_t>(d) >= depthByLevel.size()) {
            depthByLevel.resize(std::max<std::size_t>(static_cast<std::size_t>(d) + 1, 16), -1.0f);
        }
        float& cached = depthByLevel[d];
        if (cached < 0.0f) {
            cached = (children[0]->expectedDepth(d + 1) + children[1]->expectedDepth(d + 1)) * 0.5f;
        }
        return cached;
    }

    // The trial score of a child with this plan; the child itself counts as depth 1.
    double cost() const {
        return kLeafCost * leaves + kElementCost * elements +
               kDepthCost * static_cast<double>(expectedDepth(1));
    }
};

// Everything a subtree depends on: the cell, the items in order, the axis it was reached
// by, and the budget (all budgets at or below zero behave alike).
struct PlanKey {
    std::uint32_t box[6];
    int axis;
    int budget;
    const BuildItem* const* items;
    std::size_t count;

    PlanKey(const Box& cell, const Items& cellItems, int a, int b)
        : axis(a), budget(b > 0 ? b : 0), items(cellItems.data()), count(cellItems.size()) {
        std::memcpy(box, &cell, sizeof box);
    }

    std::uint64_t hash() const {
        std::uint64_t h = 1469598103934665603ull;
        auto mix = [&h](std::uint64_t v) { h = (h ^ v) * 1099511628211ull; };
        for (std::uint32_t word : box) mix(word);
        mix(static_cast<std::uint64_t>(axis) << 32 | static_cast<std::uint32_t>(budget));
        for (std::size_t i = 0; i < count; ++i) mix(reinterpret_cast<std::uintptr_t>(items[i]));
        // The table indexes by the low bits: spread the high ones into them.
        h ^= h >> 33;
        h *= 0xff51afd7ed558ccdull;
        h ^= h >> 33;
        return h;
    }

    bool operator==(const PlanKey& other) const {
        return axis == other.axis && budget == other.budget && count == other.count &&
               std::memcmp(box, other.box, sizeof box) == 0 &&
               std::equal(items, items + count, other.items);
    }
};

// A plan together with the key it answers; the key's items point into `items`.
struct KeyedPlan {
    KeyedPlan(const Box& cell, Items cellItems, int axis, int budget, std::uint64_t hash)
        : items(std::move(cellItems)), key(cell, items, axis, budget), hash(hash) {}
    Items items;
    PlanKey key;
    std::uint64_t hash;
    Plan plan;
};

// Open addressing with linear probing; lookups allocate nothing, and a slot keeps its key's
// hash so that a probe reads the entry itself only on a likely match.
class PlanTable {
public:
    PlanTable() : slots(1024) {}

    std::shared_ptr<KeyedPlan> find(const PlanKey& key, std::uint64_t hash) const {
        for (std::size_t i = hash & (slots.size() - 1);; i = (i + 1) & (slots.size() - 1)) {
            const Slot& slot = slots[i];
            if (slot.entry == nullptr) return nullptr;
            if (slot.hash == hash && slot.entry->key == key) return slot.entry;
        }
    }

    std::size_t size() const { return count; }

    void insert(std::shared_ptr<KeyedPlan> entry) {
        if (2 * (count + 1) > slots.size()) grow();
        place(std::move(entry));
        ++count;
    }

private:
    struct Slot {
        std::uint64_t hash = 0;
        std::shared_ptr<KeyedPlan> entry;
    };

    void place(std::shared_ptr<KeyedPlan> entry) {
        std::size_t i = entry->hash & (slots.size() - 1);
        while (slots[i].entry != nullptr) i = (i + 1) & (slots.size() - 1);
        slots[i].hash = entry->hash;
        slots[i].entry = std::move(entry);
    }

    void grow() {
        std::vector<Slot> old(slots.size() * 2);
        old.swap(slots);
        for (Slot& slot : old) {
            if (slot.entry != nullptr) place(std::move(slot.entry));
        }
    }

    std::vector<Slot> slots;
    std::size_t count = 0;
};

// The plans met so far, in two generations so that memory stays bounded for scenes with very
// many distinct cells: when the newer fills up, the older is dropped and the newer becomes the
// older. A plan found only in the older is brought back into the newer. Plans still chosen by
// a plan in use live on through their references.
class PlanCache {
public:
    static constexpr std::size_t kPlansPerGeneration = std::size_t{1} << 19;

    std::shared_ptr<KeyedPlan> find(const PlanKey& key, std::uint64_t hash) {
        if (auto known = newer->find(key, hash)) return known;
        auto old = older->find(key, hash);
        if (old != nullptr) insert(old);
        return old;
    }

    void insert(std::shared_ptr<KeyedPlan> entry) {
        if (newer->size() == kPlansPerGeneration) {
            std::swap(newer, older);
            *newer = PlanTable();
        }
        newer->insert(std::move(entry));
    }

private:
    std::unique_ptr<PlanTable> newer = std::make_unique<PlanTable>();
    std::unique_ptr<PlanTable> older = std::make_unique<PlanTable>();
};

class Planner {
public:
    // The plan for a cell; worked out once per distinct key while the cache holds it.
    PlanRef plan(const Box& box, const Items& items, int axis, int budget) {
        const PlanKey key(box, items, axis, budget);
        const std::uint64_t hash = key.hash();
        std::shared_ptr<KeyedPlan> entry = cache.find(key, hash);
        if (entry == nullptr) {
            entry = std::make_shared<KeyedPlan>(box, items, axis, budget, hash);
            subdivide(box, entry->items, axis, budget, entry->plan);
            cache.insert(entry);
        }
        // The plan keeps its whole entry (key and items) alive.
        return PlanRef(entry, &entry->plan);
    }

private:
    void subdivide(const Box& cellBox, const Items& items, int a, int budget, Plan& result) {
        // Nothing overlaps the cell: an empty leaf.
        if (items.empty()) return;

        double bestCost = kUnbounded;
        Items childItems;
        childItems.reserve(items.size());
        // Try the axes a + 2, a + 1, a (mod 3): the root tries y, x, z.
        for (int j = a + 2; j >= a; --j) {
            const int axis = j % 3;
            // While the budget lasts, keep the first axis that yields a plane; below it, try all.
            if (bestCost != static_cast<double>(kUnbounded) && budget > 0) continue;
            float split;
            if (!sweep(axis, items, cellBox, split)) continue;

            // Both complete candidate children, low then high.
            PlanRef children[2];
            double trialCost = 0.0;
            for (int k = 0; k < 2; ++k) {
                Box childBox = cellBox;
                (k == 0 ? childBox.max : childBox.min)[axis] = split;
                filter(items, childBox, childItems);
                children[k] = plan(childBox, childItems, axis, budget - 1);
                trialCost += children[k]->cost();
            }
            // On equal scores the earlier axis stays.
            if (trialCost < bestCost) {
                bestCost = trialCost;
                result.axis = axis;
                result.split = split;
                result.children[0] = children[0];
                result.children[1] = children[1];
            }
        }

        if (result.isLeaf()) {
            // A leaf keeps the axis of the last trial and the split it started with.
            result.axis = a % 3;
            result.leafItems = &items;
            result.elements = static_cast<int>(items.size());
        } else {
            result.leaves = result.children[0]->leaves + result.children[1]->leaves;
            result.elements = result.children[0]->elements + result.children[1]->elements;
        }
    }

    PlanCache cache;
};

KdNode* newNode(const CellRefs& refs) {
    auto* node = new (std::nothrow) KdNode(refs);
    if (node == nullptr) dieOutOfMemory("building the kd-tree");
    return node;
}

// Turns a plan into this node and its subtree. A child's refs are its parent's with the face
// on the parent's plane pointing at the parent: the low child's max face, the high child's min.
void realise(KdNode* node, const Plan& plan) {
    node->split = plan.split;
    node->axis = plan.axis;
    if (plan.isLeaf()) {
        if (plan.leafItems == nullptr) return;  // an empty leaf
        for (const BuildItem* item : *plan.leafItems) push(node->objects, item->shape);
        return;
    }
    for (int k = 0; k < 2; ++k) {
        CellRefs childRefs = node->refs;
        childRefs.face[(1 - k) * 3 + node->axis] = node;
        node->children[k] = newNode(childRefs);
        realise(node->children[k], *plan.children[k]);
    }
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
    linkLeafExits();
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
    children[0] = children[1] = nullptr;
    if (items == nullptr) return;
    Box cellBox;
    refs.toBox(cellBox);
    Planner planner;
    const PlanRef plan = planner.plan(cellBox, toItems(items), a, budget);
    realise(this, *plan);
}

bool findSplit(int a, const ListNode* items, const Box& cellBox, KdNode* node) {
    return sweep(a, toItems(items), cellBox, node->split);
}

ListNode* filterBuildList(const ListNode* items, const Box& cellBox) {
    Items overlapping;
    filter(toItems(items), cellBox, overlapping);
    return toList(overlapping);
}

void emitShapes(const ListNode* items, ListNode*& objects) {
    for (const ListNode* node = items; node != nullptr; node = node->next) {
        push(objects, itemOf(node)->shape);
    }
}

}  // namespace vrel
