/*
 * Hands out plans from chunks and takes them back by reference count, while hash tables share them
 * between equal keys. A plan comes from the free list if one waits there, else from the newest
 * chunk. Its last release drops its children too and returns it to that list. Tables hold
 * references of their own, so they must be cleared while the pool still exists.
 */
#include "kdtree/kd_plan_cache.h"

#include <cassert>
#include <new>

namespace vrel {

PlanPool::~PlanPool() {
    // Free plans have given back their arrays already; live ones give them back here.
    std::size_t taken = used;
    // Only the newest chunk can be partly used. Its plans from `taken` on were never set up, so
    // their pointers must not be read.
    while (chunks != nullptr) {
        for (std::size_t i = 0; i < taken; ++i) freeArrays(chunks->plans[i]);
        Chunk* older = chunks->next;
        delete chunks;
        chunks = older;
        taken = kPlansPerChunk;
    }
}

Plan* PlanPool::take(const PlanKey& key) {
    Plan* plan = freeList;
    if (plan != nullptr) {
        freeList = plan->next;
    } else {
        // `used` starts at the full count, so the first call allocates a chunk before `chunks` is
        // read.
        if (used == kPlansPerChunk) {
            auto* chunk = new (std::nothrow) Chunk;
            if (chunk == nullptr) dieOutOfMemory(kBuildingTheTree);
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
    // Four items stay inside the plan; a fifth moves the whole list to the heap.
    plan->items = key.count <= Plan::kInlineItems ? plan->inlineItems
                                                  : newArrayOrDie<const BuildItem*>(key.count, kBuildingTheTree);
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

// Iterative, so that a long chain of plans does not run down the stack.
void PlanPool::release(Plan* plan) {
    // Threaded through `next`, which a live plan leaves unused, so the walk needs no memory of its
    // own.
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

void PlanPool::freeArrays(Plan& plan) {
    if (plan.items != plan.inlineItems) delete[] plan.items;
    // Pointing back at the inline array makes a second call harmless, as when the destructor meets
    // a plan already released.
    plan.items = plan.inlineItems;
    delete[] plan.deep;
    plan.deep = nullptr;
}

void PlanTable::clear(PlanPool& pool) {
    for (std::size_t i = 0; i <= mask; ++i) {
        if (slots[i].plan != nullptr) pool.release(slots[i].plan);
    }
    delete[] slots;
    reset();
}

void PlanTable::reset() {
    slots = newArrayOrDie<Slot>(kInitialSlots, kBuildingTheTree);
    std::fill(slots, slots + kInitialSlots, Slot{0, nullptr});
    mask = kInitialSlots - 1;
    count = 0;
}

void PlanTable::grow() {
    Slot* old = slots;
    const std::size_t oldSize = mask + 1;
    slots = newArrayOrDie<Slot>(2 * oldSize, kBuildingTheTree);
    // Probes stop at a null plan, so every slot needs one.
    std::fill(slots, slots + 2 * oldSize, Slot{0, nullptr});
    mask = 2 * oldSize - 1;
    for (std::size_t i = 0; i < oldSize; ++i) {
        // The new mask must be set by now: hash 1500 sat at 476 or later among 1024 slots and now
        // starts at 1500 of 2048. References and `count` stay as they are.
        if (old[i].plan != nullptr) place(old[i]);
    }
    delete[] old;
}

PlanCache::PlanCache(std::size_t plansPerGeneration)
    : plansPerGeneration(plansPerGeneration), empty(pool.take(PlanKey(Box{}, nullptr, 0, 0, 0))) {}

#ifndef NDEBUG
PlanCache::~PlanCache() {
    // Once the generations and the cache let go, no reference may be left: a count that never
    // returns to zero keeps a plan alive past every generation.
    for (PlanTable& table : generations) table.clear(pool);
    pool.release(empty);
    assert(pool.inUse() == 0 && "a plan outlives every reference to it");
}
#else
// The pool frees every plan at once.
PlanCache::~PlanCache() = default;
#endif

}  // namespace vrel
