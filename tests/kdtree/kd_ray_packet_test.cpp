// The packet walk: four rays stepping together through empty leaves must end where each ray's
// own walk, step for step, would be, and must part where the rays part.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/constants.h"
#include "geometry/sphere.h"
#include "kd_test_support.h"
#include "kdtree/kd_cursor.h"
#include "kdtree/kd_node.h"
#include "kdtree/kd_ray_packet.h"

namespace vrel {
namespace {

using test::boxOf;
using test::RandomTree;
using test::splitLeaf;

constexpr int kLanes = KdRayPacket::kLanes;
using Rays = Ray[kLanes];

int oppositeFace(int face) { return face < 3 ? face + 3 : face - 3; }

bool strictlyInside(const KdBounds& bounds, Vec3 p) {
    for (int a = 0; a < 3; ++a) {
        if (!(bounds.min[a] < p[a] && p[a] < bounds.max[a])) return false;
    }
    return true;
}

// The leaf as a step arriving through its face `face` sees it: its faces with that one opened.
KdBounds arrivalBounds(const KdLeafRecord& leaf, int face) {
    KdBounds bounds = leaf.faces;
    if (face < 3) {
        bounds.min[face] = -kNoBound;
    } else {
        bounds.max[face - 3] = kNoBound;
    }
    return bounds;
}

// The outcome against each lane's own walk from `start`: `steps` advances, each out of a leaf
// without objects; when the packet left the tree the last of them leaves it too, otherwise the
// own walk then stands in the packet's leaf and goes on from there exactly as a walk continued
// from the packet's cursor does.
::testing::AssertionResult laneWalkMatches(const KdNode* start, const Ray& ray,
                                           KdRayPacket::Outcome outcome, const KdCursor& shared) {
    if (outcome.steps < 0) return ::testing::AssertionFailure() << "negative steps " << outcome.steps;
    if (outcome.leftTree && outcome.steps == 0) {
        return ::testing::AssertionFailure() << "left the tree without a step";
    }
    const KdCursor::RayWalk walk(ray);
    KdCursor own(start);
    for (int step = 1; step <= outcome.steps; ++step) {
        if (own.objects() != nullptr) {
            return ::testing::AssertionFailure()
                   << "step " << step << " of " << outcome.steps << " leaves a leaf with objects";
        }
        const bool moved = own.advance(walk);
        if (outcome.leftTree && step == outcome.steps) {
            if (moved) {
                return ::testing::AssertionFailure()
                       << "the ray's own walk is still in the tree after " << step << " steps";
            }
            return ::testing::AssertionSuccess();
        }
        if (!moved) {
            return ::testing::AssertionFailure()
                   << "the ray's own walk leaves the tree at step " << step << " of " << outcome.steps;
        }
    }
    if (own.node() != shared.node()) {
        return ::testing::AssertionFailure()
               << "after " << outcome.steps << " steps the ray's own walk is in another leaf";
    }
    // The packet's cursor must be one the ray's walk can go on from (its record included).
    KdCursor continued = shared;
    for (int step = 1; step < 100000; ++step) {
        const bool ownMoved = own.advance(walk);
        const bool continuedMoved = continued.advance(walk);
        if (ownMoved != continuedMoved || own.node() != continued.node()) {
            return ::testing::AssertionFailure()
                   << "the walk continued from the packet's cursor parts from the ray's own walk "
                   << step << " steps after the packet stopped";
        }
        if (!ownMoved) return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "endless walk";
}

// Whether the four rays' next step out of `leaf` is one they can take together: the same exit
// face for every lane, computed as a single ray's step computes it, and then either an
// unbounded face (`leaves`) or a cached leaf whose arrival bounds hold every lane's exit point
// strictly.
bool stepSettledForAll(const KdLeafRecord& leaf, const Rays& rays, bool& leaves) {
    int face = -1;
    Vec3 exitPoints[kLanes];
    for (int lane = 0; lane < kLanes; ++lane) {
        const Vec3 o = rays[lane].origin;
        const Vec3 d = rays[lane].direction;
        int side[3];
        float n[3];
        for (int a = 0; a < 3; ++a) {
            side[a] = d[a] > 0.0f ? CellRefs::kMaxSide : CellRefs::kMinSide;
            n[a] = leaf.leaf()->refs.faceValue(side[a], a) - o[a];
        }
        int b = 0;
        for (int a = 1; a < 3; ++a) {
            if ((static_cast<double>(d[a]) * n[a]) * (static_cast<double>(d[b]) * d[b]) <
                (static_cast<double>(d[b]) * n[b]) * (static_cast<double>(d[a]) * d[a])) {
                b = a;
            }
        }
        const int laneFace = side[b] * 3 + b;
        if (lane > 0 && laneFace != face) return false;
        face = laneFace;
        const float t = n[b] / d[b];
        exitPoints[lane] = {o.x + t * d.x, o.y + t * d.y, o.z + t * d.z};
    }
    leaves = KdCursor::Step::opensOutward(leaf, face);
    if (leaves) return true;
    const KdLeafRecord::Exit& exit = leaf.exit[face];
    const KdLeafRecord* cached = exit.lastReached.load();
    if (cached == nullptr) return false;
    for (const Vec3& p : exitPoints) {
        if (!strictlyInside(arrivalBounds(*cached, oppositeFace(face)), p)) return false;
    }
    return true;
}

// Every exit of a tree's leaves with the leaves it may cache: those whose face on the entry
// side is the exit's own plane (see KdCursor::remember). Any of them is a state the caches can
// be in, since rays through other points of the face leave them there.
class ExitCaches {
public:
    explicit ExitCaches(const std::vector<const KdNode*>& leaves) {
        for (const KdNode* leaf : leaves) {
            for (int f = 0; f < 6; ++f) {
                const KdLeafRecord::Exit& exit = leaf->record->exit[f];
                const KdNode* through = leaf->refs.face[f];
                Entry entry{&exit, {}};
                for (const KdNode* other : leaves) {
                    if (through != nullptr && other->refs.face[oppositeFace(f)] == through) {
                        entry.cacheable.push_back(other->record);
                    }
                }
                if (!entry.cacheable.empty()) entries.push_back(std::move(entry));
            }
        }
    }

    // Overwrites about half the caches with a random cacheable leaf, or empties them.
    void poison(std::mt19937& rng) const {
        for (const Entry& entry : entries) {
            const unsigned roll = rng() % 16;
            if (roll < 8) continue;
            entry.exit->lastReached.store(
                roll == 8 ? nullptr : entry.cacheable[rng() % entry.cacheable.size()]);
        }
    }

private:
    struct Entry {
        const KdLeafRecord::Exit* exit;
        std::vector<const KdLeafRecord*> cacheable;
    };
    std::vector<Entry> entries;
};

// How the four rays of a random packet relate.
enum class PacketKind {
    kFan,             // one origin, directions scattered around one direction
    kNearbyOrigins,   // origins scattered around one point, directions too
    kTurned,          // a fan whose last two lanes trade their main axis for another one
    kAlongAPlane,     // origins on a face of the leaf, barely moving off that plane
    kAtAnEdge,        // one origin, aimed at points of an edge of a random leaf
    kCount,
};

using test::pointIn;
using test::unitRandom;

// Four rays from one point of `leaf` through points of an edge of a random leaf (of a face, when
// that leaf is unbounded on one of the sides picked). Exit points there fall on two planes at
// once, or a rounding off them, and the step's exact arithmetic decides which leaf a ray enters.
void makeEdgePacket(const KdNode* leaf, RandomTree& random, Rays& rays) {
    std::mt19937& rng = random.rng;
    const Vec3 origin = pointIn(boxOf(leaf), rng);
    const Box aim = boxOf(random.leaves[random.pickLeaf(rng)]);
    const int free = static_cast<int>(rng() % 3);
    Vec3 edge;
    for (int a = 0; a < 3; ++a) edge[a] = rng() % 2 == 0 ? aim.min[a] : aim.max[a];
    for (Ray& ray : rays) {
        Vec3 target = pointIn(aim, rng);
        for (int a = 0; a < 3; ++a) {
            if (a != free && -kUnbounded < edge[a] && edge[a] < kUnbounded) target[a] = edge[a];
        }
        ray = {origin, target - origin};
    }
}

// Four rays starting in (or on the faces of) `leaf`, of the given kind. Their spread runs from
// identical rays to rays that part within a few cells. Half the packets aim at a random point
// among the spheres, where the cells are small and hold objects.
void makePacket(PacketKind kind, const KdNode* leaf, RandomTree& random, Rays& rays) {
    if (kind == PacketKind::kAtAnEdge) {
        makeEdgePacket(leaf, random, rays);
        return;
    }
    std::mt19937& rng = random.rng;
    static const float spreads[] = {0.0f, 1e-6f, 1e-4f, 1e-3f, 1e-2f, 0.05f, 0.2f};
    const float spread = spreads[rng() % (sizeof spreads / sizeof spreads[0])];
    const Box box = boxOf(leaf);
    const Vec3 origin = pointIn(box, rng);
    Vec3 direction = unitRandom(rng, random.gauss);
    if (rng() % 2 == 0) {
        const Vec3 target{random.coord(rng), random.coord(rng), random.coord(rng)};
        const Vec3 towards = target - origin;
        const float length = std::sqrt(dot(towards, towards));
        if (length > 1e-3f) direction = towards * (1.0f / length);
    }
    auto jitter = [&](Vec3 v) {
        return Vec3{v.x + spread * random.gauss(rng), v.y + spread * random.gauss(rng),
                    v.z + spread * random.gauss(rng)};
    };
    for (Ray& ray : rays) {
        ray.origin = kind == PacketKind::kNearbyOrigins ? jitter(origin) : origin;
        ray.direction = jitter(direction);
    }
    if (kind == PacketKind::kTurned) {
        // Every component keeps its sign (rays heading apart along an axis never walk together),
        // but the last two lanes head mostly along another axis, so they part from the others.
        int main = 0;
        for (int a = 1; a < 3; ++a) {
            if (std::fabs(direction[a]) > std::fabs(direction[main])) main = a;
        }
        const int other = (main + 1 + static_cast<int>(rng() % 2)) % 3;
        for (int lane = 2; lane < kLanes; ++lane) {
            Vec3& d = rays[lane].direction;
            const float along = d[main];
            d[main] = std::copysign(d[other], along);
            d[other] = std::copysign(along, d[other]);
        }
    }
    if (kind == PacketKind::kAlongAPlane) {
        // On one or two bounded faces, with tiny components along their axes: exit points keep
        // the face's coordinate, so they fall on the planes of the cells beyond. The lanes head
        // the same way or, now and then, either way off the plane.
        const int first = static_cast<int>(rng() % 3);
        const int axes = 1 + static_cast<int>(rng() % 2);
        const bool mixedSigns = rng() % 4 == 0;
        for (int k = 0; k < axes; ++k) {
            const int a = (first + k) % 3;
            const float face = rng() % 2 == 0 ? box.min[a] : box.max[a];
            if (!(-kUnbounded < face && face < kUnbounded)) continue;
            const float sign = rng() % 2 == 0 ? 1.0f : -1.0f;
            for (int lane = 0; lane < kLanes; ++lane) {
                rays[lane].origin[a] = face;
                const float laneSign = mixedSigns && lane % 2 == 1 ? -sign : sign;
                rays[lane].direction[a] = laneSign * 1e-20f * (1.0f + static_cast<float>(lane));
            }
        }
    }
}

// Random packets over random trees. With the caches as the walks leave them, and with about
// half of them overwritten before every packet by other leaves they may hold (exit points on
// those leaves' faces included), every lane's own walk goes through the packet's leaves, and
// the packet does not stop where every lane's next step is settled.
TEST(KdRayPacket, EveryLaneWalksThePacketsLeaves) {
    for (const bool poisoned : {false, true}) {
        SCOPED_TRACE(poisoned ? "caches poisoned" : "caches as the walks leave them");
        int packets = 0, severalSteps = 0, leftTree = 0, parted = 0, reachedObjects = 0;
        int byKind[static_cast<int>(PacketKind::kCount)] = {};
        for (unsigned seed = 0; seed < 24; ++seed) {
            RandomTree random(seed + 500, test::sphereCountFor(seed + 3), seed);
            const KdTree& tree = random.tree;
            std::vector<const KdNode*> emptyLeaves;
            for (const KdNode* leaf : random.leaves) {
                ASSERT_NE(leaf->record, nullptr);
                if (leaf->objects == nullptr) emptyLeaves.push_back(leaf);
            }
            if (emptyLeaves.empty()) continue;
            const ExitCaches caches(random.leaves);
            for (int i = 0; i < 400; ++i) {
                const auto kind = static_cast<PacketKind>(i % static_cast<int>(PacketKind::kCount));
                Rays rays;
                makePacket(kind, emptyLeaves[random.rng() % emptyLeaves.size()], random, rays);
                // As the pixel loop starts a packet: each origin located from the root, all in
                // one empty leaf.
                const KdNode* start = nullptr;
                bool sameLeaf = true;
                for (const Ray& ray : rays) {
                    KdCursor located(tree.root);
                    located.locateFromRoot(ray.origin);
                    if (start == nullptr) start = located.node();
                    sameLeaf = sameLeaf && located.node() == start;
                }
                const KdRayPacket packet(rays);
                if (!sameLeaf || start->objects != nullptr || !packet.walkable()) continue;
                if (poisoned) caches.poison(random.rng);

                KdCursor shared(start);
                const KdRayPacket::Outcome outcome = packet.walkEmptyLeaves(shared);
                const std::string where = "seed " + std::to_string(seed) + " packet " + std::to_string(i);
                if (!outcome.leftTree && shared.objects() == nullptr) {
                    bool leaves = false;
                    ASSERT_FALSE(stepSettledForAll(*shared.node()->record, rays, leaves))
                        << where << ": stopped after " << outcome.steps
                        << " steps where all four take the next one together"
                        << (leaves ? ", out of the tree" : "");
                }
                for (int lane = 0; lane < kLanes; ++lane) {
                    ASSERT_TRUE(laneWalkMatches(start, rays[lane], outcome, shared))
                        << where << " lane " << lane;
                }
                ++packets;
                ++byKind[static_cast<int>(kind)];
                severalSteps += outcome.steps >= 3;
                leftTree += outcome.leftTree;
                parted += !outcome.leftTree && shared.objects() == nullptr;
                reachedObjects += !outcome.leftTree && shared.objects() != nullptr;
            }
        }
        // Enough of every kind of packet and of every way a shared walk ends.
        for (int count : byKind) EXPECT_GT(count, 1000);
        EXPECT_GT(severalSteps, packets / 20);
        EXPECT_GT(leftTree, packets / 10);
        EXPECT_GT(parted, packets / 10);
        EXPECT_GT(reachedObjects, packets / 40);
        const std::string prefix = poisoned ? "poisoned_" : "";
        RecordProperty(prefix + "packets", packets);
        RecordProperty(prefix + "several_steps", severalSteps);
        RecordProperty(prefix + "left_tree", leftTree);
        RecordProperty(prefix + "parted", parted);
        RecordProperty(prefix + "reached_objects", reachedObjects);
    }
}

// A tree whose walks are known; every cell is empty except `low`:
//   above     z > 1
//   top       z <= 1, y > 4
//   start     z <= 1, y <= 4, x <= 0
//   middle    z <= 1, y <= 4, 0 < x <= 2
//   low       z <= 1, y <= 0, x > 2       (lists a sphere)
//   high      z <= 1, 0 < y <= 4, x > 2
// Every exit caches its only cacheable leaf from the start, except middle's max x exit, which
// may hold low or high; each case says which.
class KnownCells : public ::testing::Test {
protected:
    void SetUp() override {
        tree.root = new KdNode();
        splitLeaf(tree.root, 2, 1.0f);
        above = tree.root->children[1];
        KdNode* below = splitLeaf(tree.root->children[0], 1, 4.0f);
        top = below->children[1];
        KdNode* front = splitLeaf(below->children[0], 0, 0.0f);
        start = front->children[0];
        KdNode* right = splitLeaf(front->children[1], 0, 2.0f);
        middle = right->children[0];
        KdNode* beyond = splitLeaf(right->children[1], 1, 0.0f);
        low = beyond->children[0];
        high = beyond->children[1];
        pushFront(low->objects, &ball);
        tree.linkLeafRecords();
    }

    const KdLeafRecord::Exit& middleMaxX() const {
        return middle->record->exit[CellRefs::kMaxSide * 3 + 0];
    }

    // Four near-parallel rays that, from start, cross middle and high, then top and above.
    static constexpr Vec3 together[kLanes] = {
        {1, 0.1f, 0.001f}, {1, 0.11f, 0.0012f}, {1, 0.09f, 0.0011f}, {1, 0.105f, 0.0009f}};

    Sphere ball{{1.0f, {4, -2, 0}}, nullptr};
    KdTree tree;
    KdNode* above = nullptr;
    KdNode* top = nullptr;
    KdNode* start = nullptr;
    KdNode* middle = nullptr;
    KdNode* low = nullptr;
    KdNode* high = nullptr;
};

TEST_F(KnownCells, CachesStartAsTheTableAssumes) {
    EXPECT_EQ(start->record->exit[CellRefs::kMaxSide * 3 + 0].lastReached.load(), middle->record);
    EXPECT_EQ(start->record->exit[CellRefs::kMaxSide * 3 + 2].lastReached.load(), above->record);
    EXPECT_EQ(high->record->exit[CellRefs::kMaxSide * 3 + 1].lastReached.load(), top->record);
    EXPECT_EQ(top->record->exit[CellRefs::kMaxSide * 3 + 2].lastReached.load(), above->record);
    EXPECT_EQ(middleMaxX().lastReached.load(), nullptr) << "the far side is not a leaf";
}

// Each case holds for every order of its four rays among the lanes, and every lane's own walk
// agrees with the outcome.
TEST_F(KnownCells, PacketsStopWhereTheirRaysPartOrTheCacheDoesNotSettleTheStep) {
    struct Case {
        const char* what;
        Vec3 origin;
        Vec3 directions[kLanes];
        const KdNode* middleCaches;  // what middle's max x exit holds
        int steps;
        bool leftTree;
        const KdNode* end;  // the cursor's leaf when the packet stays in the tree
    } cases[] = {
        {"all leave through start's unbounded min x face", {-1, 1, 0},
         {{-1, -0.1f, -0.01f}, {-1, -0.2f, -0.02f}, {-1, -0.15f, -0.03f}, {-1, -0.05f, -0.015f}},
         high, 1, true, nullptr},
        {"two leave through max x, two through max y", {-1, 3.5f, 0},
         {{1, 0.1f, 0.01f}, {1, 0.2f, 0.005f}, {0.1f, 1, 0.01f}, {0.2f, 1, 0.005f}},
         high, 0, false, start},
        {"three leave through max x, one through max y", {-1, 3.5f, 0},
         {{1, 0.1f, 0.01f}, {1, 0.2f, 0.005f}, {1, 0.3f, 0.02f}, {0.1f, 1, 0.015f}},
         high, 0, false, start},
        {"three leave through max x, one through max z", {-1, 1, 0},
         {{1, 0.1f, 0.5f}, {1, 0.1f, 0.4f}, {1, 0.1f, 0.05f}, {1, 0.1f, 2}},
         high, 0, false, start},
        // x before y for two lanes, y before x for the others: all meet max z first.
        {"all leave through max z, past the unbounded faces above", {-1, 3.5f, 0},
         {{0.5f, 0.1f, 1}, {0.4f, 0.1f, 1}, {0.1f, 0.4f, 1}, {0.1f, 0.3f, 1}},
         high, 2, true, nullptr},
        {"all cross middle and high, then top and above", {-1, 1, 0},
         {together[0], together[1], together[2], together[3]}, high, 5, true, nullptr},
        // The first lane's own descent finds high, and every lane's exit point is inside it.
        {"middle's cache is empty", {-1, 1, 0},
         {together[0], together[1], together[2], together[3]}, nullptr, 5, true, nullptr},
        {"middle's cache holds the leaf beside the exit points", {-1, 1, 0},
         {together[0], together[1], together[2], together[3]}, low, 5, true, nullptr},
        // The first lane's descent finds low, which does not hold the others strictly.
        {"lanes part between low and high", {1, -0.05f, 0},
         {{1, 0.01f, 0.01f}, {1, 0.02f, 0.01f}, {1, 0.1f, 0.01f}, {1, 0.08f, 0.01f}}, low, 0, false,
         middle},
        {"two steps to the leaf with objects", {-1, -1, 0},
         {together[0], together[1], together[2], together[3]}, low, 2, false, low},
        {"starting in the leaf with objects", {3, -1, 0},
         {together[0], together[1], together[2], together[3]}, low, 0, false, low},
        // From (1, -1) along (1, 1) the exit points are (2, 0, z): on the plane between low and
        // high, where the descent takes low. Neither holds them strictly.
        {"exit points on the far side's plane, high cached", {1, -1, 0},
         {{1, 1, 0.01f}, {1, 1, 0.02f}, {1, 1, 0.015f}, {1, 1, 0.005f}}, high, 0, false, middle},
        {"exit points on the far side's plane, low cached", {1, -1, 0},
         {{1, 1, 0.01f}, {1, 1, 0.02f}, {1, 1, 0.015f}, {1, 1, 0.005f}}, low, 0, false, middle},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        int order[kLanes] = {0, 1, 2, 3};
        do {
            middleMaxX().lastReached.store(k.middleCaches != nullptr ? k.middleCaches->record : nullptr);
            Rays rays;
            for (int lane = 0; lane < kLanes; ++lane) rays[lane] = {k.origin, k.directions[order[lane]]};
            const KdRayPacket packet(rays);
            ASSERT_TRUE(packet.walkable());
            KdCursor cursor(tree.root);
            cursor.locateFromRoot(k.origin);
            const KdNode* from = cursor.node();
            const KdRayPacket::Outcome outcome = packet.walkEmptyLeaves(cursor);
            const std::string lanes = "lanes in order " + std::to_string(order[0]) + std::to_string(order[1]) +
                                      std::to_string(order[2]) + std::to_string(order[3]);
            EXPECT_EQ(outcome.steps, k.steps) << lanes;
            EXPECT_EQ(outcome.leftTree, k.leftTree) << lanes;
            if (!k.leftTree) {
                EXPECT_EQ(cursor.node(), k.end) << lanes;
            }
            for (int lane = 0; lane < kLanes; ++lane) {
                EXPECT_TRUE(laneWalkMatches(from, rays[lane], outcome, cursor)) << lanes << " lane " << lane;
            }
        } while (std::next_permutation(order, order + kLanes));
    }
}

// Where the cache does not settle the shared step, the first lane's descent does, and the exit
// then caches what it found, as a single ray's step would.
TEST_F(KnownCells, TheFirstLanesDescentFillsAnExitTheCacheDidNotSettle) {
    for (const KdNode* before : {static_cast<const KdNode*>(nullptr), static_cast<const KdNode*>(low)}) {
        middleMaxX().lastReached.store(before != nullptr ? before->record : nullptr);
        Rays rays;
        for (int lane = 0; lane < kLanes; ++lane) rays[lane] = {{-1, 1, 0}, together[lane]};
        KdCursor cursor(start);
        const KdRayPacket::Outcome outcome = KdRayPacket(rays).walkEmptyLeaves(cursor);
        EXPECT_EQ(outcome.steps, 5);
        EXPECT_TRUE(outcome.leftTree);
        EXPECT_EQ(middleMaxX().lastReached.load(), high->record);
    }
    // Exit points on the plane between low and high: the descent takes low, which the exit may
    // cache, but no lane is strictly inside it.
    middleMaxX().lastReached.store(high->record);
    Rays rays;
    for (int lane = 0; lane < kLanes; ++lane) {
        rays[lane] = {{1, -1, 0}, {1, 1, 0.01f * static_cast<float>(lane + 1)}};
    }
    KdCursor cursor(middle);
    EXPECT_EQ(KdRayPacket(rays).walkEmptyLeaves(cursor).steps, 0);
    EXPECT_EQ(cursor.node(), middle);
    EXPECT_EQ(middleMaxX().lastReached.load(), low->record);
}

// A zero component takes the single step's own path (a zero never wins the face choice), and
// rays that head apart along an axis do not look at the same face of it: neither packet walks.
// A step tests a cached leaf's arrival bounds without keeping them: the cell with the face
// arrived through opened. For every face, one ray's and four rays' tests must agree with the
// bounds built here, on points inside, on and beyond each face, and at infinities and NaN.
TEST(KdStepArrival, EveryFaceOpensExactlyItsOwnBoundInEveryForm) {
    KdLeafRecord leaf{};
    const float mins[4] = {-1.0f, -2.0f, -kUnbounded, 0.0f};  // unbounded below on z
    const float maxs[4] = {1.0f, 2.0f, 3.0f, 0.0f};
    std::copy(mins, mins + 4, leaf.faces.min);
    std::copy(maxs, maxs + 4, leaf.faces.max);
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> values[3];
    for (int a = 0; a < 3; ++a) {
        values[a] = {0.5f, mins[a], maxs[a], std::nextafter(mins[a], 0.0f), -5.0f, 5.0f, inf, -inf, nan};
    }
    std::vector<Vec3> points;
    for (float x : values[0]) {
        for (float y : values[1]) {
            for (float z : values[2]) points.push_back({x, y, z});
        }
    }
    using One = KdStep<lanes::OneRay>;
    using Four = KdStep<lanes::FourRays>;
    for (int face = 0; face < 6; ++face) {
        const KdBounds expected = arrivalBounds(leaf, face);
        int inside = 0;
        for (std::size_t i = 0; i < points.size(); ++i) {
            const bool want = strictlyInside(expected, points[i]);
            inside += want;
            EXPECT_EQ(One::strictlyInsideOnArrival(leaf, face, lanes::OneRay::point(points[i])) != 0, want)
                << "face " << face << " point " << i;
            Rays four;
            for (int lane = 0; lane < kLanes; ++lane) {
                four[lane] = {points[(i + lane * 7) % points.size()], {1, 1, 1}};
            }
            const int mask =
                Four::strictlyInsideOnArrival(leaf, face, RaysInLanes<lanes::FourRays>::pack(four).origin);
            for (int lane = 0; lane < kLanes; ++lane) {
                EXPECT_EQ((mask >> lane & 1) != 0, strictlyInside(expected, four[lane].origin))
                    << "face " << face << " point " << i << " in lane " << lane;
            }
        }
        EXPECT_GT(inside, 0) << "face " << face;
    }
}

TEST(KdRayPacket, WalkableOnlyWithSharedSidesAndNoZeroComponents) {
    const Vec3 base[kLanes] = {{1, -0.5f, 0.25f}, {0.5f, -1, 0.25f}, {1, -0.5f, 2}, {0.1f, -0.2f, 0.3f}};
    Rays rays;
    for (int lane = 0; lane < kLanes; ++lane) rays[lane] = {{0, 0, 0}, base[lane]};
    EXPECT_TRUE(KdRayPacket(rays).walkable());
    rays[2].direction = {1e-30f, -1e30f, 1e-30f};
    EXPECT_TRUE(KdRayPacket(rays).walkable()) << "tiny and huge components";
    for (const float change : {0.0f, -0.0f, -1.0f}) {
        for (int lane = 0; lane < kLanes; ++lane) {
            for (int axis = 0; axis < 3; ++axis) {
                Rays changed;
                for (int l = 0; l < kLanes; ++l) changed[l] = {{0, 0, 0}, base[l]};
                float& component = changed[lane].direction[axis];
                component = change == -1.0f ? -component : change;
                EXPECT_FALSE(KdRayPacket(changed).walkable())
                    << "lane " << lane << " axis " << axis
                    << (change == -1.0f ? " heads the other way" : std::signbit(change) ? " -0" : " +0");
            }
        }
    }
}

}  // namespace
}  // namespace vrel
