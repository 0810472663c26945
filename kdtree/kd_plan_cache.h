#pragma once

// The build's memory of subtrees already worked out. A cell's subtree depends on nothing but
// its box, its items in order, the axis it was reached by and its depth budget, and the search
// meets the same cell again and again (x then y and y then x reach the same quarter). So each
// distinct key is planned once: a Plan records what subdividing the cell gives, and every
// trial that meets the key shares it. Plans live in a fixed-size pool and are found through
// two generations of hash tables, so that memory stays bounded however many distinct cells a
// scene has. Internal to the build (kd_build.cpp).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/fatal.h"
#include "core/vec3.h"
#include "kdtree/kd_build_items.h"
#include "kdtree/kd_node.h"

namespace vrel {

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

// What subdividing a cell produces: a leaf with its items, or a plane with two child plans,
// together with the key it answers. A plan is shared by every trial that meets its cell and
// counts the references to it: the cache's generations, the plans that chose it and the trials
// in progress. A cell with few items keeps them inside its plan.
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

    // expectedLeafDepth of the plan's subtree with this node at depth d, memoised.
    float expectedDepth(int d) {
        const auto ofChild = [](Plan& child, int childDepth) { return child.expectedDepth(childDepth); };
        if (isLeaf()) return expectedLeafDepth(*this, d, ofChild);
        float& cached = depthAt(static_cast<std::size_t>(d));
        if (cached < 0.0f) cached = expectedLeafDepth(*this, d, ofChild);
        return cached;
    }

private:
    float& depthAt(std::size_t d) {
        if (d < kInlineLevels) return shallow[d];
        const std::size_t i = d - kInlineLevels;
        if (i >= deepCount) {
            const std::size_t grown = std::max({i + 1, 2 * deepCount, std::size_t{16}});
            float* levels = newArrayOrDie<float>(grown, kBuildingTheTree);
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
    ~PlanPool();

    // A plan for the key with the items copied, a leaf until subdivided, and one reference.
    Plan* take(const PlanKey& key);

    // Takes one reference away; a plan left without any is freed, and so, in turn, may be
    // the plans it chose.
    void release(Plan* plan);

    // Plans taken and not yet freed.
    std::size_t inUse() const { return live; }

private:
    static constexpr std::size_t kPlansPerChunk = 256;

    struct Chunk {
        Chunk* next;
        Plan plans[kPlansPerChunk];
    };

    static void freeArrays(Plan& plan);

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
    void clear(PlanPool& pool);

private:
    static constexpr std::size_t kInitialSlots = 1024;

    struct Slot {
        std::uint64_t hash;
        Plan* plan;
    };

    void reset();
    void place(const Slot& slot) {
        std::size_t i = slot.hash & mask;
        while (slots[i].plan != nullptr) i = (i + 1) & mask;
        slots[i] = slot;
    }
    void grow();

    Slot* slots = nullptr;
    std::size_t mask = 0;
    std::size_t count = 0;
};

// The plans met so far, kept in two generations: when the newer fills up, the older is
// dropped and the newer becomes the older. A plan found only in the older is brought back
// into the newer. Plans still chosen by a plan in use live on through their references.
class PlanCache {
public:
    explicit PlanCache(std::size_t plansPerGeneration);
    PlanCache(const PlanCache&) = delete;
    PlanCache& operator=(const PlanCache&) = delete;
    ~PlanCache();

    // The plan that answers the key, with a reference for the caller, or null.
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

    // A new plan for the key, a leaf until worked out, with the caller's reference.
    Plan* take(const PlanKey& key) { return pool.take(key); }

    // Keeps a worked-out plan for the keys that meet it later.
    void remember(Plan* plan, std::uint64_t hash) {
        if (newer->size() >= plansPerGeneration) {
            std::swap(newer, older);
            newer->clear(pool);
        }
        ++plan->refs;
        newer->insert(plan, hash);
    }

    // Every cell without items has the same plan, an empty leaf, whatever its box, axis and
    // budget: one plan, outside the generations, serves them all. With a reference for the
    // caller.
    Plan* emptyLeaf() {
        ++empty->refs;
        return empty;
    }

    void release(Plan* plan) { pool.release(plan); }

private:
    // Declared first, destroyed last: it frees every plan at once, whoever still refers to it.
    PlanPool pool;
    const std::size_t plansPerGeneration;
    PlanTable generations[2];
    PlanTable* newer = &generations[0];
    PlanTable* older = &generations[1];
    Plan* empty;  // the cache's own reference keeps it
};

}  // namespace vrel
