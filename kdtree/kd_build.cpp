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
#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "core/constants.h"
#include "core/fatal.h"
#include "geometry/shape.h"
#include "kdtree/kd_node.h"

namespace vrel {

namespace {

using Items = std::vector<const BuildItem*>;

[[noreturn]] void outOfMemory() { dieOutOfMemory("building the kd-tree"); }

template <class T>
T* newArray(std::size_t count) {
    T* array = new (std::nothrow) T[count];
    if (array == nullptr) outOfMemory();
    return array;
}

const BuildItem* itemOf(const ListNode* node) { return static_cast<const BuildItem*>(node->value); }

void push(ListNode*& head, const void* value) {
    if (!pushFront(head, const_cast<void*>(value))) outOfMemory();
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
void sortForSweep(const BuildItem* const* items, std::size_t count, Key key, float* keys) {
    std::size_t placed = 0;
    // Until a NaN arrives the keys placed are ascending, so the ones less than the new key form
    // a prefix, and the first key not less than it is found as well from the back, shifting on
    // the way.
    for (; placed < count; ++placed) {
        const float itemKey = key(items[placed]);
        if (std::isnan(itemKey)) break;
        std::size_t at = placed;
        for (; at > 0 && !(keys[at - 1] < itemKey); --at) keys[at] = keys[at - 1];
        keys[at] = itemKey;
    }
    // From the first NaN on the keys placed need not be in order: search from the front.
    for (; placed < count; ++placed) {
        const float itemKey = key(items[placed]);
        std::size_t at = 0;
        while (at < placed && keys[at] < itemKey) ++at;
        for (std::size_t i = placed; i > at; --i) keys[i] = keys[i - 1];
        keys[at] = itemKey;
    }
}

// The sweep along axis a over the boxes of `count` items, with room for `count` keys in each of
// minKeys and maxKeys. Returns whether a plane was found and writes the best one into `split`.
bool sweep(int a, const BuildItem* const* items, std::size_t count, const Box& cellBox, float* minKeys,
           float* maxKeys, float& split) {
    const float lo = cellBox.min[a];
    const float hi = cellBox.max[a];

    // Only the keys take part in the sweep: which item a key belongs to does not matter.
    sortForSweep(items, count, [a](const BuildItem* item) { return item->box.min[a]; }, minKeys);
    sortForSweep(items, count, [a](const BuildItem* item) { return item->box.max[a]; }, maxKeys);

    const int n = static_cast<int>(count);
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
        const float u = starts < count ? minKeys[starts] : kFltMax;
        const float t = ends < count ? maxKeys[ends] : kFltMax;
        float x;
        int cut;
        bool inside;
        // An end and a start at the same coordinate: the end first, so a plane where one item
        // ends and the next begins cuts neither.
        if (ends < count && t <= u) {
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

// May the item's shape cross the cell? A shape lies inside its bounds, so overlapsCell answers
// no whenever the bounds (the item's box) do not strictly overlap the cell; Shape's generic test
// and Sphere's both end in exactly that comparison. Made first, it spares a virtual call and a
// sphere's eight corners for about a third of the questions a build asks.
bool overlaps(const BuildItem* item, const Box& cell) {
    for (int a = 0; a < 3; ++a) {
        if (!(cell.min[a] < item->box.max[a] && cell.max[a] > item->box.min[a])) return false;
    }
    Box clipped;  // not used: only the answer matters here
    return item->shape->overlapsCell(cell, clipped);
}

// Writes the items whose shape overlaps the box, in reverse order, and returns how many.
std::size_t filter(const BuildItem* const* items, std::size_t count, const Box& box,
                   const BuildItem** overlapping) {
    std::size_t kept = 0;
    for (std::size_t i = count; i-- > 0;) {
        if (overlaps(items[i], box)) overlapping[kept++] = items[i];
    }
    return kept;
}

// Everything a subtree depends on: the cell, the items in order, the axis it was reached
// by, and the budget (all budgets at or below zero behave alike).
struct PlanKey {
    std::uint32_t box[6];
    int axis;
    int budget;
    const BuildItem* const* items;
    std::size_t count;
    std::uint64_t hash;

    PlanKey(const Box& cell, const BuildItem* const* cellItems, std::size_t n, int a, int b)
        : axis(a), budget(b > 0 ? b : 0), items(cellItems), count(n) {
        static_assert(sizeof box == sizeof(Box), "a cell is six floats");
        std::memcpy(box, &cell, sizeof box);
        std::uint64_t h = 1469598103934665603ull;
        auto mix = [&h](std::uint64_t v) { h = (h ^ v) * 1099511628211ull; };
        for (std::uint32_t word : box) mix(word);
        mix(static_cast<std::uint64_t>(axis) << 32 | static_cast<std::uint32_t>(budget));
        for (std::size_t i = 0; i < count; ++i) mix(reinterpret_cast<std::uintptr_t>(items[i]));
        // The table indexes by the low bits: spread the high ones into them.
        h ^= h >> 33;
        h *= 0xff51afd7ed558ccdull;
        h ^= h >> 33;
        hash = h;
    }
};

// What subdividing a cell produces: a leaf with its shapes, or a plane with two child plans,
// together with the key it answers. A plan is shared by every trial that meets its cell and
// counts the references to it: the cache's generations, the plans that chose it and the trials
// in progress. Plans come from the planner's pool, fixed in size; a cell with few items keeps
// them inside its plan.
struct Plan {
    static constexpr std::size_t kInlineItems = 4;
    static constexpr std::size_t kInlineLevels = 8;

    // The key.
    std::uint32_t box[6];
    int reachedBy;
    int budget;
    std::size_t count;
    const BuildItem** items;  // the cell's items; a leaf lists their shapes in reverse order

    // The answer.
    int axis;
    float split;
    Plan* children[2];
    int leaves;
    int elements;

    // Expected leaf depth with this node at depth d, cached by d (negative: not known yet):
    // depths below kInlineLevels in `shallow`, deeper ones from kInlineLevels on in `deep`.
    float shallow[kInlineLevels];
    float* deep;
    std::size_t deepCount;

    std::uint32_t refs;
    Plan* next;  // while free, or while waiting to be released
    const BuildItem* inlineItems[kInlineItems];

    bool isLeaf() const { return children[0] == nullptr; }

    bool answers(const PlanKey& key) const {
        if (reachedBy != key.axis || budget != key.budget || count != key.count) return false;
        // Plain loops: the keys are short, and std::equal would call memcmp for each.
        for (int i = 0; i < 6; ++i) {
            if (box[i] != key.box[i]) return false;
        }
        for (std::size_t i = 0; i < count; ++i) {
            if (items[i] != key.items[i]) return false;
        }
        return true;
    }

    // The float recursion of KdNode::subtreeStats, memoised: rounding makes the result depend on
    // d itself, not only on the shape of the subtree.
    float expectedDepth(int d) {
        if (isLeaf()) return static_cast<float>(d);
        float& cached = depthAt(static_cast<std::size_t>(d));
        if (cached < 0.0f) {
            cached = (children[0]->expectedDepth(d + 1) + children[1]->expectedDepth(d + 1)) * 0.5f;
        }
        return cached;
    }

    // The trial score of a child with this plan; the child itself counts as depth 1.
    double cost() {
        return kLeafCost * leaves + kElementCost * elements +
               kDepthCost * static_cast<double>(expectedDepth(1));
    }

private:
    float& depthAt(std::size_t d) {
        if (d < kInlineLevels) return shallow[d];
        const std::size_t i = d - kInlineLevels;
        if (i >= deepCount) {
            const std::size_t grown = std::max({i + 1, 2 * deepCount, std::size_t{16}});
            float* levels = newArray<float>(grown);
            std::copy(deep, deep + deepCount, levels);
            std::fill(levels + deepCount, levels + grown, -1.0f);
            delete[] deep;
            deep = levels;
            deepCount = grown;
        }
        return deep[i];
    }
};

// Fixed-size plans in chunks that live as long as the build; a released plan goes on a free
// list, so the memory held is that of the most plans alive at once.
class PlanPool {
public:
    PlanPool() = default;
    PlanPool(const PlanPool&) = delete;
    PlanPool& operator=(const PlanPool&) = delete;

    ~PlanPool() {
        // Free plans have given back their arrays already; live ones give them back here.
        std::size_t taken = used;
        while (chunks != nullptr) {
            for (std::size_t i = 0; i < taken; ++i) freeArrays(chunks->plans[i]);
            Chunk* older = chunks->next;
            delete chunks;
            chunks = older;
            taken = kPlansPerChunk;
        }
    }

    // A plan for the key with the items copied, a leaf until subdivided, and one reference.
    Plan* take(const PlanKey& key) {
        Plan* plan = freeList;
        if (plan != nullptr) {
            freeList = plan->next;
        } else {
            if (used == kPlansPerChunk) {
                auto* chunk = new (std::nothrow) Chunk;
                if (chunk == nullptr) outOfMemory();
                chunk->next = chunks;
                chunks = chunk;
                used = 0;
            }
            plan = &chunks->plans[used++];
        }
        ++live;
        std::memcpy(plan->box, key.box, sizeof plan->box);
        plan->reachedBy = key.axis;
        plan->budget = key.budget;
        plan->count = key.count;
        plan->items = key.count <= Plan::kInlineItems ? plan->inlineItems : newArray<const BuildItem*>(key.count);
        std::copy(key.items, key.items + key.count, plan->items);
        plan->axis = 0;
        plan->split = 0.0f;
        plan->children[0] = plan->children[1] = nullptr;
        plan->leaves = 1;
        plan->elements = 0;
        std::fill(plan->shallow, plan->shallow + Plan::kInlineLevels, -1.0f);
        plan->deep = nullptr;
        plan->deepCount = 0;
        plan->refs = 1;
        plan->next = nullptr;
        return plan;
    }

    // Takes one reference away; a plan left without any is freed, and so, in turn, may be
    // the plans it chose. Iterative, so that a long chain of plans does not run down the stack.
    void release(Plan* plan) {
        Plan* unreferenced = nullptr;
        auto drop = [&unreferenced](Plan* p) {
            if (--p->refs == 0) {
                p->next = unreferenced;
                unreferenced = p;
            }
        };
        drop(plan);
        while (unreferenced != nullptr) {
            Plan* p = unreferenced;
            unreferenced = p->next;
            for (Plan* child : p->children) {
                if (child != nullptr) drop(child);
            }
            freeArrays(*p);
            p->next = freeList;
            freeList = p;
            --live;
        }
    }

    // Plans taken and not yet freed.
    std::size_t inUse() const { return live; }

private:
    static constexpr std::size_t kPlansPerChunk = 256;

    struct Chunk {
        Chunk* next;
        Plan plans[kPlansPerChunk];
    };

    static void freeArrays(Plan& plan) {
        if (plan.items != plan.inlineItems) delete[] plan.items;
        plan.items = plan.inlineItems;
        delete[] plan.deep;
        plan.deep = nullptr;
    }

    Chunk* chunks = nullptr;
    std::size_t used = kPlansPerChunk;  // plans handed out from the newest chunk
    Plan* freeList = nullptr;
    std::size_t live = 0;
};

// Open addressing with linear probing; a slot keeps its plan's hash so that a probe reads the
// plan itself only on a likely match. Each plan in the table holds a reference for it.
class PlanTable {
public:
    PlanTable() { reset(); }
    PlanTable(const PlanTable&) = delete;
    PlanTable& operator=(const PlanTable&) = delete;
    ~PlanTable() { delete[] slots; }

    Plan* find(const PlanKey& key) const {
        for (std::size_t i = key.hash & mask;; i = (i + 1) & mask) {
            const Slot& slot = slots[i];
            if (slot.plan == nullptr) return nullptr;
            if (slot.hash == key.hash && slot.plan->answers(key)) return slot.plan;
        }
    }

    std::size_t size() const { return count; }

    // The plan's reference for the table is the caller's to count.
    void insert(Plan* plan, std::uint64_t hash) {
        if (2 * (count + 1) > mask + 1) grow();
        place(Slot{hash, plan});
        ++count;
    }

    // Releases every plan and starts again at the initial size.
    void clear(PlanPool& pool) {
        for (std::size_t i = 0; i <= mask; ++i) {
            if (slots[i].plan != nullptr) pool.release(slots[i].plan);
        }
        delete[] slots;
        reset();
    }

private:
    static constexpr std::size_t kInitialSlots = 1024;

    struct Slot {
        std::uint64_t hash;
        Plan* plan;
    };

    void reset() {
        slots = newArray<Slot>(kInitialSlots);
        std::fill(slots, slots + kInitialSlots, Slot{0, nullptr});
        mask = kInitialSlots - 1;
        count = 0;
    }

    void place(const Slot& slot) {
        std::size_t i = slot.hash & mask;
        while (slots[i].plan != nullptr) i = (i + 1) & mask;
        slots[i] = slot;
    }

    void grow() {
        Slot* old = slots;
        const std::size_t oldSize = mask + 1;
        slots = newArray<Slot>(2 * oldSize);
        std::fill(slots, slots + 2 * oldSize, Slot{0, nullptr});
        mask = 2 * oldSize - 1;
        for (std::size_t i = 0; i < oldSize; ++i) {
            if (old[i].plan != nullptr) place(old[i]);
        }
        delete[] old;
    }

    Slot* slots = nullptr;
    std::size_t mask = 0;
    std::size_t count = 0;
};

// The plans met so far are kept in two generations so that memory stays bounded for scenes
// with very many distinct cells: when the newer fills up, the older is dropped and the newer
// becomes the older. A plan found only in the older is brought back into the newer. Plans
// still chosen by a plan in use live on through their references.
class Planner {
public:
    // Scratch for cells of up to `itemCount` items.
    Planner(std::size_t itemCount, std::size_t plansPerGeneration)
        : plansPerGeneration(plansPerGeneration),
          empty(pool.take(PlanKey(Box{}, nullptr, 0, 0, 0))),
          childItems(newArray<const BuildItem*>(itemCount)),
          minKeys(newArray<float>(itemCount)),
          maxKeys(newArray<float>(itemCount)) {}

#ifndef NDEBUG
    ~Planner() {
        // Once the cache and the planner let go, no reference may be left: a count that never
        // returns to zero keeps a plan alive past every generation.
        for (PlanTable& table : generations) table.clear(pool);
        pool.release(empty);
        assert(pool.inUse() == 0 && "a plan outlives every reference to it");
    }
#endif

    // The plan for a cell, with a reference for the caller; worked out once per distinct key
    // while the cache holds it. `items` may be the planner's scratch: the plan keeps a copy.
    Plan* plan(const Box& box, const BuildItem* const* items, std::size_t count, int axis, int budget) {
        if (count == 0) {
            ++empty->refs;
            return empty;
        }
        const PlanKey key(box, items, count, axis, budget);
        if (Plan* known = find(key)) return known;
        Plan* plan = pool.take(key);
        subdivide(box, *plan, axis, budget);
        remember(plan, key.hash);
        return plan;
    }

    void release(Plan* plan) { pool.release(plan); }

private:
    Plan* find(const PlanKey& key) {
        if (Plan* known = newer->find(key)) {
            ++known->refs;
            return known;
        }
        Plan* old = older->find(key);
        if (old != nullptr) {
            // The caller's reference keeps it alive should the older generation go now.
            ++old->refs;
            remember(old, key.hash);
        }
        return old;
    }

    void remember(Plan* plan, std::uint64_t hash) {
        if (newer->size() >= plansPerGeneration) {
            std::swap(newer, older);
            newer->clear(pool);
        }
        ++plan->refs;
        newer->insert(plan, hash);
    }

    void subdivide(const Box& cellBox, Plan& result, int a, int budget) {
        double bestCost = kUnbounded;
        // Try the axes a + 2, a + 1, a (mod 3): the root tries y, x, z.
        for (int j = a + 2; j >= a; --j) {
            const int axis = j % 3;
            // While the budget lasts, keep the first axis that yields a plane; below it, try all.
            if (bestCost != static_cast<double>(kUnbounded) && budget > 0) continue;
            float split;
            if (!sweep(axis, result.items, result.count, cellBox, minKeys.get(), maxKeys.get(), split)) continue;

            // Both complete candidate children, low then high. The scratch holds a child's items
            // only until its plan has them.
            Plan* children[2];
            double trialCost = 0.0;
            for (int k = 0; k < 2; ++k) {
                Box childBox = cellBox;
                (k == 0 ? childBox.max : childBox.min)[axis] = split;
                const std::size_t count = filter(result.items, result.count, childBox, childItems.get());
                children[k] = plan(childBox, childItems.get(), count, axis, budget - 1);
                trialCost += children[k]->cost();
            }
            // On equal scores the earlier axis stays.
            if (trialCost < bestCost) {
                bestCost = trialCost;
                result.axis = axis;
                result.split = split;
                std::swap(result.children, children);
            }
            for (Plan* child : children) {
                if (child != nullptr) pool.release(child);
            }
        }

        if (result.isLeaf()) {
            // A leaf keeps the axis of the last trial and the split it started with.
            result.axis = a % 3;
            result.elements = static_cast<int>(result.count);
        } else {
            result.leaves = result.children[0]->leaves + result.children[1]->leaves;
            result.elements = result.children[0]->elements + result.children[1]->elements;
        }
    }

    // Declared first, destroyed last: it frees every plan at once, whoever still refers to it.
    PlanPool pool;
    const std::size_t plansPerGeneration;
    PlanTable generations[2];
    PlanTable* newer = &generations[0];
    PlanTable* older = &generations[1];
    // Every cell without items has the same plan, an empty leaf, whatever its box, axis and
    // budget: one plan, outside the cache, serves them all. The planner's own reference keeps it.
    Plan* empty;
    std::unique_ptr<const BuildItem*[]> childItems;
    std::unique_ptr<float[]> minKeys;
    std::unique_ptr<float[]> maxKeys;
};

KdNode* newNode(const CellRefs& refs) {
    auto* node = new (std::nothrow) KdNode(refs);
    if (node == nullptr) outOfMemory();
    return node;
}

// Turns a plan into this node and its subtree. A child's refs are its parent's with the face
// on the parent's plane pointing at the parent: the low child's max face, the high child's min.
void realise(KdNode* node, const Plan& plan) {
    node->split = plan.split;
    node->axis = plan.axis;
    if (plan.isLeaf()) {
        for (std::size_t i = 0; i < plan.count; ++i) push(node->objects, plan.items[i]->shape);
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
    linkLeafRecords();
}

ListNode* makeBuildList(const ListNode* shapes) {
    ListNode* items = nullptr;
    for (const ListNode* node = shapes; node != nullptr; node = node->next) {
        const auto* shape = static_cast<const Shape*>(node->value);
        auto* item = new (std::nothrow) BuildItem{shape, {}};
        if (item == nullptr) outOfMemory();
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
    subdivideKeepingPlans(*this, items, a, budget, kPlansPerGeneration);
}

void subdivideKeepingPlans(KdNode& node, ListNode* items, int a, int budget, std::size_t plansPerGeneration) {
    node.children[0] = node.children[1] = nullptr;
    if (items == nullptr) return;
    Box cellBox;
    node.refs.toBox(cellBox);
    const Items cellItems = toItems(items);
    Planner planner(cellItems.size(), plansPerGeneration);
    Plan* plan = planner.plan(cellBox, cellItems.data(), cellItems.size(), a, budget);
    realise(&node, *plan);
    planner.release(plan);
}

bool findSplit(int a, const ListNode* items, const Box& cellBox, KdNode* node) {
    const Items cellItems = toItems(items);
    std::vector<float> minKeys(cellItems.size()), maxKeys(cellItems.size());
    return sweep(a, cellItems.data(), cellItems.size(), cellBox, minKeys.data(), maxKeys.data(), node->split);
}

ListNode* filterBuildList(const ListNode* items, const Box& cellBox) {
    const Items cellItems = toItems(items);
    Items overlapping(cellItems.size());
    overlapping.resize(filter(cellItems.data(), cellItems.size(), cellBox, overlapping.data()));
    return toList(overlapping);
}

void emitShapes(const ListNode* items, ListNode*& objects) {
    for (const ListNode* node = items; node != nullptr; node = node->next) {
        push(objects, itemOf(node)->shape);
    }
}

}  // namespace vrel
