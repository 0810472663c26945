// The cost-driven construction: the sweep, the list helpers, whole trees and
// the invariants every built tree must satisfy.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <random>
#include <vector>

#include "core/constants.h"
#include "geometry/sphere.h"
#include "kd_test_support.h"
#include "tree_invariants.h"
#include "kdtree/kd_build.h"
#include "kdtree/kd_build_detail.h"
#include "kdtree/kd_node.h"
#include "../geometry/generic_shapes.h"

namespace vrel {
namespace {

using detail::emitShapes;
using detail::filterBuildList;
using detail::findSplit;
using detail::subdivideKeepingPlans;
using test::boxOf;

TEST(KdBuild, OneSphereTree) {
    Sphere sphere({1.0f, {0, 0, 0}}, nullptr);
    ListNode* shapes = nullptr;
    pushFront(shapes, &sphere);
    KdTree tree;
    tree.build(shapes);
    int leaves = 0, elements = 0;
    float depth = tree.statistics(leaves, elements);
    EXPECT_EQ(leaves, 7);
    EXPECT_EQ(elements, 1);
    EXPECT_EQ(depth, 2.96875f);
    EXPECT_EQ(tree.root->axis, 1);
    EXPECT_EQ(tree.root->split, -1.0f);
    clearList(shapes);
}

// The root splits y at -1; then x at -1, z at -1, y at 1, x at 1 and z at 1, each on
// the side that holds the sphere, every other side an empty leaf; the sphere ends alone in the
// cell (-1, -1, -1)..(1, 1, 1), whose faces are exactly those six planes.
TEST(KdBuild, OneSphereTreeCutsTheSixPlanesOfItsBoxInOrder) {
    Sphere sphere({1.0f, {0, 0, 0}}, nullptr);
    ListNode* shapes = nullptr;
    pushFront(shapes, &sphere);
    KdTree tree;
    tree.build(shapes);
    struct Plane {
        int axis;
        float split;
    };
    const Plane planes[6] = {{1, -1.0f}, {0, -1.0f}, {2, -1.0f}, {1, 1.0f}, {0, 1.0f}, {2, 1.0f}};
    const KdNode* node = tree.root;
    const KdNode* ancestors[6];
    for (int level = 0; level < 6; ++level) {
        ASSERT_FALSE(node->isLeaf()) << "level " << level;
        EXPECT_EQ(node->axis, planes[level].axis) << "level " << level;
        EXPECT_EQ(node->split, planes[level].split) << "level " << level;
        EXPECT_EQ(node->objects, nullptr);
        ancestors[level] = node;
        const int side = planes[level].split < 0 ? 1 : 0;  // the sphere's side
        const KdNode* empty = node->children[1 - side];
        EXPECT_TRUE(empty->isLeaf()) << "level " << level;
        EXPECT_EQ(empty->objects, nullptr) << "level " << level;
        node = node->children[side];
    }
    ASSERT_TRUE(node->isLeaf());
    ASSERT_EQ(countList(node->objects), 1);
    EXPECT_EQ(node->objects->value, &sphere);
    const Box box = boxOf(node);
    for (int a = 0; a < 3; ++a) {
        EXPECT_EQ(box.min[a], -1.0f);
        EXPECT_EQ(box.max[a], 1.0f);
    }
    // Faces: min y from the root, min x, min z, max y, max x, max z from the next levels.
    EXPECT_EQ(node->refs.face[1], ancestors[0]);
    EXPECT_EQ(node->refs.face[0], ancestors[1]);
    EXPECT_EQ(node->refs.face[2], ancestors[2]);
    EXPECT_EQ(node->refs.face[4], ancestors[3]);
    EXPECT_EQ(node->refs.face[3], ancestors[4]);
    EXPECT_EQ(node->refs.face[5], ancestors[5]);
    clearList(shapes);
}

TEST(KdBuild, NoShapesGivesOneEmptyLeaf) {
    KdTree tree;
    tree.build(nullptr);
    ASSERT_NE(tree.root, nullptr);
    EXPECT_TRUE(tree.root->isLeaf());
    EXPECT_EQ(tree.root->objects, nullptr);
    for (const KdNode* face : tree.root->refs.face) EXPECT_EQ(face, nullptr);
    int leaves = -1, elements = -1;
    EXPECT_EQ(tree.statistics(leaves, elements), 1.0f);
    EXPECT_EQ(leaves, 1);
    EXPECT_EQ(elements, 0);
}

TEST(KdBuild, BuildReplacesAnEarlierTree) {
    test::SphereSet set;
    test::fillRandomSpheres(set, 0, 6);
    KdTree tree;
    tree.build(set.list);
    int leaves = 0, elements = 0;
    const float depth = tree.statistics(leaves, elements);
    tree.build(nullptr);
    int emptyLeaves = 0, emptyElements = 0;
    EXPECT_EQ(tree.statistics(emptyLeaves, emptyElements), 1.0f);
    EXPECT_EQ(emptyLeaves, 1);
    tree.build(set.list);
    int again = 0, againElements = 0;
    EXPECT_EQ(tree.statistics(again, againElements), depth) << "the build is deterministic";
    EXPECT_EQ(again, leaves);
    EXPECT_EQ(againElements, elements);
}

using test::BoxShape;
using test::EverywhereShape;

TEST(KdBuild, ShapesWithTheEverythingBoxStayInTheRootLeaf) {
    EverywhereShape a, b;
    ListNode* shapes = nullptr;
    pushFront(shapes, &a);
    pushFront(shapes, &b);  // list: b, a
    KdTree tree;
    tree.build(shapes);
    ASSERT_TRUE(tree.root->isLeaf());
    // Items run in reverse (a, b); the leaf's objects reverse them again (b, a).
    ASSERT_EQ(countList(tree.root->objects), 2);
    EXPECT_EQ(tree.root->objects->value, &b);
    EXPECT_EQ(tree.root->objects->next->value, &a);
    clearList(shapes);
}

// A node with six bounded faces, for subdividing a given cell: ancestors stand in for planes.
struct BoundedCell {
    explicit BoundedCell(const Box& box) {
        for (int a = 0; a < 3; ++a) {
            planes[a].split = box.min[a];
            planes[a].axis = a;
            planes[3 + a].split = box.max[a];
            planes[3 + a].axis = a;
        }
        CellRefs refs;
        for (int i = 0; i < 6; ++i) refs.face[i] = &planes[i];
        node = new KdNode(refs);
    }
    ~BoundedCell() { delete node; }

    KdNode planes[6];
    KdNode* node;
};

TEST(KdSubdivide, ACellCoveredByAllItsItemsOnEveryAxisBecomesALeafWithAllOfThem) {
    const Box cell{{0, 0, 0}, {1, 1, 1}};
    // Boundaries on the faces, outside them, and a mix per axis.
    BoxShape onFaces(cell);
    BoxShape outside({{-1, -2, -3}, {4, 5, 6}});
    BoxShape mixed({{0, -1, 0}, {2, 1, 1}});
    Sphere big({5.0f, {0.5f, 0.5f, 0.5f}}, nullptr);
    ListNode* shapes = nullptr;
    for (const Shape* s : std::initializer_list<const Shape*>{&onFaces, &outside, &mixed, &big}) {
        pushFront(shapes, const_cast<Shape*>(s));
    }
    ListNode* items = makeBuildList(shapes);
    BoundedCell bounded(cell);
    bounded.node->subdivide(items, kRootAxis, kDepthBudget);
    ASSERT_TRUE(bounded.node->isLeaf());
    ASSERT_EQ(countList(bounded.node->objects), 4);
    // shapes: big, mixed, outside, onFaces; items reverse that; objects reverse it again.
    std::vector<const void*> objects;
    for (const ListNode* n = bounded.node->objects; n != nullptr; n = n->next) objects.push_back(n->value);
    EXPECT_EQ(objects, (std::vector<const void*>{&big, &mixed, &outside, &onFaces}));
    destroyBuildList(items);
    clearList(shapes);
}

TEST(KdSubdivide, NoItemsGivesAnEmptyLeaf) {
    BoundedCell bounded({{0, 0, 0}, {1, 1, 1}});
    bounded.node->subdivide(nullptr, 0, 3);
    EXPECT_TRUE(bounded.node->isLeaf());
    EXPECT_EQ(bounded.node->objects, nullptr);
}

TEST(KdSubdivide, ABoundaryInsideTheCellOnOneAxisSplitsThere) {
    // One item ends at x = 0.25 inside the cell [0, 1]; every other boundary is on a face.
    const Box cell{{0, 0, 0}, {1, 1, 1}};
    BoxShape left({{0, 0, 0}, {0.25f, 1, 1}});
    ListNode* shapes = nullptr;
    pushFront(shapes, &left);
    ListNode* items = makeBuildList(shapes);
    BoundedCell bounded(cell);
    bounded.node->subdivide(items, kRootAxis, kDepthBudget);
    ASSERT_FALSE(bounded.node->isLeaf());
    EXPECT_EQ(bounded.node->axis, 0);
    EXPECT_EQ(bounded.node->split, 0.25f);
    const KdNode* low = bounded.node->children[0];
    const KdNode* high = bounded.node->children[1];
    ASSERT_TRUE(low->isLeaf());
    ASSERT_TRUE(high->isLeaf());
    ASSERT_EQ(countList(low->objects), 1);
    EXPECT_EQ(low->objects->value, &left);
    EXPECT_EQ(high->objects, nullptr) << "the box only touches the high child";
    EXPECT_EQ(low->refs.face[3], bounded.node);
    EXPECT_EQ(high->refs.face[0], bounded.node);
    EXPECT_EQ(low->refs.face[0], &bounded.planes[0]);
    destroyBuildList(items);
    clearList(shapes);
}

// ---- The sweep ----

struct Items {
    std::vector<BuildItem> storage;
    ListNode* list = nullptr;

    explicit Items(std::vector<Box> boxes) {
        storage.reserve(boxes.size());
        for (const Box& box : boxes) storage.push_back({nullptr, box});
        // The list runs in the order given.
        for (auto it = storage.rbegin(); it != storage.rend(); ++it) pushFront(list, &*it);
    }
    ~Items() { clearList(list); }
};

Box xRange(float lo, float hi) { return {{lo, -1, -1}, {hi, 1, 1}}; }

const Box kEverything{{-kUnbounded, -kUnbounded, -kUnbounded}, {kUnbounded, kUnbounded, kUnbounded}};

TEST(FindSplit, SingleItemInAnUnboundedCellTakesItsMinimum) {
    Items items({xRange(-1, 1)});
    EXPECT_EQ(findSplit(0, items.list, kEverything), -1.0f) << "both boundaries score the same; the first one wins";
}

TEST(FindSplit, InAnUnboundedCellTheDistanceBreaksTiesTowardsZero) {
    Items right({xRange(1, 3)});
    EXPECT_EQ(findSplit(0, right.list, kEverything), 1.0f);
    Items left({xRange(-3, -1)});
    EXPECT_EQ(findSplit(0, left.list, kEverything), -1.0f);
    // Cutting nothing beats being nearer the middle.
    Items two({xRange(-1, 1), xRange(-0.5f, 5)});
    EXPECT_EQ(findSplit(0, two.list, kEverything), -1.0f);
}

TEST(FindSplit, AnEndComesBeforeAStartAtTheSameCoordinate) {
    // A ends where B starts, at 1, which is also the middle of the cell [-8, 10]. Taken end
    // first, the plane x = 1 cuts neither and scores 0; taken start first, it would cut one and
    // the planes at 0 or 2 would win.
    Items items({xRange(0, 1), xRange(1, 2)});
    EXPECT_EQ(findSplit(0, items.list, xRange(-8, 10)), 1.0f);
    Items swapped({xRange(1, 2), xRange(0, 1)});
    EXPECT_EQ(findSplit(0, swapped.list, xRange(-8, 10)), 1.0f);
}

TEST(FindSplit, EqualKeysGiveTheSamePlaneInEitherOrder) {
    for (const Box cell : {kEverything, xRange(-4, 4), xRange(0, 3)}) {
        Items forward({xRange(0, 2), xRange(0, 1), xRange(1, 3)});
        Items backward({xRange(1, 3), xRange(0, 1), xRange(0, 2)});
        EXPECT_EQ(findSplit(0, forward.list, cell), findSplit(0, backward.list, cell));
    }
}

TEST(FindSplit, OnEqualScoresTheFirstCandidateWins) {
    // Symmetric about the middle 0: -1 (an end) and 1 (a start) score the same.
    Items items({xRange(-2, -1), xRange(1, 2)});
    EXPECT_EQ(findSplit(0, items.list, xRange(-10, 10)), -1.0f);
}

TEST(FindSplit, BoundariesOnOrOutsideTheCellAreNoCandidates) {
    Items covering({xRange(-5, 5), xRange(0, 1), xRange(-1, 3)});
    EXPECT_EQ(findSplit(0, covering.list, xRange(0, 1)), std::nullopt);
    // Along y and z every item above spans exactly the cell [-1, 1].
    EXPECT_EQ(findSplit(1, covering.list, xRange(0, 1)), std::nullopt);
    EXPECT_EQ(findSplit(2, covering.list, xRange(0, 1)), std::nullopt);
    // The root's items are not filtered: items wholly beyond the cell offer no plane either (a
    // plane at or beyond a face would make a child that is the cell itself, without end).
    Items beyond({xRange(20, 30), xRange(-30, -20), xRange(10, 11), xRange(-1, 0)});
    EXPECT_EQ(findSplit(0, beyond.list, xRange(0, 10)), std::nullopt);
}

TEST(FindSplit, ScoresCutsAgainstDistance) {
    // Cell [0, 10], middle 5, distance weight 0.5, cut weight 2 / 3.
    // Items [1, 9], [4, 6], [5.5, 7]. Candidates in sweep order:
    //   start 1 (cut 0): 2.0;  start 4 (cut 1): 0.667 + 0.5 = 1.167;
    //   start 5.5 (cut 2): 1.333 + 0.25 = 1.583;  end 6 (cut 2): 1.333 + 0.5;
    //   end 7 (cut 1): 0.667 + 1.0;  end 9 (cut 0): 2.0.
    Items items({xRange(1, 9), xRange(4, 6), xRange(5.5f, 7)});
    EXPECT_EQ(findSplit(0, items.list, xRange(0, 10)), 4.0f);
}

// The keys of one side (min or max) of the items' boxes along axis a, in sweep order.
using KeyOrder = std::vector<float> (*)(const std::vector<const BuildItem*>& items, int a, bool max);

float keyOf(const BuildItem* item, int a, bool max) { return max ? item->box.max[a] : item->box.min[a]; }

// A stable sort of the items in reverse list order: the item inserted last stands first among
// equal keys. Needs keys that compare (no NaN).
std::vector<float> stablySortedKeys(const std::vector<const BuildItem*>& items, int a, bool max) {
    std::vector<const BuildItem*> sorted(items.rbegin(), items.rend());
    std::stable_sort(sorted.begin(), sorted.end(),
                     [a, max](const BuildItem* x, const BuildItem* y) { return keyOf(x, a, max) < keyOf(y, a, max); });
    std::vector<float> keys;
    for (const BuildItem* item : sorted) keys.push_back(keyOf(item, a, max));
    return keys;
}

// Each key in list order inserted in front of the first key not less than it, whatever the
// keys are.
std::vector<float> insertedKeys(const std::vector<const BuildItem*>& items, int a, bool max) {
    std::vector<float> keys;
    for (const BuildItem* item : items) {
        const float key = keyOf(item, a, max);
        auto at = keys.begin();
        while (at != keys.end() && *at < key) ++at;
        keys.insert(at, key);
    }
    return keys;
}

// A straightforward transcription of the sweep: keys in the given order, events merged end
// first, the same float arithmetic for the score.
bool referenceSweep(int a, const std::vector<const BuildItem*>& items, const Box& cell, float& split,
                    KeyOrder order = stablySortedKeys) {
    const float lo = cell.min[a];
    const float hi = cell.max[a];
    const std::vector<float> byMin = order(items, a, false);
    const std::vector<float> byMax = order(items, a, true);
    const size_t n = items.size();
    const float c = (lo + hi) * 0.5f;
    const float cutWeight = 2.0f / static_cast<float>(n);
    const float distanceWeight = 5.0f / (hi - lo);
    float best = FLT_MAX;
    int open = 0;
    size_t i = 0, j = 0;
    for (size_t event = 0; event < 2 * n; ++event) {
        const float u = i < n ? byMin[i] : FLT_MAX;
        const float t = j < n ? byMax[j] : FLT_MAX;
        float x;
        int cut;
        bool scored;
        // An exhausted list of ends takes no more events, even before a start at +inf.
        if (j < n && t <= u) {
            --open;
            x = t;
            cut = open;
            ++j;
            scored = x < hi;
        } else {
            x = u;
            cut = open;
            ++open;
            ++i;
            scored = x > lo;
        }
        // Whatever the event, only a plane strictly inside the cell counts.
        if (!scored || !(lo < x && x < hi)) continue;
        const float w = static_cast<float>(cut) * cutWeight + std::fabs(c - x) * distanceWeight;
        if (w < best) {
            best = w;
            split = x;
        }
    }
    return best < FLT_MAX;
}

TEST(FindSplit, AgreesWithAReferenceSweepOnRandomItems) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> grid(-6, 6);  // many equal keys
    std::uniform_real_distribution<float> real(-6.0f, 6.0f);
    std::uniform_int_distribution<int> count(1, 9);
    int found = 0;
    for (int round = 0; round < 3000; ++round) {
        std::vector<Box> boxes;
        const int n = count(rng);
        for (int k = 0; k < n; ++k) {
            Box box;
            for (int a = 0; a < 3; ++a) {
                float p = (round % 2) ? real(rng) : static_cast<float>(grid(rng));
                float q = (round % 2) ? real(rng) : static_cast<float>(grid(rng));
                if (q < p) std::swap(p, q);
                if (q == p) q = p + 1;
                box.min[a] = p;
                box.max[a] = q;
            }
            boxes.push_back(box);
        }
        Box cell = kEverything;
        if (round % 3 != 0) {
            for (int a = 0; a < 3; ++a) {
                float p = static_cast<float>(grid(rng)), q = static_cast<float>(grid(rng));
                if (q < p) std::swap(p, q);
                if (q == p) q = p + 2;
                cell.min[a] = p;
                cell.max[a] = q;
            }
        }
        Items items(boxes);
        std::vector<const BuildItem*> order;
        for (const BuildItem& item : items.storage) order.push_back(&item);
        for (int a = 0; a < 3; ++a) {
            float expected = 1234.0f;
            const bool expectFound = referenceSweep(a, order, cell, expected);
            const std::optional<float> split = findSplit(a, items.list, cell);
            ASSERT_EQ(split.has_value(), expectFound) << "round " << round << " axis " << a;
            if (expectFound) {
                ASSERT_EQ(*split, expected) << "round " << round << " axis " << a;
            }
            found += expectFound;
        }
    }
    EXPECT_GT(found, 3000);
}

std::uint32_t bitsOf(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Keys that do not compare (NaN) or compare equal without being the same (-0 and 0) stay where
// inserting them in list order puts them; which of -0 and 0 comes first shows in the plane's
// sign bit.
TEST(FindSplit, AgreesWithInsertionOrderOnNaNsSignedZerosAndInfinities) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float values[] = {nan, -0.0f, 0.0f, -0.0f, 0.0f, -inf, inf, -1.0f, 1.0f, 2.0f};
    const Box cells[] = {kEverything, xRange(-4, 4), xRange(-0.0f, 3), xRange(-1, 0.0f)};
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> count(1, 7);
    int nanRounds = 0, zeroPlanes = 0;
    for (int round = 0; round < 4000; ++round) {
        // values[0] is the NaN: without it in half the rounds, so that the order among equal
        // keys is checked on its own.
        std::uniform_int_distribution<std::size_t> pick(round % 2, std::size(values) - 1);
        std::vector<Box> boxes;
        const int n = count(rng);
        bool hasNaN = false;
        for (int k = 0; k < n; ++k) {
            const float lo = values[pick(rng)];
            const float hi = values[pick(rng)];
            hasNaN |= std::isnan(lo) || std::isnan(hi);
            boxes.push_back(xRange(lo, hi));
        }
        nanRounds += hasNaN;
        const Box& cell = cells[round / 2 % std::size(cells)];
        Items items(boxes);
        std::vector<const BuildItem*> order;
        for (const BuildItem& item : items.storage) order.push_back(&item);
        float expected = 1234.0f;
        const bool expectFound = referenceSweep(0, order, cell, expected, insertedKeys);
        const std::optional<float> split = findSplit(0, items.list, cell);
        ASSERT_EQ(split.has_value(), expectFound) << "round " << round;
        if (expectFound) {
            ASSERT_EQ(bitsOf(*split), bitsOf(expected)) << "round " << round;
        }
        zeroPlanes += expectFound && expected == 0.0f;
    }
    EXPECT_GT(nanRounds, 1000);
    EXPECT_GT(zeroPlanes, 500);
}

// ---- List helpers ----

TEST(BuildLists, MakeBuildListReversesTheShapesAndTakesTheirBounds) {
    Sphere a({1, {0, 0, 0}}, nullptr), b({2, {10, 0, 0}}, nullptr);
    ListNode* shapes = nullptr;
    pushFront(shapes, &b);
    pushFront(shapes, &a);  // shapes: a, b
    ListNode* items = makeBuildList(shapes);
    ASSERT_EQ(countList(items), 2);
    const auto* first = static_cast<const BuildItem*>(items->value);
    const auto* second = static_cast<const BuildItem*>(items->next->value);
    EXPECT_EQ(first->shape, &b);
    EXPECT_EQ(second->shape, &a);
    EXPECT_EQ(first->box.min.x, 8.0f);
    EXPECT_EQ(first->box.max.x, 12.0f);
    EXPECT_EQ(second->box.max.z, 1.0f);
    destroyBuildList(items);
    EXPECT_EQ(items, nullptr);
    clearList(shapes);
}

TEST(BuildLists, FilterKeepsTheOverlappingItemsReversedAndSharesThem) {
    Sphere a({1, {0, 0, 0}}, nullptr), b({1, {5, 0, 0}}, nullptr), c({4, {0, 0, 0}}, nullptr),
        d({1, {-3, 0, 0}}, nullptr);
    ListNode* shapes = nullptr;
    for (Sphere* s : {&d, &c, &b, &a}) pushFront(shapes, s);  // shapes: a, b, c, d
    ListNode* items = makeBuildList(shapes);                  // items: d, c, b, a
    // The cell lies inside c (all corners inside: not overlapping) and crosses a's surface;
    // d and b lie apart from it.
    const Box cell{{0.5f, -0.25f, -0.25f}, {2, 0.25f, 0.25f}};
    ListNode* filtered = filterBuildList(items, cell);
    ASSERT_EQ(countList(filtered), 1);
    EXPECT_EQ(static_cast<const BuildItem*>(filtered->value)->shape, &a);
    clearList(filtered);
    // A larger cell: d, c, a overlap (in item order d, c, a), so the new list is a, c, d, and
    // it points at the same items.
    const Box wide{{-3, -3, -3}, {3, 3, 3}};
    filtered = filterBuildList(items, wide);
    std::vector<const void*> shapesFound;
    for (const ListNode* n = filtered; n != nullptr; n = n->next) {
        shapesFound.push_back(static_cast<const BuildItem*>(n->value)->shape);
        bool shared = false;
        for (const ListNode* m = items; m != nullptr; m = m->next) shared |= m->value == n->value;
        EXPECT_TRUE(shared);
    }
    EXPECT_EQ(shapesFound, (std::vector<const void*>{&a, &c, &d}));
    clearList(filtered);
    destroyBuildList(items);
    clearList(shapes);
}

// The filter must keep exactly the items whose own overlapsCell says yes, whatever shortcut it
// takes. Spheres, generic boxes and the everything box on a half-unit grid, against cells on
// the same grid, so that faces meet bounds and corners meet surfaces exactly and often.
TEST(BuildLists, FilterKeepsWhatEachShapeItselfSaysOverlaps) {
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> halves(-8, 8);
    std::uniform_int_distribution<int> extent(1, 8);
    auto half = [&rng, &halves] { return 0.5f * static_cast<float>(halves(rng)); };
    auto gridBox = [&] {
        Box box;
        for (int a = 0; a < 3; ++a) {
            box.min[a] = half();
            box.max[a] = box.min[a] + 0.5f * static_cast<float>(extent(rng));
        }
        return box;
    };
    std::vector<std::unique_ptr<Shape>> shapes;
    ListNode* list = nullptr;
    for (int i = 0; i < 24; ++i) {
        if (i % 4 == 3) {
            shapes.push_back(std::make_unique<BoxShape>(gridBox()));
        } else {
            shapes.push_back(std::make_unique<Sphere>(SphereDef{0.5f * static_cast<float>(extent(rng)), {half(), half(), half()}}, nullptr));
        }
        pushFront(list, shapes.back().get());
    }
    EverywhereShape everywhere;
    pushFront(list, &everywhere);
    ListNode* items = makeBuildList(list);
    int kept = 0, dropped = 0;
    for (int round = 0; round < 400; ++round) {
        const Box cell = round % 10 == 0 ? kEverything : gridBox();
        std::vector<const BuildItem*> expected;  // reversed, as the filter gives them
        for (const ListNode* n = items; n != nullptr; n = n->next) {
            const auto* item = static_cast<const BuildItem*>(n->value);
            Box clipped;
            if (item->shape->overlapsCell(cell, clipped)) expected.insert(expected.begin(), item);
        }
        ListNode* filtered = filterBuildList(items, cell);
        std::vector<const BuildItem*> found;
        for (const ListNode* n = filtered; n != nullptr; n = n->next) found.push_back(static_cast<const BuildItem*>(n->value));
        clearList(filtered);
        ASSERT_EQ(found, expected) << "round " << round;
        kept += static_cast<int>(found.size());
        dropped += countList(items) - static_cast<int>(found.size());
    }
    EXPECT_GT(kept, 1000);
    EXPECT_GT(dropped, 1000);
    destroyBuildList(items);
    clearList(list);
}

TEST(BuildLists, EmitShapesPushesInFrontOfTheObjects) {
    Sphere a({1, {0, 0, 0}}, nullptr), b({1, {5, 0, 0}}, nullptr), x({1, {9, 9, 9}}, nullptr);
    ListNode* shapes = nullptr;
    pushFront(shapes, &b);
    pushFront(shapes, &a);
    ListNode* items = makeBuildList(shapes);  // b, a
    ListNode* objects = nullptr;
    pushFront(objects, &x);
    emitShapes(items, objects);
    std::vector<const void*> found;
    for (const ListNode* n = objects; n != nullptr; n = n->next) found.push_back(n->value);
    EXPECT_EQ(found, (std::vector<const void*>{&a, &b, &x}));
    clearList(objects);
    destroyBuildList(items);
    clearList(shapes);
}

// ---- Invariants of built trees (tree_invariants.h) ----

using test::InvariantCounts;
using test::checkSubtree;

TEST(KdBuildInvariants, RandomSphereSets) {
    int trees = 0;
    for (unsigned seed = 0; seed < 120; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        test::SphereSet set;
        test::fillRandomSpheres(set, seed, test::sphereCountFor(seed));
        KdTree tree;
        tree.build(set.list);
        ASSERT_NE(tree.root, nullptr);
        for (const KdNode* face : tree.root->refs.face) ASSERT_EQ(face, nullptr);
        std::vector<const KdNode*> ancestors;
        InvariantCounts counts;
        checkSubtree(tree.root, ancestors, set, counts, seed);
        if (HasFatalFailure()) return;
        expectStatisticsAsCounted(tree, counts);
        ++trees;
    }
    EXPECT_EQ(trees, 120);
}

// ---- The plan cache's bound ----

// Compares two built trees node for node; returns the path of the first difference, or "".
std::string firstDifference(const KdNode* a, const KdNode* b, const std::string& path) {
    if (a->isLeaf() != b->isLeaf()) return path + ": a leaf against a split";
    if (a->isLeaf()) {
        const ListNode* x = a->objects;
        const ListNode* y = b->objects;
        for (; x != nullptr && y != nullptr; x = x->next, y = y->next) {
            if (x->value != y->value) break;
        }
        return x == nullptr && y == nullptr ? "" : path + ": the leaf's objects differ";
    }
    if (a->axis != b->axis || bitsOf(a->split) != bitsOf(b->split)) return path + ": the plane differs";
    const std::string low = firstDifference(a->children[0], b->children[0], path + "0");
    return low.empty() ? firstDifference(a->children[1], b->children[1], path + "1") : low;
}

// However small the generations, so that plans are dropped, brought back and recomputed while
// plans that chose them still hold them, the tree is the one the default build makes.
TEST(KdBuildPlanCache, TinyGenerationsBuildTheSameTree) {
    int compared = 0;
    for (unsigned seed = 3; seed < 120; seed += 4) {  // the kind with up to 37 spheres
        test::SphereSet set;
        test::fillRandomSpheres(set, seed, test::sphereCountFor(seed));
        KdTree expected;
        expected.build(set.list);
        for (const std::size_t plansPerGeneration : {0, 1, 2, 5, 64}) {
            ListNode* items = makeBuildList(set.list);
            CellRefs unbounded;
            unbounded.clear();
            KdTree tree;
            tree.root = new KdNode(unbounded);
            subdivideKeepingPlans(*tree.root, items, kRootAxis, kDepthBudget, plansPerGeneration);
            destroyBuildList(items);
            ASSERT_EQ(firstDifference(tree.root, expected.root, "root/"), "")
                << "seed " << seed << ", " << plansPerGeneration << " plans per generation";
            ++compared;
        }
    }
    EXPECT_EQ(compared, 30 * 5);
}

// ---- The search's work budget ----

// Within the budget the tree is build's own; past it nothing is built, and the refusal comes
// from the count of plans alone, whatever the machine.
TEST(KdBuildBudget, WithinTheBudgetTheTreeIsBuildsOwnAndPastItTheTreeIsEmpty) {
    int refused = 0;
    for (unsigned seed = 3; seed < 120; seed += 4) {
        SCOPED_TRACE(seed);
        test::SphereSet set;
        test::fillRandomSpheres(set, seed, test::sphereCountFor(seed));
        KdTree expected;
        expected.build(set.list);
        KdTree within;
        ASSERT_TRUE(within.buildWithin(set.list, kSearchPlanBudget));
        EXPECT_EQ(firstDifference(within.root, expected.root, "root/"), "");
        KdTree starved;
        const bool built = starved.buildWithin(set.list, 2);
        // Two plans make a root with two leaves at most; anything bigger needs more.
        int leaves = 0, elements = 0;
        expected.statistics(leaves, elements);
        EXPECT_EQ(built, leaves <= 2);
        if (!built) {
            EXPECT_EQ(starved.root, nullptr);
            ++refused;
        }
    }
    EXPECT_GT(refused, 20);
}

TEST(KdBuildBudget, NoShapesNeedNoPlans) {
    KdTree tree;
    ASSERT_TRUE(tree.buildWithin(nullptr, 0));
    ASSERT_NE(tree.root, nullptr);
    EXPECT_TRUE(tree.root->isLeaf());
}

// ---- The whole build against a plain transcription of the algorithm ----

// The tree the algorithm describes, built the slow, literal way: every trial subtree built in full,
// boxes passed down, the sweep above, scores in the same float and double arithmetic. The
// library's build may organise its search differently (it shares identical trial subtrees);
// the tree it produces must be this one, node for node.
struct RefNode {
    int axis = 0;
    float split = 0.0f;
    std::unique_ptr<RefNode> children[2];
    std::vector<const Shape*> objects;  // a leaf's objects in list order
    bool isLeaf() const { return children[0] == nullptr; }
};

float refSubtreeStats(const RefNode& node, int& leaves, int& elements, int depth) {
    if (node.isLeaf()) {
        leaves = 1;
        elements = static_cast<int>(node.objects.size());
        return static_cast<float>(depth);
    }
    const float low = refSubtreeStats(*node.children[0], leaves, elements, depth + 1);
    int highLeaves = 0, highElements = 0;
    const float high = refSubtreeStats(*node.children[1], highLeaves, highElements, depth + 1);
    leaves += highLeaves;
    elements += highElements;
    return (low + high) * 0.5f;
}

double refChildCost(const RefNode& child) {
    int leaves = 1, elements = 0;
    float depth = 1.0f;
    if (child.isLeaf()) {
        elements = static_cast<int>(child.objects.size());
    } else {
        int l0 = 0, e0 = 0, l1 = 0, e1 = 0;
        const float d0 = refSubtreeStats(*child.children[0], l0, e0, 2);
        const float d1 = refSubtreeStats(*child.children[1], l1, e1, 2);
        leaves = l0 + l1;
        elements = e0 + e1;
        depth = (d0 + d1) * 0.5f;
    }
    return 3.0 * leaves + static_cast<double>(0.01f) * elements + 1200.0 * static_cast<double>(depth);
}

std::unique_ptr<RefNode> refSubdivide(const Box& box, const std::vector<const BuildItem*>& items, int a, int budget) {
    auto node = std::make_unique<RefNode>();
    if (items.empty()) return node;
    const double unbounded = static_cast<double>(kUnbounded);
    double bestCost = unbounded;
    int bestAxis = 0;
    float bestSplit = 0.0f;
    std::unique_ptr<RefNode> best[2];
    for (int j = a + 2; j >= a; --j) {
        const int axis = j % 3;
        if (bestCost != unbounded && budget > 0) continue;
        float split = 0.0f;
        if (!referenceSweep(axis, items, box, split)) continue;
        double trialCost = 0.0;
        std::unique_ptr<RefNode> trial[2];
        for (int k = 0; k < 2; ++k) {
            Box childBox = box;
            (k == 0 ? childBox.max : childBox.min)[axis] = split;
            std::vector<const BuildItem*> childItems;  // overlapping items, reversed
            for (auto it = items.rbegin(); it != items.rend(); ++it) {
                Box clipped;
                if ((*it)->shape->overlapsCell(childBox, clipped)) childItems.push_back(*it);
            }
            trial[k] = refSubdivide(childBox, childItems, axis, budget - 1);
            trialCost += refChildCost(*trial[k]);
        }
        if (trialCost < bestCost) {
            bestCost = trialCost;
            bestAxis = axis;
            bestSplit = split;
            best[0] = std::move(trial[0]);
            best[1] = std::move(trial[1]);
        }
    }
    if (bestCost < unbounded) {
        node->axis = bestAxis;
        node->split = bestSplit;
        node->children[0] = std::move(best[0]);
        node->children[1] = std::move(best[1]);
    } else {
        for (auto it = items.rbegin(); it != items.rend(); ++it) node->objects.push_back((*it)->shape);
    }
    return node;
}

// Compares node for node; returns a description of the first difference, or "".
std::string compareTrees(const KdNode* built, const RefNode& ref, const std::string& path) {
    if (built->isLeaf() != ref.isLeaf()) {
        return path + ": " + (built->isLeaf() ? "a leaf where the literal build splits" : "a split where the literal build has a leaf");
    }
    if (ref.isLeaf()) {
        std::vector<const Shape*> objects;
        for (const ListNode* n = built->objects; n != nullptr; n = n->next) {
            objects.push_back(static_cast<const Shape*>(n->value));
        }
        return objects == ref.objects ? "" : path + ": the leaf's objects differ";
    }
    if (built->axis != ref.axis || built->split != ref.split) {
        std::ostringstream out;
        out << path << ": plane axis " << built->axis << " at " << built->split << ", the literal build gives axis "
            << ref.axis << " at " << ref.split;
        return out.str();
    }
    std::string low = compareTrees(built->children[0], *ref.children[0], path + "0");
    return low.empty() ? compareTrees(built->children[1], *ref.children[1], path + "1") : low;
}

TEST(KdBuildReference, TreesMatchALiteralTranscriptionOfTheAlgorithm) {
    int compared = 0;
    // The literal search is exponential in the overlapping spheres: small sets only.
    for (unsigned seed = 0; seed < 60; ++seed) {
        test::SphereSet set;
        test::fillRandomSpheres(set, seed + 1000, std::min(test::sphereCountFor(seed), 6 + static_cast<int>(seed % 4) * 4));
        KdTree tree;
        tree.build(set.list);
        // The items as makeBuildList makes them: one per shape, in reverse list order.
        std::vector<BuildItem> storage;
        storage.reserve(set.spheres.size());
        for (const ListNode* n = set.list; n != nullptr; n = n->next) {
            const auto* shape = static_cast<const Shape*>(n->value);
            BuildItem item{shape, {}};
            shape->bounds(item.box);
            storage.push_back(item);
        }
        std::vector<const BuildItem*> items;
        for (auto it = storage.rbegin(); it != storage.rend(); ++it) items.push_back(&*it);
        const std::unique_ptr<RefNode> ref = refSubdivide(kEverything, items, kRootAxis, kDepthBudget);
        ASSERT_EQ(compareTrees(tree.root, *ref, "root/"), "") << "seed " << seed << ", " << set.spheres.size()
                                                               << " spheres";
        ++compared;
    }
    EXPECT_EQ(compared, 60);
}

}  // namespace
}  // namespace vrel
