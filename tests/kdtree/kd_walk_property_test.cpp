// The accelerator against brute force (the tree, its build and the walk of ray casting).
//
// For many random sphere sets (each seeded from its loop index) and many rays per set, walking
// the built tree exactly as ray casting does must find the same nearest sphere and distance as
// testing every sphere. Where the walk differs by design, the difference must be one of the
// named boundary cases below, recognised by checking the exact condition, never accepted
// silently; every other difference fails the test with the seed, the ray in hexadecimal floats
// and the cells the walk visited.
//
// Both builds' trees are checked, the search's and the surface area heuristic's.
//
// Replay one set: VREL_WALK_SEED=<seed> ./kdtree_walk_tests

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/constants.h"
#include "geometry/sphere.h"
#include "kd_test_support.h"
#include "walk_check.h"
#include "kdtree/kd_build_method.h"
#include "kdtree/kd_cursor.h"
#include "kdtree/kd_node.h"

namespace vrel {
namespace {

using test::boxOf;
// The walk, the brute force and the named by-design cases are shared with the fuzz target.
using namespace walkcheck;

BruteResult bruteForce(const test::SphereSet& set, const Ray& ray) {
    return walkcheck::bruteForce(set.spheres, ray);
}

std::string boxText(const Box& box) {
    std::ostringstream out;
    out << "(" << box.min.x << ", " << box.min.y << ", " << box.min.z << ")..(" << box.max.x << ", " << box.max.y
        << ", " << box.max.z << ")";
    return out.str();
}

// ---- Rays ----

enum RayKind {
    kRandom,            // random origin and direction
    kAimed,             // aimed at a sphere, jittered
    kOnSplitPlane,      // origin on a splitting plane, inside the node's cell
    kOnCellEdgeOrCorner,  // origin on two or three faces of a leaf
    kAxisParallel,      // direction along an axis, often through a centre or tangent to a sphere
    kLeavingSurface,    // origin on a sphere's surface, heading out (reflection-like)
    kReflected,         // the mirror ray at a real hit, from the rounded hit point
    kShadow,            // from a hit point towards a light, non-unit direction
    kHugeCoordinates,   // very far origins and very long or very short directions
    kZeroComponents,    // one or two zero direction components (also -0.0), origin on planes
    kInside,            // origin inside a sphere
    kRayKinds,
};

const char* rayKindName(int kind) {
    static const char* names[kRayKinds] = {"random", "aimed", "on split plane", "on cell edge/corner",
                                           "axis-parallel", "leaving a surface", "reflected", "shadow",
                                           "huge coordinates", "zero components", "inside a sphere"};
    return names[kind];
}

class RayMaker {
public:
    RayMaker(unsigned seed, const test::SphereSet& set, const KdTree& tree, const std::vector<const KdNode*>& leaves)
        : rng_(seed * 7919u + 17u), set_(set), tree_(tree), leaves_(leaves) {
        collectInner(tree.root);
    }

    Ray make(int kind) {
        switch (kind) {
            case kRandom: return {randomPoint(), randomUnit()};
            case kAimed: return aimedFrom(randomPoint());
            case kOnSplitPlane: return onSplitPlane();
            case kOnCellEdgeOrCorner: return onCellEdge();
            case kAxisParallel: return axisParallel();
            case kLeavingSurface: return leavingSurface();
            case kReflected: return reflected();
            case kShadow: return shadow();
            case kHugeCoordinates: return huge();
            case kZeroComponents: return zeroComponents();
            default: return inside();
        }
    }

private:
    float uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng_); }
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
    bool coin() { return (rng_() & 1u) != 0; }

    Vec3 randomPoint() { return {uniform(-14, 14), uniform(-14, 14), uniform(-14, 14)}; }

    Vec3 randomUnit() {
        std::normal_distribution<float> gauss;
        Vec3 d;
        float length;
        do {
            d = {gauss(rng_), gauss(rng_), gauss(rng_)};
            length = std::sqrt(dot(d, d));
        } while (length < 1e-3f);
        return d * (1.0f / length);
    }

    static Vec3 normalise(Vec3 d) { return d * (1.0f / std::sqrt(dot(d, d))); }

    const Sphere& randomSphere() { return *set_.spheres[static_cast<size_t>(pick(static_cast<int>(set_.spheres.size())))]; }

    Vec3 pointNear(const Sphere& s) {
        const Vec3 n = randomUnit();
        return s.center + n * (s.radius * uniform(0.0f, 1.2f));
    }

    Ray aimedFrom(Vec3 origin) {
        const Vec3 target = pointNear(randomSphere());
        Vec3 d = target - origin;
        if (dot(d, d) < 1e-12f) d = {1, 0, 0};
        return {origin, normalise(d)};
    }

    void collectInner(const KdNode* node) {
        if (node->isLeaf()) return;
        inner_.push_back(node);
        collectInner(node->children[0]);
        collectInner(node->children[1]);
    }

    // A point of the cell's box, with unbounded coordinates brought into the scene's range.
    Vec3 pointIn(const Box& box) {
        Vec3 p;
        for (int a = 0; a < 3; ++a) {
            const float lo = std::max(box.min[a], -16.0f);
            const float hi = std::min(box.max[a], 16.0f);
            p[a] = lo < hi ? uniform(lo, hi) : lo;
        }
        return p;
    }

    Ray onSplitPlane() {
        if (inner_.empty()) return aimedFrom(randomPoint());
        const KdNode* node = inner_[static_cast<size_t>(pick(static_cast<int>(inner_.size())))];
        Vec3 origin = pointIn(boxOf(node));
        origin[node->axis] = node->split;
        if (coin()) return aimedFrom(origin);
        // Along the plane, across it, or random.
        Vec3 d = randomUnit();
        const int mode = pick(3);
        if (mode == 0) d[node->axis] = 0.0f;
        if (mode == 1) d = Vec3{0, 0, 0}, d[node->axis] = coin() ? 1.0f : -1.0f;
        if (dot(d, d) == 0.0f) d = {0, 1, 0};
        return {origin, normalise(d)};
    }

    Ray onCellEdge() {
        const Box box = boxOf(leaves_[static_cast<size_t>(pick(static_cast<int>(leaves_.size())))]);
        Vec3 origin = pointIn(box);
        for (int a = 0; a < 3; ++a) {
            if (pick(3) == 0) continue;  // keep inside along this axis
            const float face = coin() ? box.max[a] : box.min[a];
            if (face > -kUnbounded && face < kUnbounded) origin[a] = face;
        }
        if (coin()) return aimedFrom(origin);
        Vec3 d = randomUnit();
        // Sometimes exactly along an edge or a diagonal of the grid.
        if (pick(3) == 0) {
            const Vec3 grid{static_cast<float>(pick(3) - 1), static_cast<float>(pick(3) - 1),
                            static_cast<float>(pick(3) - 1)};
            d = dot(grid, grid) > 0.0f ? normalise(grid) : Vec3{1, 1, 0};
        }
        return {origin, normalise(d)};
    }

    Ray axisParallel() {
        const int axis = pick(3);
        Vec3 d{0, 0, 0};
        d[axis] = coin() ? 1.0f : -1.0f;
        Vec3 origin = randomPoint();
        const Sphere& s = randomSphere();
        const int mode = pick(4);
        for (int a = 0; a < 3; ++a) {
            if (a == axis) continue;
            if (mode == 0) origin[a] = s.center[a];  // through the centre
            if (mode == 1) origin[a] = s.center[a] + (a == (axis + 1) % 3 ? s.radius : 0.0f);  // tangent
            if (mode == 2) origin[a] = (coin() ? s.center[a] - s.radius : s.center[a] + s.radius);  // box edge
        }
        if (mode != 3) origin[axis] = s.center[axis] - d[axis] * (s.radius + uniform(0.0f, 20.0f));
        return {origin, d};
    }

    Ray leavingSurface() {
        const Sphere& s = randomSphere();
        const Vec3 n = randomUnit();
        const Vec3 origin = s.center + n * s.radius;
        Vec3 d = randomUnit();
        if (dot(d, n) < 0.0f) d = d * -1.0f;
        return {origin, d};
    }

    Ray reflected() {
        // A real hit first, found by brute force, then the mirror ray from its rounded point.
        for (int attempt = 0; attempt < 8; ++attempt) {
            const Ray primary = aimedFrom(randomPoint());
            const BruteResult hit = bruteForce(set_, primary);
            if (hit.shape == nullptr) continue;
            const Vec3 point = pointAlong(primary, hit.t);
            Vec3 normal;
            hit.shape->normalAt(primary, point, normal);
            const Vec3& d = primary.direction;
            const float k = dot(normal, d) * -2.0f;
            return {point, {k * normal.x + d.x, k * normal.y + d.y, k * normal.z + d.z}};
        }
        return leavingSurface();
    }

    Ray shadow() {
        const Vec3 light = randomPoint() * 1.5f;
        for (int attempt = 0; attempt < 8; ++attempt) {
            const Ray primary = aimedFrom(randomPoint());
            const BruteResult hit = bruteForce(set_, primary);
            if (hit.shape == nullptr) continue;
            const Vec3 point = pointAlong(primary, hit.t);
            return {point, light - point};
        }
        const Vec3 origin = randomPoint();
        return {origin, light - origin + Vec3{0.5f, 0, 0}};
    }

    Ray huge() {
        static const float distances[] = {1e4f, 1e7f, 1e12f, 1e20f, 1e30f, 8e37f, 8.50705867e+37f, 1e38f, 3e38f};
        const Vec3 target = pointNear(randomSphere());
        const int mode = pick(4);
        if (mode == 0) {
            // Far away, aimed at the cluster.
            const Vec3 away = randomUnit();
            const float far = distances[pick(9)];
            const Vec3 origin = target + away * far;
            return {origin, normalise(target - origin)};
        }
        if (mode == 1) {
            // Near the scene, very long or very short direction vectors.
            const Vec3 origin = randomPoint();
            Vec3 d = normalise(target - origin);
            static const float scales[] = {1e-20f, 1e-10f, 1e10f, 1e19f, 1e30f};
            return {origin, d * scales[pick(5)]};
        }
        if (mode == 2) {
            // Far along one axis only (beyond the unbounded coordinate in some), heading back.
            Vec3 origin = target;
            const int axis = pick(3);
            const float far = distances[pick(9)];
            origin[axis] = coin() ? far : -far;
            Vec3 d{0, 0, 0};
            d[axis] = origin[axis] > 0 ? -1.0f : 1.0f;
            return {origin, d};
        }
        // Far away, heading away or sideways.
        const Vec3 away = randomUnit();
        return {target + away * distances[pick(9)], randomUnit()};
    }

    Ray zeroComponents() {
        Ray ray = coin() ? onSplitPlane() : aimedFrom(randomPoint());
        const int zeros = 1 + pick(2);
        const int first = pick(3);
        for (int k = 0; k < zeros; ++k) ray.direction[(first + k) % 3] = coin() ? 0.0f : -0.0f;
        if (!(std::fabs(ray.direction.x) + std::fabs(ray.direction.y) + std::fabs(ray.direction.z) > 0.0f)) {
            ray.direction[(first + zeros) % 3] = 1.0f;
        }
        return ray;
    }

    Ray inside() {
        const Sphere& s = randomSphere();
        return {s.center + randomUnit() * (s.radius * uniform(0.0f, 0.9f)), randomUnit()};
    }

    std::mt19937 rng_;
    const test::SphereSet& set_;
    const KdTree& tree_;
    const std::vector<const KdNode*>& leaves_;
    std::vector<const KdNode*> inner_;
};

constexpr unsigned kSets = 240;
constexpr int kRaysPerKind = 40;

// Which trees the property is checked on: the sets' sizes by seed, and the build.
struct TreeKind {
    unsigned sets;
    int (*sphereCount)(unsigned seed);
    KdBuildMethod build;
    // Ties count with the agreeing rays in the check that ordinary rays practically always
    // agree: in the larger grid sets they are a property of the set, not of the walk (see
    // sahSphereCount).
    bool tiesAgree;
};

// Sets of up to a few thousand spheres for the surface-area build, whose cost grows as
// N log N: every kind of test::fillRandomSpheres (scattered, grid, clump, cluster), small ones
// among them, since the first seeds of each kind stay small. The grid kind stays below a
// hundred: its spheres (integer centres, radii in halves; 2916 distinct ones) touch each other
// at many points, where a ray meets two at the same distance, and among more they coincide.
int sahSphereCount(unsigned seed) {
    const unsigned step = seed / 4;
    if (seed % 4 == 1) return 1 + static_cast<int>((step * 7u) % 96u);
    return 1 + static_cast<int>((step * step * 53u) % 2500u);
}

void checkNearestHitsAgainstBruteForce(const TreeKind& trees) {
    unsigned firstSeed = 0;
    unsigned endSeed = trees.sets;
    if (const char* only = std::getenv("VREL_WALK_SEED")) {
        firstSeed = static_cast<unsigned>(std::strtoul(only, nullptr, 10));
        endSeed = firstSeed + 1;
    }
    std::map<Outcome, long> totals;
    long perKind[kRayKinds][2] = {};  // [kind][0] rays, [1] hits
    std::map<Outcome, long> byKind[kRayKinds];
    long rays = 0;
    int failuresShown = 0;
    // VREL_WALK_VERBOSE=1 also prints the first few rays of every named case.
    const bool verbose = std::getenv("VREL_WALK_VERBOSE") != nullptr;
    std::map<Outcome, int> shown;
    for (unsigned seed = firstSeed; seed < endSeed; ++seed) {
        test::SphereSet set;
        test::fillRandomSpheres(set, seed, trees.sphereCount(seed));
        KdTree tree;
        buildKdTree(tree, set.list, trees.build);
        const std::vector<const KdNode*> leaves = test::leavesOf(tree);
        RayMaker maker(seed, set, tree, leaves);
        for (int kind = 0; kind < kRayKinds; ++kind) {
            for (int i = 0; i < kRaysPerKind; ++i) {
                const Ray ray = maker.make(kind);
                const WalkResult w = walk(tree, ray, leaves.size());
                const BruteResult b = bruteForce(set, ray);
                ++rays;
                ++perKind[kind][0];
                perKind[kind][1] += b.shape != nullptr;
                // The cell the walk starts in holds the origin.
                KdCursor start(tree.root);
                start.locate(ray.origin);
                ASSERT_TRUE(start.node()->isLeaf());
                ASSERT_TRUE(start.node()->refs.contains(ray.origin));
                const Verdict verdict = classify(leaves, ray, w, b);
                ++totals[verdict.outcome];
                ++byKind[kind][verdict.outcome];
                const bool unexplained = verdict.outcome == Outcome::Unexplained;
                if ((unexplained && failuresShown < 10) ||
                    (verbose && verdict.outcome != Outcome::Agree && shown[verdict.outcome]++ < 4)) {
                    failuresShown += unexplained;
                    std::ostringstream cells;
                    for (const KdNode* leaf : w.visited) cells << "\n    " << boxText(boxOf(leaf));
                    std::ostringstream spheres;
                    if (b.shape != nullptr) {
                        const auto* nearest = static_cast<const Sphere*>(b.shape);
                        spheres << "\n  nearest sphere: r=" << hexVec({nearest->radius, 0, 0}) << " c="
                                << hexVec(nearest->center);
                    }
                    std::ostringstream message;
                    message << (unexplained ? verdict.why : outcomeName(verdict.outcome)) << "\n  seed " << seed << " (" << set.spheres.size()
                                  << " spheres), ray kind '" << rayKindName(kind) << "' #" << i
                                  << "\n  origin " << hexVec(ray.origin) << "\n  direction " << hexVec(ray.direction)
                                  << "\n  brute force: t=" << b.t << " (" << b.tiedShapes << " ties)"
                                  << "\n  walk: " << (w.shape ? "hit" : "no hit") << " t=" << w.t
                                  << ", candidate t=" << w.candidateT << ", " << w.tested.size()
                                  << " spheres tested; cells visited:" << cells.str()
                                  << spheres.str() << "\n  replay: VREL_WALK_SEED=" << seed;
                    if (unexplained) {
                        ADD_FAILURE() << message.str();
                    } else {
                        std::printf("%s\n", message.str().c_str());
                    }
                }
            }
        }
    }
    std::ostringstream report;
    report << rays << " rays over " << (endSeed - firstSeed) << " sphere sets:";
    for (const auto& [outcome, count] : totals) report << "\n  " << outcomeName(outcome) << ": " << count;
    report << "\n  rays (hits) per kind:";
    for (int kind = 0; kind < kRayKinds; ++kind) {
        report << "\n    " << rayKindName(kind) << ": " << perKind[kind][0] << " (" << perKind[kind][1] << ")";
        for (const auto& [outcome, count] : byKind[kind]) {
            if (outcome != Outcome::Agree) report << "; " << outcomeName(outcome) << " " << count;
        }
    }
    std::printf("%s\n", report.str().c_str());
    for (const auto& [outcome, count] : totals) ::testing::Test::RecordProperty(outcomeName(outcome), std::to_string(count));
    EXPECT_EQ(totals[Outcome::Unexplained], 0) << report.str();
    // The named cases are boundary events: the adversarial kinds aim at them (axis-parallel
    // rays through poles and along tangents, edges and corners, zero components, far origins);
    // the ordinary rays of a render must practically always agree.
    for (int kind : {kRandom, kAimed, kOnSplitPlane, kLeavingSurface, kReflected, kShadow, kInside}) {
        const long agreeing = byKind[kind][Outcome::Agree] + (trees.tiesAgree ? byKind[kind][Outcome::EqualDistanceTestOrder] : 0);
        EXPECT_GE(agreeing * 1000, perKind[kind][0] * 998) << rayKindName(kind) << "\n" << report.str();
    }
}

TEST(KdWalkProperty, NearestHitMatchesBruteForce) {
    checkNearestHitsAgainstBruteForce({kSets, test::sphereCountFor, KdBuildMethod::Search, false});
}

TEST(KdWalkProperty, NearestHitMatchesBruteForceOnSurfaceAreaTrees) {
    // Half as many sets: each is larger, and testing every sphere for every ray dominates.
    checkNearestHitsAgainstBruteForce({kSets / 2, sahSphereCount, KdBuildMethod::SurfaceArea, true});
}

// ---- The named boundary cases, each pinned on one small reproducible ray ----

// A ray tangent to a sphere, running in the plane of the sphere's bounds, which the build made
// a splitting plane. The origin's cell and every cell after it lie on the plane's low side (a
// point on a plane belongs to the low child), and the sphere, which only touches them, is
// listed only on the high side: the walk never tests it, although the discriminant is exactly
// 0 and testing every sphere reports the grazing hit.
TEST(KdWalkBoundaryCases, TangentAlongABoundingPlaneIsNotSeen) {
    test::SphereSet set;
    set.add(1.0f, {0, 0, 0});
    KdTree tree;
    tree.build(set.list);
    const Ray ray{{-1, -5, 0}, {0, 1, 0}};  // in the plane x = -1, touching at (-1, 0, 0)
    const BruteResult b = bruteForce(set, ray);
    ASSERT_EQ(b.shape, set.spheres[0].get());
    EXPECT_EQ(b.t, 5.0f);
    const std::vector<const KdNode*> leaves = test::leavesOf(tree);
    const WalkResult w = walk(tree, ray, leaves.size());
    EXPECT_EQ(w.shape, nullptr);
    EXPECT_TRUE(w.tested.empty());
    EXPECT_EQ(classify(leaves, ray, w, b).outcome, Outcome::HitOnAVisitedCellTheSphereOnlyTouches);
}

// An axis-parallel ray through the centre hits the sphere at its pole, which lies on the
// splitting plane at the top of the sphere's bounds. The float hit point rounds to just above
// the plane: it lies in the cell the walk came from, which does not list the sphere, and not in
// the cell that found it; the walk goes on downwards and reports no hit.
// (Found by the property test: seed 0, axis-parallel ray #22.)
TEST(KdWalkBoundaryCases, PoleHitRoundedBackAcrossTheEntryFaceIsDropped) {
    test::SphereSet set;
    set.add(0x1.9270dp+0f, {0x1.db5d4p+0f, 0x1.13714p+2f, 0x1.b8a9p+2f});
    KdTree tree;
    tree.build(set.list);
    const Ray ray{{0x1.db5d4p+0f, 0x1.13714p+2f, 0x1.58e02p+4f}, {0, 0, -1}};
    const BruteResult b = bruteForce(set, ray);
    ASSERT_EQ(b.shape, set.spheres[0].get());
    Box bounds;
    set.spheres[0]->bounds(bounds);
    const Vec3 h = pointAlong(ray, b.t);
    EXPECT_GT(h.z, bounds.max.z) << "the rounded hit point lies above the sphere's top plane";
    const std::vector<const KdNode*> leaves = test::leavesOf(tree);
    const WalkResult w = walk(tree, ray, leaves.size());
    EXPECT_EQ(w.shape, nullptr);
    EXPECT_EQ(w.candidate, set.spheres[0].get());
    EXPECT_EQ(w.candidateT, b.t);
    EXPECT_EQ(classify(leaves, ray, w, b).outcome, Outcome::HitPointInACellAlreadyPassed);
}

// Two spheres touching at one point, hit there by an axis-parallel ray: both report the same
// distance; testing every sphere keeps the first in scene order, the walk the first it tests.
TEST(KdWalkBoundaryCases, EqualDistancesAreResolvedByTestOrder) {
    test::SphereSet set;
    set.add(1.0f, {0, 0, 0});
    set.add(1.0f, {0, 2, 0});
    KdTree tree;
    tree.build(set.list);
    const Ray ray{{0, 1, -5}, {0, 0, 1}};  // through the touching point (0, 1, 0)
    const BruteResult b = bruteForce(set, ray);
    ASSERT_NE(b.shape, nullptr);
    EXPECT_EQ(b.t, 5.0f);
    EXPECT_EQ(b.tiedShapes, 1);
    const std::vector<const KdNode*> leaves = test::leavesOf(tree);
    const WalkResult w = walk(tree, ray, leaves.size());
    ASSERT_NE(w.shape, nullptr);
    EXPECT_EQ(w.t, 5.0f);
    const Outcome outcome = classify(leaves, ray, w, b).outcome;
    EXPECT_TRUE(outcome == Outcome::Agree || outcome == Outcome::EqualDistanceTestOrder) << outcomeName(outcome);
}

// From about 1e12 units away the float discriminant b^2 - a c cancels completely: the sphere
// formula reports a "hit" whose point lies far off the sphere, which double precision does not
// confirm. Testing every sphere takes it; the walk only tests the sphere near its true place.
// (Found by the property test: seed 1, huge-coordinates ray #22.)
TEST(KdWalkBoundaryCases, SphereFormulaRoundingFromAFarOrigin) {
    test::SphereSet set;
    set.add(1.0f, {4, 2, 4});
    KdTree tree;
    tree.build(set.list);
    const Ray ray{{0x1.091236p+39f, -0x1.7d0a1p+39f, -0x1.29eac8p+36f},
                  {-0x1.2372e2p-1f, 0x1.a2f504p-1f, 0x1.479034p-4f}};
    const BruteResult b = bruteForce(set, ray);
    ASSERT_EQ(b.shape, set.spheres[0].get());
    EXPECT_TRUE(formulaOff(ray, b));
    const std::vector<const KdNode*> leaves = test::leavesOf(tree);
    const WalkResult w = walk(tree, ray, leaves.size());
    EXPECT_EQ(w.shape, nullptr);
    EXPECT_EQ(classify(leaves, ray, w, b).outcome, Outcome::SphereFormulaRounding);
}

}  // namespace
}  // namespace vrel
