// The cursor: locate (climb, then descend) and advance (the face choice).

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <random>
#include <vector>

#include "core/constants.h"
#include "kd_test_support.h"
#include "kdtree/kd_cursor.h"
#include "kdtree/kd_node.h"

namespace vrel {
namespace {

using test::boxOf;
using test::RandomTree;
using test::splitLeaf;

// The root splits x at 1, its low child y at 1, that one's low child z at 1. The leaf "corner"
// (x, y, z all <= 1) has its max x, y and z faces at distance 1 from the origin.
class CornerCell : public ::testing::Test {
protected:
    void SetUp() override {
        tree.root = new KdNode();
        splitLeaf(tree.root, 0, 1.0f);
        yNode = splitLeaf(tree.root->children[0], 1, 1.0f);
        zNode = splitLeaf(yNode->children[0], 2, 1.0f);
        corner = zNode->children[0];
        tree.linkLeafRecords();
    }

    const KdNode* through(const Vec3& direction) {
        KdCursor cursor(corner);
        if (!cursor.advance({{0, 0, 0}, direction})) return nullptr;
        return cursor.node();
    }

    KdTree tree;
    KdNode* yNode = nullptr;
    KdNode* zNode = nullptr;
    KdNode* corner = nullptr;
};

TEST_F(CornerCell, EqualParametersKeepTheEarlierAxis) {
    EXPECT_EQ(through({1, 1, 0}), tree.root->children[1]) << "x before y";
    EXPECT_EQ(through({1, 1, 1}), tree.root->children[1]) << "x before y and z";
    EXPECT_EQ(through({0, 1, 1}), yNode->children[1]) << "y before z";
    EXPECT_EQ(through({0.5f, 1, 1}), yNode->children[1]);
    EXPECT_EQ(through({3, 0, 3}), tree.root->children[1]) << "x before z";
}

TEST_F(CornerCell, TheNearestFaceWins) {
    EXPECT_EQ(through({0.5f, 1, 0}), yNode->children[1]) << "leaves through the y face";
    EXPECT_EQ(through({0.5f, 0.5f, 1}), zNode->children[1]);
    EXPECT_EQ(through({1, 0.999f, 0.999f}), tree.root->children[1]);
    EXPECT_EQ(through({0.999f, 1, 0.999f}), yNode->children[1]);
    EXPECT_EQ(through({0.999f, 0.999f, 1}), zNode->children[1]);
    // A negative component looks at its unbounded min face, which is never nearer.
    EXPECT_EQ(through({-1, 0.001f, 0}), yNode->children[1]);
    EXPECT_EQ(through({-1, -1, -1}), nullptr);
}

TEST_F(CornerCell, ZeroComponentsNeverWin) {
    EXPECT_EQ(through({0, 0, 1}), zNode->children[1]);
    EXPECT_EQ(through({0, 1, 0}), yNode->children[1]);
    EXPECT_EQ(through({1e-30f, 0, 0}), tree.root->children[1]);
    EXPECT_EQ(through({-0.0f, 1, -0.0f}), yNode->children[1]) << "negative zero is zero";
    // From an origin beyond the min faces (outside the cell, as can happen after rounding), a
    // zero component would give a "nearer" negative parameter if it were allowed to compete.
    // Here the cell is y >= 1, x <= 1, z unbounded, and the origin lies 1 above its min y face:
    // heading +z, y (parameter -inf) and x must not compete, and the unbounded z face ends it.
    KdCursor cursor(yNode->children[1]);
    EXPECT_FALSE(cursor.advance({{0.5f, 2, 0}, {0, 0, 1}}));
    EXPECT_EQ(cursor.node(), yNode->children[1]);
}

TEST_F(CornerCell, ProductsAreFormedInDoublePrecision) {
    // x is unbounded on the far side only when heading -x; here the y face is at distance 1 and
    // the x face (heading -x) is unbounded. With components of 1e20, the float products overflow
    // on both sides and an "inf < inf" comparison would keep x and leave the tree.
    EXPECT_EQ(through({-1e20f, 1e20f, 0}), yNode->children[1]);
    EXPECT_EQ(through({-1e30f, 1e30f, 1e-30f}), yNode->children[1]);
    EXPECT_EQ(through({1e20f, 1e20f, 1e20f}), tree.root->children[1]);
    // Tiny components: float products would underflow to zero and make the faces look equal.
    EXPECT_EQ(through({1e-25f, 2e-25f, 0}), yNode->children[1]);
    EXPECT_EQ(through({2e-25f, 1e-25f, 0}), tree.root->children[1]);
}

TEST_F(CornerCell, ExitPointDecidesTheDescentOnTheFarSide) {
    // Leaving the corner through its max z face: on the far side, zNode->children[1] is one
    // leaf. Leaving through max x lands in the root's high child, a leaf.
    KdCursor cursor(corner);
    ASSERT_TRUE(cursor.advance({{0, 0, 0}, {0.25f, 0.5f, 1}}));
    EXPECT_EQ(cursor.node(), zNode->children[1]);
    // Split the far side of the x face at y = 0.5 and z = 0.5: the exit point (1, 0.75, 0.25)
    // picks the high-y, low-z leaf.
    KdNode* farSide = splitLeaf(tree.root->children[1], 1, 0.5f);
    splitLeaf(farSide->children[1], 2, 0.5f);
    tree.linkLeafRecords();
    cursor = KdCursor(corner);
    ASSERT_TRUE(cursor.advance({{0, 0, 0}, {1, 0.75f, 0.25f}}));
    EXPECT_EQ(cursor.node(), farSide->children[1]->children[0]);
    // An exit point exactly on a far-side plane goes to the low child.
    cursor = KdCursor(corner);
    ASSERT_TRUE(cursor.advance({{0, 0, 0}, {1, 0.5f, 0.5f}}));
    EXPECT_EQ(cursor.node(), farSide->children[0]);
    cursor = KdCursor(corner);
    ASSERT_TRUE(cursor.advance({{0, 0, 0}, {1, 0.75f, 0.5f}}));
    EXPECT_EQ(cursor.node(), farSide->children[1]->children[0]);
}

TEST_F(CornerCell, ClimbingGoesUpSeveralLevels) {
    // From the deepest leaf to the root's high child and back.
    KdCursor cursor(corner);
    cursor.locate({5, 0, 0});
    EXPECT_EQ(cursor.node(), tree.root->children[1]);
    cursor.locate({0, 0, 0});
    EXPECT_EQ(cursor.node(), corner);
    cursor.locate({0, 0, 5});
    EXPECT_EQ(cursor.node(), zNode->children[1]);
    cursor.locate({0, 5, 5});
    EXPECT_EQ(cursor.node(), yNode->children[1]);
    cursor.locate({5, 5, 5});
    EXPECT_EQ(cursor.node(), tree.root->children[1]);
    cursor.locate({1, 1, 1});
    EXPECT_EQ(cursor.node(), tree.root->children[1]) << "a point on the faces of the current cell";
    cursor = KdCursor(tree.root);
    cursor.locate({1, 1, 1});
    EXPECT_EQ(cursor.node(), corner) << "from the root: low child at every tie";
}

// Locate from any leaf of built trees ends in a leaf whose closed cell holds the point, and in
// the same leaf as from the root unless the point lies on a splitting plane. From the root with
// any leaf as a hint, it always ends where it ends without one.
TEST(KdCursorLocate, FromAnyLeafAgreesWithTheRoot) {
    int onPlanes = 0, checked = 0;
    for (unsigned seed = 0; seed < 24; ++seed) {
        RandomTree random(seed, test::sphereCountFor(seed + 28), seed);
        auto& [set, tree, leaves, rng, coord, gauss, pickLeaf] = random;
        for (int i = 0; i < 200; ++i) {
            Vec3 p{coord(rng), coord(rng), coord(rng)};
            // Every other point is a corner of a random leaf (with bounded coordinates).
            if (i % 2 == 1) {
                const Box box = boxOf(leaves[pickLeaf(rng)]);
                for (int a = 0; a < 3; ++a) {
                    const float face = (rng() & 1) ? box.max[a] : box.min[a];
                    if (face > -kUnbounded && face < kUnbounded) p[a] = face;
                }
            }
            KdCursor fromRoot(tree.root);
            fromRoot.locate(p);
            ASSERT_TRUE(fromRoot.node()->isLeaf());
            ASSERT_TRUE(fromRoot.node()->refs.contains(p)) << "seed " << seed;
            bool onPlane = false;
            for (int a = 0; a < 3; ++a) {
                const Box box = boxOf(fromRoot.node());
                if (p[a] == box.min[a] || p[a] == box.max[a]) onPlane = true;
            }
            onPlanes += onPlane;
            for (const KdNode* start : leaves) {
                // A hint never changes where a search from the root ends, even for points on
                // the hinted leaf's faces.
                KdCursor hinted(tree.root);
                hinted.locateFromRoot(p, start);
                ASSERT_EQ(hinted.node(), fromRoot.node()) << "seed " << seed << " point " << i;

                KdCursor cursor(start);
                cursor.locate(p);
                ++checked;
                ASSERT_TRUE(cursor.node()->isLeaf());
                ASSERT_TRUE(cursor.node()->refs.contains(p)) << "seed " << seed << " point " << i;
                if (!onPlane) {
                    ASSERT_EQ(cursor.node(), fromRoot.node()) << "seed " << seed << " point " << i;
                }
            }
        }
    }
    EXPECT_GT(onPlanes, 100);
    RecordProperty("locates_checked", checked);
}

// Every successful advance ends in a leaf that shares a face with the one it left, on the side
// the ray travels to; a walk never returns to a leaf it left, and ends with the node unchanged.
TEST(KdCursorAdvance, WalksForwardThroughAdjacentLeaves) {
    for (unsigned seed = 0; seed < 24; ++seed) {
        RandomTree random(seed + 100, test::sphereCountFor(seed + 128), seed);
        auto& [set, tree, leaves, rng, coord, gauss, pickLeaf] = random;
        for (int i = 0; i < 200; ++i) {
            const Ray ray{{coord(rng), coord(rng), coord(rng)}, {gauss(rng), gauss(rng), gauss(rng)}};
            KdCursor cursor(tree.root);
            cursor.locate(ray.origin);
            std::vector<const KdNode*> visited{cursor.node()};
            const KdNode* previous = cursor.node();
            while (cursor.advance(ray)) {
                ASSERT_TRUE(cursor.node()->isLeaf());
                const Box before = boxOf(previous);
                const Box after = boxOf(cursor.node());
                // The new cell shares a face with the old one along some axis, in the ray's
                // direction of travel.
                bool adjacent = false;
                for (int a = 0; a < 3; ++a) {
                    if (ray.direction[a] > 0 && after.min[a] == before.max[a]) adjacent = true;
                    if (ray.direction[a] < 0 && after.max[a] == before.min[a]) adjacent = true;
                }
                ASSERT_TRUE(adjacent) << "seed " << seed << " ray " << i;
                for (const KdNode* seen : visited) ASSERT_NE(seen, cursor.node()) << "seed " << seed << " ray " << i;
                visited.push_back(cursor.node());
                ASSERT_LT(visited.size(), 10000u);
                previous = cursor.node();
            }
            ASSERT_EQ(cursor.node(), previous);
        }
    }
}

// The parameter interval [tIn, tOut] of the ray inside a box, in double; unbounded faces count as
// infinitely far. Empty (tIn > tOut) when the ray misses the box.
void rayInterval(const Ray& ray, const Box& box, double& tIn, double& tOut) {
    tIn = -INFINITY;
    tOut = INFINITY;
    for (int a = 0; a < 3; ++a) {
        const double o = ray.origin[a];
        const double d = ray.direction[a];
        const double lo = box.min[a] <= -kUnbounded ? -INFINITY : box.min[a];
        const double hi = box.max[a] >= kUnbounded ? INFINITY : box.max[a];
        if (d == 0.0) {
            if (o < lo || o > hi) tIn = INFINITY;
            continue;
        }
        double t0 = (lo - o) / d;
        double t1 = (hi - o) / d;
        if (t0 > t1) std::swap(t0, t1);
        tIn = std::max(tIn, t0);
        tOut = std::min(tOut, t1);
    }
}

// The cells a walk visits cover the ray from its origin to infinity without a gap: each cell
// is entered where the previous one was left (up to rounding), so no cell with a real piece of
// the ray is skipped; the walk ends only in a cell that the ray leaves through an unbounded face.
TEST(KdCursorAdvance, VisitedCellsCoverTheRayWithoutGaps) {
    long checkedSteps = 0;
    for (unsigned seed = 0; seed < 24; ++seed) {
        RandomTree random(seed + 200, test::sphereCountFor(seed + 228), seed);
        auto& [set, tree, leaves, rng, coord, gauss, pickLeaf] = random;
        for (int i = 0; i < 300; ++i) {
            Ray ray{{coord(rng), coord(rng), coord(rng)}, {gauss(rng), gauss(rng), gauss(rng)}};
            if (i % 3 == 1) {
                // Origin on a corner, edge or face of a random leaf.
                const Box box = boxOf(leaves[pickLeaf(rng)]);
                for (int a = 0; a < 3; ++a) {
                    const float face = (rng() & 1) ? box.max[a] : box.min[a];
                    if ((rng() % 3) != 0 && face > -kUnbounded && face < kUnbounded) ray.origin[a] = face;
                }
            }
            if (i % 5 == 2) {
                // Axis-parallel, or with one zero component.
                const int axis = static_cast<int>(rng() % 3);
                if (rng() & 1) {
                    ray.direction = {0, 0, 0};
                    ray.direction[axis] = (rng() & 1) ? 1.0f : -1.0f;
                } else {
                    ray.direction[axis] = 0.0f;
                }
            }
            if (!(std::fabs(ray.direction.x) + std::fabs(ray.direction.y) + std::fabs(ray.direction.z) > 0.0f)) {
                ray.direction = {1, 0, 0};
            }
            KdCursor cursor(tree.root);
            cursor.locate(ray.origin);
            double tIn, tOut;
            rayInterval(ray, boxOf(cursor.node()), tIn, tOut);
            ASSERT_LE(tIn, 0.0) << "seed " << seed << " ray " << i << ": the first cell holds the origin";
            ASSERT_GE(tOut, 0.0) << "seed " << seed << " ray " << i;
            double reached = tOut;  // how far along the ray the visited cells reach
            int steps = 0;
            while (cursor.advance(ray)) {
                ASSERT_LT(++steps, 100000);
                rayInterval(ray, boxOf(cursor.node()), tIn, tOut);
                const double tolerance = 1e-5 * (1.0 + std::fabs(reached));
                ASSERT_LE(tIn, reached + tolerance)
                    << "seed " << seed << " ray " << i << " step " << steps << ": a gap, a cell was skipped";
                ASSERT_GE(tOut, reached - tolerance)
                    << "seed " << seed << " ray " << i << " step " << steps << ": the walk went backwards";
                reached = std::max(reached, tOut);
                ++checkedSteps;
            }
            ASSERT_EQ(reached, INFINITY) << "seed " << seed << " ray " << i << ": left the tree through a bounded face";
        }
    }
    RecordProperty("steps_checked", std::to_string(checkedSteps));
}

// advance, literally: the face choice, then a full descent from the top of the far
// subtree towards the exit point. The walk may go straight to the leaf an exit last led to
// instead; it must reach the same leaf.
const KdNode* specAdvance(const KdNode* node, const Ray& ray) {
    const Vec3 o = ray.origin;
    const Vec3 d = ray.direction;
    int side[3];
    float n[3];
    for (int a = 0; a < 3; ++a) {
        side[a] = d[a] > 0.0f ? 1 : 0;
        n[a] = node->refs.faceValue(side[a], a) - o[a];
    }
    int b = 0;
    for (int a = 1; a < 3; ++a) {
        if (d[a] == 0.0f) continue;
        if (d[b] == 0.0f ||
            (static_cast<double>(d[a]) * n[a]) * (static_cast<double>(d[b]) * d[b]) <
                (static_cast<double>(d[b]) * n[b]) * (static_cast<double>(d[a]) * d[a])) {
            b = a;
        }
    }
    const KdNode* through = node->refs.face[side[b] * 3 + b];
    if (through == nullptr) return nullptr;
    const KdNode* next = through->children[side[b]];
    const float t = n[b] / d[b];
    const Vec3 q{o.x + t * d.x, o.y + t * d.y, o.z + t * d.z};
    while (!next->isLeaf()) next = next->children[next->split < q[next->axis] ? 1 : 0];
    return next;
}

TEST(KdCursorAdvance, EveryStepReachesTheLeafOfTheFullDescent) {
    long steps = 0;
    for (unsigned seed = 0; seed < 32; ++seed) {
        RandomTree random(seed + 300, test::sphereCountFor(seed), seed);
        auto& [set, tree, leaves, rng, coord, gauss, pickLeaf] = random;
        for (int i = 0; i < 300; ++i) {
            Ray ray{{coord(rng), coord(rng), coord(rng)}, {gauss(rng), gauss(rng), gauss(rng)}};
            if (i % 2 == 1) {
                // Through a corner or an edge of a leaf: exit points on several planes at once.
                const Box box = boxOf(leaves[pickLeaf(rng)]);
                Vec3 target = ray.origin;
                for (int a = 0; a < 3; ++a) {
                    const float face = (rng() & 1) ? box.max[a] : box.min[a];
                    if (face > -kUnbounded && face < kUnbounded) target[a] = face;
                }
                ray.direction = target - ray.origin;
                if (i % 4 == 3) ray.direction[static_cast<int>(rng() % 3)] = 0.0f;
                if (!(std::fabs(ray.direction.x) + std::fabs(ray.direction.y) + std::fabs(ray.direction.z) > 0.0f)) {
                    ray.direction = {0, 0, 1};
                }
            }
            KdCursor cursor(tree.root);
            cursor.locate(ray.origin);
            for (;;) {
                const KdNode* before = cursor.node();
                ASSERT_NE(before->record, nullptr) << "every leaf of a built tree has its record";
                const KdNode* expected = specAdvance(before, ray);
                const bool moved = cursor.advance(ray);
                ASSERT_EQ(moved, expected != nullptr) << "seed " << seed << " ray " << i;
                if (!moved) {
                    ASSERT_EQ(cursor.node(), before);
                    break;
                }
                ASSERT_EQ(cursor.node(), expected) << "seed " << seed << " ray " << i << " step " << steps;
                ASSERT_LT(++steps, 10000000);
            }
        }
    }
    RecordProperty("steps_compared", std::to_string(steps));
}

// Rays of a fan from one point, as a frame's neighbouring pixels cast them, mostly leave a cell
// through the same face into the same leaf: the walk then takes the leaf cached on the exit
// instead of descending. Every such step must still end where the full descent ends, also
// for fans aimed along splitting planes, where exit points fall on faces of the cached leaf,
// and whatever leaf the caches hold: every other ray finds them overwritten with random leaves
// of the kind an exit caches.
TEST(KdCursorAdvance, CachedLeafIsTakenOnlyWhereTheFullDescentEnds) {
    long steps = 0, cachedSteps = 0;
    for (unsigned seed = 0; seed < 12; ++seed) {
        RandomTree random(seed + 900, test::sphereCountFor(seed), seed);
        auto& [set, tree, leaves, rng, coord, gauss, pickLeaf] = random;
        const Vec3 eye{coord(rng), coord(rng), -30.0f};
        const bool alongPlane = seed % 3 == 0;
        const float planeX = tree.root->isLeaf() ? 0.0f : tree.root->split;
        for (int row = 0; row < 48; ++row) {
            for (int column = 0; column < 48; ++column) {
                Vec3 target{-12.0f + column * 0.5f, -12.0f + row * 0.5f, 0.0f};
                if (alongPlane && tree.root->axis == 0) target.x = planeX;
                const Ray ray{eye, target - eye};
                const bool poisoned = (row + column) % 2 == 1;
                KdCursor cursor(tree.root);
                cursor.locate(ray.origin);
                for (;;) {
                    const KdNode* before = cursor.node();
                    if (poisoned) {
                        // Any leaf an exit may cache: one whose face on the entry side is the
                        // exit's own plane, wherever the exit point falls.
                        for (int f = 0; f < 6; ++f) {
                            const KdLeafRecord::Exit& exit = before->record->exit[f];
                            const KdNode* through = before->refs.face[f];
                            const int entryFace = f < 3 ? f + 3 : f - 3;
                            std::vector<const KdNode*> cacheable;
                            for (const KdNode* leaf : leaves) {
                                if (through != nullptr && leaf->refs.face[entryFace] == through) {
                                    cacheable.push_back(leaf);
                                }
                            }
                            if (!cacheable.empty()) {
                                const KdNode* leaf = cacheable[rng() % cacheable.size()];
                                exit.lastReached.store(leaf->record);
                            }
                        }
                    }
                    const KdNode* expected = specAdvance(before, ray);
                    // What each exit had cached before the step.
                    const KdLeafRecord* cachedBefore[6];
                    for (int f = 0; f < 6; ++f) {
                        cachedBefore[f] = before->record->exit[f].lastReached.load();
                    }
                    const bool moved = cursor.advance(ray);
                    ASSERT_EQ(moved, expected != nullptr) << "seed " << seed << " ray " << row << "," << column;
                    if (!moved) break;
                    ASSERT_EQ(cursor.node(), expected)
                        << "seed " << seed << " ray " << row << "," << column << " step " << steps;
                    for (int f = 0; f < 6; ++f) {
                        const KdNode* through = before->refs.face[f];
                        cachedSteps += through != nullptr && !through->children[f / 3]->isLeaf() &&
                                       cachedBefore[f] != nullptr && cachedBefore[f]->leaf() == expected;
                    }
                    ASSERT_LT(++steps, 10000000);
                }
            }
        }
    }
    EXPECT_GT(cachedSteps, steps / 20) << "coherent rays find their leaf cached";
    RecordProperty("steps_compared", std::to_string(steps));
    RecordProperty("steps_with_the_leaf_cached", std::to_string(cachedSteps));
}

}  // namespace
}  // namespace vrel
