// The packet walk (render/closest_hits_in_lanes.h) at every width this processor runs: each
// lane must get exactly the hit, the distance, the leaf and the step count of its own ray's
// walk (Scene::findClosestHit from the leaf of its origin), however the rays of the packet
// part, rejoin, leave the tree or finish.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "../kdtree/kd_test_support.h"
#include "core/constants.h"
#include "core/node_pool.h"
#include "geometry/mesh.h"
#include "geometry/mesh_shapes.h"
#include "geometry/sphere.h"
#include "geometry/triangle.h"
#include "kdtree/kd_build_method.h"
#include "kdtree/kd_cursor.h"
#include "render/lane_kernels.h"
#include "render/scene.h"
#include "render_test_support.h"

namespace vrel {
namespace {

using test::RandomTree;

// Every path this processor runs, with its kernels; the active path is left as it was.
std::vector<const LaneKernels*> runnableKernels() {
    std::vector<const LaneKernels*> kernels;
    const LanePath previous = activeLaneKernels().path;
    for (const LanePath path : {LanePath::Scalar, LanePath::Sse2, LanePath::Avx2, LanePath::Avx512}) {
        if (useLanePath(path)) kernels.push_back(&activeLaneKernels());
    }
    useLanePath(previous);
    return kernels;
}

// A ray's own walk, as the single-ray renderer takes it.
struct OwnWalk {
    const Shape* shape;
    float t;
    const KdNode* leaf;  // where the hit was accepted (the cursor's leaf at the end)
    int steps;
};

OwnWalk ownWalk(const KdNode* root, const Ray& ray) {
    KdCursor cursor(root);
    cursor.locateFromRoot(ray.origin);
    OwnWalk own{nullptr, 0.0f, nullptr, 0};
    own.shape = Scene::findClosestHit(ray, own.t, cursor, &own.steps);
    own.leaf = cursor.node();
    return own;
}

bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The rays of one packet: up to kMaxLanes of them, lane i of the kernel's width holding
// rays[i]; lanes outside `lanes` hold NaN, which the walk must never read as a ray.
struct Packet {
    std::vector<Ray> rays;
    int lanes = 0;
    std::vector<const KdNode*> hints;  // per lane, or empty for none
};

// Runs the packet at the kernel's width, with `scratch` (a fresh one when null) and groups of
// at least `fewestTogether` rays walking together, and compares each lane with its own ray's
// walk.
::testing::AssertionResult eachLaneWalksAsItsRay(const LaneKernels& kernels, const KdNode* root,
                                                 const Packet& packet, PacketScratch* scratch = nullptr,
                                                 int fewestTogether = 2) {
    PacketScratch fresh{};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    PacketRays rays;
    for (int a = 0; a < 3; ++a) {
        for (int i = 0; i < kMaxLanes; ++i) rays.origin[a][i] = rays.direction[a][i] = nan;
    }
    const KdNode* hints[kMaxLanes] = {};
    const int width = kernels.lanes;
    const int lanes = packet.lanes & ((1 << width) - 1);
    for (int i = 0; i < width && i < static_cast<int>(packet.rays.size()); ++i) {
        if ((lanes >> i & 1) == 0) continue;
        for (int a = 0; a < 3; ++a) {
            rays.origin[a][i] = packet.rays[i].origin[a];
            rays.direction[a][i] = packet.rays[i].direction[a];
        }
        if (!packet.hints.empty()) hints[i] = packet.hints[i];
    }
    PacketHits hits;
    kernels.closestHits(root, rays, lanes, hints, fewestTogether, scratch != nullptr ? *scratch : fresh, hits);
    for (int i = 0; i < width; ++i) {
        if ((lanes >> i & 1) == 0) continue;
        const OwnWalk own = ownWalk(root, packet.rays[i]);
        std::string problem;
        if (hits.shape[i] != own.shape) {
            problem = own.shape == nullptr ? "a hit where its own walk has none"
                                           : hits.shape[i] == nullptr ? "no hit where its own walk has one"
                                                                      : "another shape than its own walk's";
        } else if (!sameBits(hits.t[i], own.t)) {
            problem = "t " + std::to_string(hits.t[i]) + " against " + std::to_string(own.t);
        } else if (own.shape != nullptr && hits.leaf[i] != own.leaf) {
            problem = "accepted in another leaf";
        } else if (hits.steps[i] != own.steps) {
            problem = std::to_string(hits.steps[i]) + " steps against " + std::to_string(own.steps);
        }
        if (!problem.empty()) {
            return ::testing::AssertionFailure() << lanePathName(kernels.path) << " lane " << i << ": " << problem
                                                 << " (groups of " << fewestTogether << " rays or more together)";
        }
    }
    return ::testing::AssertionSuccess();
}

// ---- Random packets over random trees ----

// The fewest rays that walk on as a group, as the pixel loop sets it (2 in small trees, 8 or
// the packet's width in large ones), and 17, more than any packet holds: every ray on its own
// from its first leaf. Packets take them in turn.
constexpr int kFewestTogether[] = {2, 5, 8, kMaxLanes + 1};
int fewestTogetherFor(int packetIndex) { return kFewestTogether[packetIndex % std::size(kFewestTogether)]; }

enum class Kind {
    kFan,             // one origin, directions scattered around one direction
    kNearbyOrigins,   // origins scattered around one point, directions too
    kTurned,          // a fan whose upper half trades its main axis for another one
    kHeadingApart,    // a fan whose odd lanes head the other way along one axis
    kZeroComponents,  // a fan with exact zeros (+0 and -0) in some lanes' components
    kAlongAPlane,     // origins on a face of their leaf, barely moving off that plane
    kTowardsALight,   // from the hits of a fan towards one point, as shadow rays
    kScattered,       // unrelated rays from anywhere
    kCount,
};

const char* nameOf(Kind kind) {
    static const char* const names[] = {"fan", "nearby origins", "turned", "heading apart", "zero components",
                                        "along a plane", "towards a light", "scattered"};
    return names[static_cast<int>(kind)];
}

using test::pointIn;
using test::unitRandom;

Packet makePacket(Kind kind, RandomTree& random) {
    std::mt19937& rng = random.rng;
    static const float spreads[] = {0.0f, 1e-6f, 1e-4f, 1e-3f, 1e-2f, 0.05f, 0.2f};
    const float spread = spreads[rng() % (sizeof spreads / sizeof spreads[0])];
    const KdNode* leaf = random.leaves[random.pickLeaf(rng)];
    const Box box = test::boxOf(leaf);
    const Vec3 origin = pointIn(box, rng);
    Vec3 direction = unitRandom(rng, random.gauss);
    if (rng() % 2 == 0) {
        // Aimed among the spheres, where the cells are small and hold objects.
        const Vec3 target{random.coord(rng) * 0.5f, random.coord(rng) * 0.5f, random.coord(rng) * 0.5f};
        const Vec3 towards = target - origin;
        const float length = std::sqrt(dot(towards, towards));
        if (length > 1e-3f) direction = towards * (1.0f / length);
    }
    auto jitter = [&](Vec3 v) {
        return Vec3{v.x + spread * random.gauss(rng), v.y + spread * random.gauss(rng),
                    v.z + spread * random.gauss(rng)};
    };
    Packet packet;
    packet.rays.resize(kMaxLanes);
    for (Ray& ray : packet.rays) {
        ray.origin = kind == Kind::kNearbyOrigins ? jitter(origin) : origin;
        ray.direction = jitter(direction);
    }
    int main = 0;
    for (int a = 1; a < 3; ++a) {
        if (std::fabs(direction[a]) > std::fabs(direction[main])) main = a;
    }
    const int other = (main + 1 + static_cast<int>(rng() % 2)) % 3;
    switch (kind) {
    case Kind::kTurned:
        for (int lane = kMaxLanes / 2; lane < kMaxLanes; ++lane) {
            Vec3& d = packet.rays[lane].direction;
            const float along = d[main];
            d[main] = std::copysign(d[other], along);
            d[other] = std::copysign(along, d[other]);
        }
        break;
    case Kind::kHeadingApart:
        for (int lane = 1; lane < kMaxLanes; lane += 2) {
            Vec3& d = packet.rays[lane].direction;
            d[other] = -d[other];
        }
        break;
    case Kind::kZeroComponents:
        for (int lane = 0; lane < kMaxLanes; ++lane) {
            Vec3& d = packet.rays[lane].direction;
            const unsigned roll = rng() % 4;
            if (roll == 0) d[other] = 0.0f;
            if (roll == 1) d[other] = -0.0f;
            if (roll == 2) d[(other + 1) % 3] = 0.0f;
        }
        break;
    case Kind::kAlongAPlane: {
        const int axis = static_cast<int>(rng() % 3);
        const float face = rng() % 2 == 0 ? box.min[axis] : box.max[axis];
        if (-kUnbounded < face && face < kUnbounded) {
            const float sign = rng() % 2 == 0 ? 1.0f : -1.0f;
            for (int lane = 0; lane < kMaxLanes; ++lane) {
                packet.rays[lane].origin[axis] = face;
                packet.rays[lane].direction[axis] = sign * 1e-20f * static_cast<float>(1 + lane % 3);
            }
        }
        break;
    }
    case Kind::kTowardsALight: {
        const Vec3 light{random.coord(rng), random.coord(rng), random.coord(rng)};
        for (Ray& ray : packet.rays) {
            const OwnWalk hit = ownWalk(random.tree.root, ray);
            if (hit.shape != nullptr) {
                ray.origin = {hit.t * ray.direction.x + ray.origin.x, hit.t * ray.direction.y + ray.origin.y,
                              hit.t * ray.direction.z + ray.origin.z};
            }
            ray.direction = light - ray.origin;
        }
        break;
    }
    case Kind::kScattered:
        for (Ray& ray : packet.rays) {
            ray.origin = pointIn(test::boxOf(random.leaves[random.pickLeaf(rng)]), rng);
            ray.direction = unitRandom(rng, random.gauss);
        }
        break;
    default:
        break;
    }
    // Now and then some lanes hold no ray; and the hints are none, the true leaves or wrong ones.
    packet.lanes = rng() % 3 == 0 ? static_cast<int>(rng() & 0xFFFF) | 1 : 0xFFFF;
    const unsigned hinting = rng() % 3;
    if (hinting != 0) {
        for (const Ray& ray : packet.rays) {
            KdCursor located(random.tree.root);
            located.locateFromRoot(ray.origin);
            packet.hints.push_back(hinting == 1 ? located.node() : random.leaves[random.pickLeaf(rng)]);
        }
    }
    return packet;
}

// With the caches as the walks leave them, and with about half of them overwritten before
// every packet by other leaves they may hold, so that a step cannot lean on the cache holding
// what the packet's own rays last reached.
TEST(ClosestHitsInLanes, RandomPacketsGiveEachLaneItsOwnRaysHit) {
    const std::vector<const LaneKernels*> paths = runnableKernels();
    ASSERT_FALSE(paths.empty());
    int packets = 0, mixedHits = 0, mixedSteps = 0, severalLeaves = 0;
    int byKind[static_cast<int>(Kind::kCount)] = {};
    for (unsigned seed = 0; seed < 24; ++seed) {
        RandomTree random(seed + 700, test::sphereCountFor(seed + 3), seed);
        std::mt19937 poisonRng(seed);
        for (int i = 0; i < 120; ++i) {
            const auto kind = static_cast<Kind>(i % static_cast<int>(Kind::kCount));
            const Packet packet = makePacket(kind, random);
            if (i % 2 == 1) {
                for (const KdNode* leaf : random.leaves) {
                    for (const KdLeafRecord::Exit& exit : leaf->record->exit) {
                        if (poisonRng() % 2 == 0) exit.lastReached.store(nullptr);
                    }
                }
            }
            for (const LaneKernels* kernels : paths) {
                ASSERT_TRUE(eachLaneWalksAsItsRay(*kernels, random.tree.root, packet, nullptr, fewestTogetherFor(i / 2)))
                    << "seed " << seed << " packet " << i << " (" << nameOf(kind) << ")";
            }
            // What the packet's rays do, from their own walks, at the widest width.
            int hitLanes = 0, lanes = 0;
            std::vector<int> steps;
            std::vector<const KdNode*> leaves;
            for (int lane = 0; lane < kMaxLanes; ++lane) {
                if ((packet.lanes >> lane & 1) == 0) continue;
                const OwnWalk own = ownWalk(random.tree.root, packet.rays[lane]);
                ++lanes;
                hitLanes += own.shape != nullptr;
                steps.push_back(own.steps);
                if (own.shape != nullptr) leaves.push_back(own.leaf);
            }
            ++packets;
            ++byKind[static_cast<int>(kind)];
            mixedHits += hitLanes > 0 && hitLanes < lanes;
            mixedSteps += std::count(steps.begin(), steps.end(), steps.front()) != static_cast<long>(steps.size());
            severalLeaves += !leaves.empty() && std::count(leaves.begin(), leaves.end(), leaves.front()) !=
                                                    static_cast<long>(leaves.size());
        }
    }
    // Enough packets whose rays finish apart: some hit and some miss, after different numbers
    // of steps, in different leaves.
    for (int count : byKind) EXPECT_GT(count, 300);
    EXPECT_GT(mixedHits, packets / 10);
    EXPECT_GT(mixedSteps, packets / 4);
    EXPECT_GT(severalLeaves, packets / 20);
    RecordProperty("packets", packets);
    RecordProperty("mixed_hits", mixedHits);
    RecordProperty("mixed_steps", mixedSteps);
    RecordProperty("several_leaves", severalLeaves);
}

// ---- Known cells ----

// The cells of the packet walk's known tree (tests/kdtree/kd_ray_packet_test.cpp), with a
// sphere in `low`:
//   above     z > 1
//   top       z <= 1, y > 4
//   start     z <= 1, y <= 4, x <= 0
//   middle    z <= 1, y <= 4, 0 < x <= 2
//   low       z <= 1, y <= 0, x > 2       (the ball, radius 1 at (4, -2, 0), and its twin, the
//                                          same sphere listed before it: every hit on it ties)
//   high      z <= 1, 0 < y <= 4, x > 2
class KnownCells : public ::testing::Test {
protected:
    void SetUp() override {
        tree.root = new KdNode();
        test::splitLeaf(tree.root, 2, 1.0f);
        above = tree.root->children[1];
        KdNode* below = test::splitLeaf(tree.root->children[0], 1, 4.0f);
        top = below->children[1];
        KdNode* front = test::splitLeaf(below->children[0], 0, 0.0f);
        start = front->children[0];
        KdNode* right = test::splitLeaf(front->children[1], 0, 2.0f);
        middle = right->children[0];
        KdNode* beyond = test::splitLeaf(right->children[1], 1, 0.0f);
        low = beyond->children[0];
        high = beyond->children[1];
        pushFront(low->objects, &ball);
        pushFront(low->objects, &twin);
        tree.linkLeafRecords();
    }

    // The leaves a ray's own walk visits, in order.
    std::vector<const KdNode*> leavesVisited(const Ray& ray) const {
        std::vector<const KdNode*> visited;
        KdCursor cursor(tree.root);
        cursor.locateFromRoot(ray.origin);
        const KdCursor::RayWalk walk(ray);
        do {
            visited.push_back(cursor.node());
        } while (visited.size() < 100 && cursor.advance(walk));
        return visited;
    }

    Sphere ball{{1.0f, {4, -2, 0}}, nullptr};
    Sphere twin{{1.0f, {4, -2, 0}}, nullptr};
    KdTree tree;
    KdNode* above = nullptr;
    KdNode* top = nullptr;
    KdNode* start = nullptr;
    KdNode* middle = nullptr;
    KdNode* low = nullptr;
    KdNode* high = nullptr;
};

// Each case's rays fill the packet in turn (lane i holds ray i % count), at every width and
// with every rotation of the rays among the lanes; what the case says of the rays' own walks
// is checked too, so that the case tests what it names.
TEST_F(KnownCells, EveryLaneGetsItsOwnRaysHit) {
    enum Does { kNone = 0, kPart = 1, kRejoin = 2, kLeaveApart = 4, kSomeHit = 8 };
    struct Case {
        const char* what;
        std::vector<Ray> rays;
        int does;  // what the rays' own walks do (Does)
    } cases[] = {
        {"together from start out through above", {{{-1, 1, 0}, {1, 0.1f, 0.001f}}, {{-1, 1, 0}, {1, 0.11f, 0.0012f}},
          {{-1, 1, 0}, {1, 0.09f, 0.0011f}}, {{-1, 1, 0}, {1, 0.105f, 0.0009f}}}, kNone},
        // From middle one ray passes the plane between low and high below it, the other
        // above; both then leave through max z into above.
        {"part between low and high, rejoin in above", {{{1, -0.05f, 0}, {1, -0.01f, 0.3f}},
          {{1, -0.05f, 0}, {1, 0.1f, 0.3f}}}, kPart | kRejoin},
        {"part at middle's max x face, one hits the ball", {{{1, -1.6f, 0}, {1, -0.1f, 0}},
          {{1, -1.6f, 0}, {1, 0.2f, 0.01f}}, {{1, -1.6f, 0}, {1, -0.12f, 0.001f}}}, kPart | kSomeHit},
        {"leave the tree after one and after several steps", {{{-1, 1, 0}, {-1, -0.1f, -0.01f}},
          {{-1, 1, 0}, {1, 0.1f, 0.01f}}}, kLeaveApart},
        {"hit the ball from start, through middle and low", {{{-1, -2, 0}, {1, 0, 0}}, {{-1, -2, 0}, {1, 0.001f, 0}},
          {{-1, -2, 0}, {1, -0.001f, 0.0001f}}}, kSomeHit},
        // Zero components: along the plane y = -2 and z = 0, and heading either way of it.
        {"zero and signed zero components", {{{-1, -2, 0}, {1, 0.0f, 0.0f}}, {{-1, -2, 0}, {1, -0.0f, 0.0f}},
          {{-1, -2, 0}, {1, 0.0f, -0.0f}}, {{-1, -2, 0}, {1, 0.01f, 0.0f}}, {{-1, -2, 0}, {1, 0.0f, 0.2f}}},
         kPart | kSomeHit},
        {"heading apart along y", {{{1, 1, 0}, {1, 2, 0.01f}}, {{1, 1, 0}, {1, -2, 0.01f}}}, kPart | kLeaveApart},
        // Starting on a face of the leaves they start in, on planes of the tree.
        {"origins on the planes x = 0 and y = 0", {{{0, 0, 0}, {1, 0.5f, 0.1f}}, {{0, 0, 0}, {1, -0.5f, 0.1f}},
          {{2, 0, 0}, {1, -0.5f, 0.01f}}, {{2, 0, 0.5f}, {1, 0.5f, -0.01f}}}, kPart | kSomeHit},
        // From inside the ball and from its surface, outwards and inwards: the smaller root is
        // behind the origin or at it, so none of them sees the ball.
        {"from inside the ball and from its surface", {{{4, -2, 0}, {1, 0, 0}}, {{4, -2, 0}, {0, 1, 0.1f}},
          {{3, -2, 0}, {-1, 0.01f, 0.01f}}, {{5, -2, 0}, {-1, 0.02f, 0}}}, kPart},
        // Grazing the ball's top (y = -1) with a discriminant of exactly 0, which is a hit,
        // and leaving the top along the tangent plane (b = 0 exactly), which is not.
        {"grazing the ball, and leaving its surface along the tangent plane", {{{2, -1, 0}, {1, 0, 0}},
          {{2, -1, 0.5f}, {1, 0, -0.25f}}, {{4, -1, 0}, {1, 0, 0.1f}}, {{4, -1, 0}, {-1, 0, 0}}}, kSomeHit},
    };
    const std::vector<const LaneKernels*> paths = runnableKernels();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const int count = static_cast<int>(k.rays.size());
        // The case as its own walks see it.
        int does = kNone, hits = 0;
        std::vector<std::vector<const KdNode*>> visited;
        for (const Ray& ray : k.rays) {
            visited.push_back(leavesVisited(ray));
            hits += ownWalk(tree.root, ray).shape != nullptr;
        }
        for (int a = 0; a < count; ++a) {
            for (int b = a + 1; b < count; ++b) {
                const auto& va = visited[a];
                const auto& vb = visited[b];
                std::size_t same = 0;
                while (same < va.size() && same < vb.size() && va[same] == vb[same]) ++same;
                if (same < va.size() && same < vb.size()) {
                    does |= kPart;
                    for (std::size_t i = same; i < va.size(); ++i) {
                        if (std::find(vb.begin() + static_cast<long>(same), vb.end(), va[i]) != vb.end()) does |= kRejoin;
                    }
                }
                if (va.size() != vb.size() && hits == 0) does |= kLeaveApart;
            }
        }
        if (hits > 0) does |= kSomeHit;
        EXPECT_EQ(does & k.does, k.does) << "the case's rays do not do what it names";
        // Of the tied spheres the one listed first takes every hit.
        for (const Ray& ray : k.rays) EXPECT_NE(ownWalk(tree.root, ray).shape, &ball);

        for (int rotation = 0; rotation < count; ++rotation) {
            Packet packet;
            for (int lane = 0; lane < kMaxLanes; ++lane) packet.rays.push_back(k.rays[(lane + rotation) % count]);
            packet.lanes = 0xFFFF;
            for (const LaneKernels* kernels : paths) {
                EXPECT_TRUE(eachLaneWalksAsItsRay(*kernels, tree.root, packet)) << "rotation " << rotation;
            }
            // And with every other lane waiting from the start.
            packet.lanes = 0x5555;
            for (const LaneKernels* kernels : paths) {
                EXPECT_TRUE(eachLaneWalksAsItsRay(*kernels, tree.root, packet)) << "odd lanes off, rotation " << rotation;
            }
            // And the first lane's ray on its own, which walks as one ray from the start.
            packet.lanes = 0x0001;
            for (const LaneKernels* kernels : paths) {
                EXPECT_TRUE(eachLaneWalksAsItsRay(*kernels, tree.root, packet)) << "one lane, rotation " << rotation;
            }
        }
    }
}

// ---- Slabs along x ----

// The tree cut into four slabs along x at the three planes, low to high; its leaves in x order.
std::array<KdNode*, 4> splitIntoSlabs(KdTree& tree, const std::array<float, 3>& planes) {
    tree.root = new KdNode();
    test::splitLeaf(tree.root, 0, planes[1]);
    test::splitLeaf(tree.root->children[0], 0, planes[0]);
    test::splitLeaf(tree.root->children[1], 0, planes[2]);
    KdNode* const* low = tree.root->children[0]->children;
    KdNode* const* high = tree.root->children[1]->children;
    return {low[0], low[1], high[0], high[1]};
}

// A full packet of nearly parallel rays along +x from x = -3, across every slab.
Packet raysAlongX() {
    Packet packet;
    for (int lane = 0; lane < kMaxLanes; ++lane) {
        packet.rays.push_back({{-3, 0.01f * static_cast<float>(lane), 0}, {1, 0.001f, 0.002f * static_cast<float>(lane)}});
    }
    packet.lanes = 0xFFFF;
    return packet;
}

// A shape listed in several leaves is asked once per ray, however many of those leaves the
// packet crosses, and exactly as often as the rays' own walks ask it.
TEST(ClosestHitsInLanes, AShapeInSeveralLeavesIsAskedOncePerRay) {
    // Four slabs along x, split at -1, 0 and 1; a large counting sphere in every one of them,
    // far off the rays' line, so that no ray hits it and every ray crosses all four slabs.
    test::CountingSphere far({1.0f, {0, 50, 0}}, nullptr);
    KdTree tree;
    for (KdNode* slab : splitIntoSlabs(tree, {-1.0f, 0.0f, 1.0f})) pushFront(slab->objects, &far);
    tree.linkLeafRecords();
    for (const LaneKernels* kernels : runnableKernels()) {
        SCOPED_TRACE(lanePathName(kernels->path));
        const Packet packet = raysAlongX();
        far.rays.clear();
        ASSERT_TRUE(eachLaneWalksAsItsRay(*kernels, tree.root, packet));
        // eachLaneWalksAsItsRay ran each lane's own walk after the packet: one ask per lane
        // from each.
        const int width = kernels->lanes;
        ASSERT_EQ(far.intersectCalls(), 2 * width);
        for (int lane = 0; lane < width; ++lane) {
            const Ray& ray = packet.rays[lane];
            int asked = 0;
            for (const Ray& seen : far.rays) asked += seen.origin == ray.origin && seen.direction == ray.direction;
            EXPECT_EQ(asked, 2) << "lane " << lane;
        }
    }
}

// A thread's walks share one scratch table of the shapes asked: a slot a walk filled must not
// count for any later walk, also where the walks' numbers wrap around, or a later ray would skip
// a shape it never asked. The same packet walked again and again asks the shape anew each time.
TEST(ClosestHitsInLanes, ALaterWalkAsksAgainWhatAnEarlierOneAskedWithTheSameScratch) {
    test::CountingSphere far({1.0f, {0, 50, 0}}, nullptr);
    KdTree tree;
    for (KdNode* slab : splitIntoSlabs(tree, {-1.0f, 0.0f, 1.0f})) pushFront(slab->objects, &far);
    tree.linkLeafRecords();
    struct Case {
        const char* name;
        bool wraps;  // after a first walk, the numbers jump to the last before they wrap around
    };
    const Case cases[] = {{"one walk after another", false}, {"numbers wrapping around", true}};
    for (const LaneKernels* kernels : runnableKernels()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(lanePathName(kernels->path)) + ", " + c.name);
            PacketScratch scratch{};
            const Packet packet = raysAlongX();
            if (c.wraps) {
                // Walk 1 leaves its slots behind; the next walk, after the wrap, could have that
                // number again.
                ASSERT_TRUE(eachLaneWalksAsItsRay(*kernels, tree.root, packet, &scratch));
                scratch.walk = 0xFFFFFFFFu;
            }
            far.rays.clear();
            constexpr int kWalks = 4;
            for (int walk = 0; walk < kWalks; ++walk) {
                ASSERT_TRUE(eachLaneWalksAsItsRay(*kernels, tree.root, packet, &scratch)) << "walk " << walk;
            }
            // Each walk asks once per lane, and so does each lane's own walk after it.
            EXPECT_EQ(far.intersectCalls(), kWalks * 2 * kernels->lanes);
        }
    }
}

// The rays meet far more shapes than the packet remembers, so shapes are forgotten and asked
// again; the sphere they hit is listed in every slab, first, and its hit lies in the last one.
// Asking it again in each slab must leave every lane with its own ray's hit, distance and leaf.
TEST(ClosestHitsInLanes, ShapesForgottenAndAskedAgainLeaveEachLaneItsOwnHit) {
    constexpr int kSlabs = 4;
    constexpr int kFarPerSlab = 1000;  // some take the target's place in the table
    const Sphere target({1.0f, {4.0f, 0, 0}}, nullptr);
    std::vector<Sphere> far;
    far.reserve(kSlabs * kFarPerSlab);
    for (int i = 0; i < kSlabs * kFarPerSlab; ++i) {
        far.emplace_back(SphereDef{0.5f, {static_cast<float>(i % 40) - 20.0f, 60.0f + static_cast<float>(i / 40), 0}},
                         nullptr);
    }
    KdTree tree;
    int slab = 0;
    for (KdNode* leaf : splitIntoSlabs(tree, {-1.0f, 1.0f, 2.0f})) {
        for (int i = 0; i < kFarPerSlab; ++i) pushFront(leaf->objects, &far[slab * kFarPerSlab + i]);
        pushFront(leaf->objects, const_cast<Sphere*>(&target));
        ++slab;
    }
    tree.linkLeafRecords();
    for (const LaneKernels* kernels : runnableKernels()) {
        SCOPED_TRACE(lanePathName(kernels->path));
        const Packet packet = raysAlongX();
        ASSERT_TRUE(eachLaneWalksAsItsRay(*kernels, tree.root, packet));
        const OwnWalk own = ownWalk(tree.root, packet.rays[0]);
        EXPECT_EQ(own.shape, &target);
        EXPECT_EQ(own.steps, kSlabs - 1);
    }
}

// ---- Triangles ----

// A closed icosphere above a wavy terrain, in a surface-area tree. The packets test triangles
// in lanes as a filter and leave the rest to each triangle's own test; every lane must still
// get its own ray's hit. The rays: fans onto the meshes; rays aimed exactly at vertices and at
// edge midpoints, where edge functions come out exactly 0 and the test's double-precision tie
// rule decides; fans whose lanes differ in their main axis, so that the lanes' ray spaces
// differ; and rays leaving a triangle they start on.
TEST(ClosestHitsInLanes, TrianglePacketsGiveEachLaneItsOwnRaysHit) {
    Mesh mesh(nullptr);
    addIcosphere(mesh, {0.3f, 1.7f, 0.2f}, 1.9f, 2);
    addTerrain(mesh, {16, 9.0f, {0.37f, -1.13f, 0.71f}, 0.0f, -1.5f});
    Scene scene(0.0f, false);
    for (const Triangle& t : mesh.triangles()) ASSERT_TRUE(scene.addObject(const_cast<Triangle*>(&t)));
    ASSERT_TRUE(scene.finalize(KdBuildMethod::SurfaceArea));
    const KdNode* root = scene.tree.root;
    const std::vector<Triangle>& triangles = mesh.triangles();

    enum class Aim { kFan, kVertices, kEdgeMidpoints, kTurned, kLeaving };
    std::mt19937 rng(29);
    std::normal_distribution<float> gauss;
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    int lanesTraced = 0, hitLanes = 0;
    for (const LaneKernels* kernels : runnableKernels()) {
        SCOPED_TRACE(lanePathName(kernels->path));
        for (int i = 0; i < 200; ++i) {
            const auto aim = static_cast<Aim>(i % 5);
            const Vec3 eye{6.0f * gauss(rng), 4.0f + 3.0f * std::fabs(gauss(rng)), 6.0f * gauss(rng)};
            const Triangle& near = triangles[rng() % triangles.size()];
            Packet packet;
            packet.lanes = 0xFFFF;
            for (int lane = 0; lane < kMaxLanes; ++lane) {
                const Triangle& target = triangles[(&near - triangles.data() + lane) % triangles.size()];
                const Vec3 a = target.corner(0), b = target.corner(1), c = target.corner(2);
                Ray ray{eye, {}};
                switch (aim) {
                    case Aim::kFan:
                        ray.direction = (a + b + c) * (1.0f / 3.0f) - eye + 0.05f * unitRandom(rng, gauss);
                        break;
                    case Aim::kVertices:
                        ray.direction = (lane % 3 == 0 ? a : lane % 3 == 1 ? b : c) - eye;
                        break;
                    case Aim::kEdgeMidpoints:
                        ray.direction = (lane % 2 == 0 ? a + b : b + c) * 0.5f - eye;
                        break;
                    case Aim::kTurned:
                        // Half the lanes look along another main axis than the others.
                        ray.direction = lane < kMaxLanes / 2 ? a - eye : Vec3{1.0f, 0.1f * gauss(rng), 0.2f};
                        break;
                    case Aim::kLeaving: {
                        float w[3] = {unit(rng), unit(rng), unit(rng)};
                        const float sum = w[0] + w[1] + w[2];
                        ray.origin = a * (w[0] / sum) + b * (w[1] / sum) + c * (w[2] / sum);
                        ray.direction = unitRandom(rng, gauss);
                        break;
                    }
                }
                packet.rays.push_back(ray);
            }
            ASSERT_TRUE(eachLaneWalksAsItsRay(*kernels, root, packet, nullptr, fewestTogetherFor(i / 5)))
                << "packet " << i;
            lanesTraced += kernels->lanes;
            for (int lane = 0; lane < kernels->lanes; ++lane) hitLanes += ownWalk(root, packet.rays[lane]).shape != nullptr;
        }
    }
    // Most rays meet the meshes, so that the hits are what the packets are tested on.
    EXPECT_GT(hitLanes, lanesTraced / 2) << hitLanes << " of " << lanesTraced;
}

// Leaves of more triangles than a packet has lanes, with spheres listed among them: 200
// pages of a book turned about one spine cross every cell the spine passes through, and balls
// are threaded on the spine. A ray on its own tests a leaf's triangles a packet's width at a
// time, the rest of them after the first lanes' worth, and packets test them one by one; half
// the packets hold one ray, which walks alone from its first leaf.
TEST(ClosestHitsInLanes, LeavesOfManyTrianglesAndSpheresGiveEachLaneItsOwnRaysHit) {
    constexpr int kPages = 200;
    Mesh book(nullptr);
    const std::uint32_t foot = book.addVertex({0.0f, -2.0f, 0.0f});
    const std::uint32_t head = book.addVertex({0.0f, 2.0f, 0.0f});
    for (int i = 0; i < kPages; ++i) {
        const float turn = 6.2831853f * static_cast<float>(i) / kPages;
        const std::uint32_t edge =
            book.addVertex({2.5f * std::cos(turn), 0.3f * static_cast<float>(i % 3 - 1), 2.5f * std::sin(turn)});
        book.addTriangle(foot, head, edge);
    }
    std::vector<Sphere> balls;
    for (int i = 0; i < 5; ++i) balls.emplace_back(SphereDef{0.12f, {0.0f, -1.6f + 0.8f * static_cast<float>(i), 0.0f}}, nullptr);
    Scene scene(0.0f, false);
    // The list is newest first: balls before, between and after the pages.
    const std::vector<Triangle>& pages = book.triangles();
    for (std::size_t i = 0; i < pages.size(); ++i) {
        if (i % 50 == 0) {
            ASSERT_TRUE(scene.addObject(&balls[i / 50]));
        }
        ASSERT_TRUE(scene.addObject(const_cast<Triangle*>(&pages[i])));
    }
    ASSERT_TRUE(scene.addObject(&balls[4]));
    ASSERT_TRUE(scene.finalize(KdBuildMethod::SurfaceArea));
    const KdNode* root = scene.tree.root;
    bool crowded = false;  // a leaf with more triangles than the widest packet, and a sphere
    for (const KdNode* leaf : test::leavesOf(scene.tree)) {
        int triangles = 0, spheres = 0;
        for (const ListNode* n = leaf->objects; n != nullptr; n = n->next) {
            ++(static_cast<const Shape*>(n->value)->kind == Shape::Kind::Triangle ? triangles : spheres);
        }
        crowded |= triangles > kMaxLanes && spheres > 0;
    }
    ASSERT_TRUE(crowded) << "the test wants a leaf of many triangles and a sphere";

    std::mt19937 rng(41);
    std::normal_distribution<float> gauss;
    for (const LaneKernels* kernels : runnableKernels()) {
        SCOPED_TRACE(lanePathName(kernels->path));
        for (int i = 0; i < 200; ++i) {
            const Vec3 eye{5.0f * gauss(rng), 2.0f * gauss(rng), 5.0f * gauss(rng)};
            const Vec3 spine{0.0f, 1.5f * gauss(rng), 0.0f};
            Packet packet;
            packet.lanes = i % 2 == 0 ? 0xFFFF : 1 << (i / 2 % kernels->lanes);
            for (int lane = 0; lane < kMaxLanes; ++lane) {
                packet.rays.push_back({eye, spine - eye + 0.15f * unitRandom(rng, gauss)});
            }
            ASSERT_TRUE(eachLaneWalksAsItsRay(*kernels, root, packet)) << "packet " << i;
        }
    }
}

// Leaves of more spheres than a packet has lanes: 40 shells around nearly one centre, which no
// plane can part, so that one leaf lists them all, with every seventh listed twice in a row
// (each hit on it ties, and the first listed must win). A ray on its own tests them a packet's
// width at a time, the last of them in a pass of fewer lanes; packets test them one by one.
// The rays start outside the shells, between them, on a shell (as reflected and shadow rays
// do, where the shell's own hit lies at t = 0 or just beside it), and some run along an axis;
// a third of the packets are full, a third hold three rays, which test such a row each on its
// own, a packet's width at a time, and a third hold one ray, which walks alone from its first
// leaf.
TEST(ClosestHitsInLanes, LeavesOfManySpheresGiveEachLaneItsOwnRaysHit) {
    std::vector<Sphere> shells;
    shells.reserve(48);
    for (int i = 0; i < 40; ++i) {
        const float radius = 0.5f + 0.05f * static_cast<float>(i);
        const SphereDef def{radius, {0.01f * static_cast<float>(i % 3), -0.01f * static_cast<float>(i % 2), 0.0f}};
        shells.emplace_back(def, nullptr);
        if (i % 7 == 0) shells.emplace_back(def, nullptr);
    }
    Scene scene(0.0f, false);
    for (Sphere& shell : shells) ASSERT_TRUE(scene.addObject(&shell));
    ASSERT_TRUE(scene.finalize(KdBuildMethod::SurfaceArea));
    const KdNode* root = scene.tree.root;
    int most = 0;  // spheres in the fullest leaf
    for (const KdNode* leaf : test::leavesOf(scene.tree)) most = std::max(most, countList(leaf->objects));
    ASSERT_GT(most, 2 * kMaxLanes) << "the test wants a leaf of more spheres than two packets' width";

    std::mt19937 rng(43);
    std::normal_distribution<float> gauss;
    const Vec3 axes[] = {{1, 0, 0}, {0, -1, 0}, {0, 0, 1}};
    for (const LaneKernels* kernels : runnableKernels()) {
        SCOPED_TRACE(lanePathName(kernels->path));
        const int width = kernels->lanes;
        for (int i = 0; i < 360; ++i) {
            Packet packet;
            const int first = i / 3 % width;
            const int few = 1 << first | 1 << (first + 3) % width | 1 << (first + width / 2 + 1) % width;
            packet.lanes = i % 3 == 0 ? 0xFFFF : i % 3 == 1 ? few : 1 << first;
            for (int lane = 0; lane < kMaxLanes; ++lane) {
                const Vec3 direction = unitRandom(rng, gauss);
                Ray ray;
                switch (i / 3 % 4) {
                case 0:  // from outside, towards the middle
                    ray.origin = 6.0f * direction;
                    ray.direction = 0.3f * unitRandom(rng, gauss) - ray.origin;
                    break;
                case 1:  // from between the shells
                    ray.origin = 1.2f * unitRandom(rng, gauss);
                    ray.direction = direction;
                    break;
                case 2: {  // from a point on a shell, as its own test forms one
                    const Sphere& shell = shells[static_cast<std::size_t>(lane * 3) % shells.size()];
                    ray.origin = shell.center + shell.radius * unitRandom(rng, gauss);
                    ray.direction = direction;
                    break;
                }
                default:  // along an axis, with zero components
                    ray.origin = 0.8f * unitRandom(rng, gauss);
                    ray.direction = axes[lane % 3];
                    break;
                }
                packet.rays.push_back(ray);
            }
            ASSERT_TRUE(eachLaneWalksAsItsRay(*kernels, root, packet)) << "packet " << i;
        }
    }
}

}  // namespace
}  // namespace vrel
