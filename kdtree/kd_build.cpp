// The cost-driven construction of the kd-tree.
//
// Each node chooses its plane in two stages: a sweep along an axis scores every candidate plane
// by the shapes it cuts and its distance from the cell's middle (kd_sweep.h), then complete
// candidate subtrees are built for the plane and scored by leaves, elements and expected
// depth; that score decides between axes. Complete trial subtrees make the work grow steeply
// with depth, but the same cell with the same items is met again and again, and its subtree
// depends on nothing else. So the search runs over plans, one per distinct (cell, items in
// order, axis, budget), shared wherever they recur (kd_plan_cache.h), and only the winning plan
// becomes KdNodes.

#include "kdtree/kd_build.h"

#include <memory>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "core/constants.h"
#include "core/fatal.h"
#include "kdtree/kd_build_detail.h"
#include "kdtree/kd_node.h"
#include "kdtree/kd_plan_cache.h"

namespace vrel {

namespace {

// The score of a trial child with this plan; the child itself counts as depth 1.
double trialCostOf(Plan& child) {
    return kLeafCost * child.leaves + kElementCost * child.elements +
           kDepthCost * static_cast<double>(child.expectedDepth(1));
}

// The search for the cheapest subtree of a cell, over plans.
class SubtreeSearch {
public:
    // Scratch for cells of up to `itemCount` items; at most `planBudget` plans worked out.
    SubtreeSearch(std::size_t itemCount, std::size_t plansPerGeneration, std::size_t planBudget)
        : plansLeft(planBudget),
          cache(plansPerGeneration),
          childItems(newArrayOrDie<const BuildItem*>(itemCount, kBuildingTheTree)),
          minKeys(newArrayOrDie<float>(itemCount, kBuildingTheTree)),
          maxKeys(newArrayOrDie<float>(itemCount, kBuildingTheTree)) {}

    // The plan for a cell, with a reference for the caller; worked out once per distinct key
    // while the cache holds it. `items` may be the search's scratch: the plan keeps a copy.
    Plan* plan(const Box& box, const BuildItem* const* items, std::size_t count, int axis, int budget) {
        if (count == 0) return cache.emptyLeaf();
        const PlanKey key(box, items, count, axis, budget);
        if (Plan* known = cache.find(key)) return known;
        // Past the budget every cell becomes an empty leaf, so that the trials in progress
        // unwind at once; the caller throws the result away.
        if (plansLeft == 0) {
            overBudget_ = true;
            return cache.emptyLeaf();
        }
        --plansLeft;
        Plan* plan = cache.take(key);
        subdivide(box, *plan, axis, budget);
        cache.remember(plan, key.hash);
        return plan;
    }

    void release(Plan* plan) { cache.release(plan); }

    // Did some cell need a plan past the budget? The plans returned are then not the search's.
    bool overBudget() const { return overBudget_; }

private:
    // KdNode::subdivide on a plan: the cell's items are the plan's, reached by axis a.
    void subdivide(const Box& cellBox, Plan& result, int a, int budget) {
        double bestCost = kUnbounded;
        // Try the axes a + 2, a + 1, a (mod 3): the root tries y, x, z.
        for (int j = a + 2; j >= a; --j) {
            const int axis = j % 3;
            // While the budget lasts, keep the first axis that yields a plane; below it, try all.
            if (bestCost != static_cast<double>(kUnbounded) && budget > 0) continue;
            const std::optional<float> split =
                sweepForSplit(axis, result.items, result.count, cellBox, minKeys.get(), maxKeys.get());
            if (!split) continue;

            // Both complete candidate children, low then high. The scratch holds a child's items
            // only until its plan has them.
            Plan* children[2];
            double trialCost = 0.0;
            for (int k = 0; k < 2; ++k) {
                Box childBox = cellBox;
                (k == 0 ? childBox.max : childBox.min)[axis] = *split;
                const std::size_t count = keepOverlapping(result.items, result.count, childBox, childItems.get());
                children[k] = plan(childBox, childItems.get(), count, axis, budget - 1);
                trialCost += trialCostOf(*children[k]);
            }
            // On equal scores the earlier axis stays.
            if (trialCost < bestCost) {
                bestCost = trialCost;
                result.axis = axis;
                result.split = *split;
                std::swap(result.children, children);
            }
            for (Plan* child : children) {
                if (child != nullptr) cache.release(child);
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

    // Counts plans worked out, not time, so that every build (optimised, sanitized, another
    // processor or system) refuses the same inputs.
    std::size_t plansLeft;
    bool overBudget_ = false;
    PlanCache cache;
    std::unique_ptr<const BuildItem*[]> childItems;
    std::unique_ptr<float[]> minKeys;
    std::unique_ptr<float[]> maxKeys;
};

// Turns a plan into this node and its subtree. A child's refs are its parent's with the face
// on the parent's plane pointing at the parent: the low child's max face, the high child's min.
void realise(KdNode* node, const Plan& plan) {
    node->split = plan.split;
    node->axis = plan.axis;
    if (plan.isLeaf()) {
        emitShapes(plan.items, plan.count, node->objects);
        return;
    }
    for (int k = 0; k < 2; ++k) {
        CellRefs childRefs = node->refs;
        childRefs.face[(1 - k) * 3 + node->axis] = node;
        node->children[k] = KdNode::makeOrDie(childRefs);
        realise(node->children[k], *plan.children[k]);
    }
}

std::vector<const BuildItem*> arrayOf(const ListNode* items) {
    std::vector<const BuildItem*> array;
    for (; items != nullptr; items = items->next) array.push_back(static_cast<const BuildItem*>(items->value));
    return array;
}

}  // namespace

void KdTree::build(const ListNode* shapes) { buildWithin(shapes, kUnlimitedPlans); }

bool KdTree::buildWithin(const ListNode* shapes, std::size_t planBudget) {
    clear();
    ListNode* items = makeBuildList(shapes);
    CellRefs unbounded;
    unbounded.clear();
    root = new (std::nothrow) KdNode(unbounded);
    // With no shapes the root stays an empty leaf; without memory for it the tree stays empty.
    bool built = true;
    if (root != nullptr && items != nullptr) {
        built = detail::subdivideWithin(*root, items, kRootAxis, kDepthBudget, kPlansPerGeneration, planBudget);
    }
    destroyBuildList(items);
    if (!built) {
        clear();
        return false;
    }
    linkLeafRecords();
    return true;
}

void KdNode::subdivide(ListNode* items, int a, int budget) {
    detail::subdivideKeepingPlans(*this, items, a, budget, kPlansPerGeneration);
}

namespace detail {

void subdivideKeepingPlans(KdNode& node, ListNode* items, int a, int budget, std::size_t plansPerGeneration) {
    subdivideWithin(node, items, a, budget, plansPerGeneration, kUnlimitedPlans);
}

bool subdivideWithin(KdNode& node, ListNode* items, int a, int budget, std::size_t plansPerGeneration,
                     std::size_t planBudget) {
    node.children[0] = node.children[1] = nullptr;
    if (items == nullptr) return true;
    Box cellBox;
    node.refs.toBox(cellBox);
    const std::vector<const BuildItem*> cellItems = arrayOf(items);
    SubtreeSearch search(cellItems.size(), plansPerGeneration, planBudget);
    Plan* plan = search.plan(cellBox, cellItems.data(), cellItems.size(), a, budget);
    const bool withinBudget = !search.overBudget();
    // A node left a leaf lists nothing: the caller discards a tree whose search gave up.
    if (withinBudget) realise(&node, *plan);
    search.release(plan);
    return withinBudget;
}

}  // namespace detail
}  // namespace vrel
