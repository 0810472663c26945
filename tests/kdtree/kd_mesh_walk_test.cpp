// Trees over triangle meshes, alone and mixed with spheres: both builds keep the tree
// invariants (a triangle lying in a splitting plane is listed on both sides), and the walk of
// ray casting finds the same nearest shape and distance as testing every shape, apart from the
// named by-design cases of walk_check.h; each leaf's run lists its shapes, its triangles in one
// entry.
//
// Replay one scene: VREL_MESH_WALK_SCENE=<index> ./kdtree_walk_tests --gtest_filter='KdMeshWalk*'

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "geometry/mesh.h"
#include "geometry/mesh_shapes.h"
#include "geometry/sphere.h"
#include "kd_test_support.h"
#include "shape_set.h"
#include "kdtree/kd_build_method.h"
#include "kdtree/kd_cursor.h"
#include "kdtree/kd_leaf_record.h"
#include "kdtree/kd_node.h"
#include "tree_invariants.h"
#include "walk_check.h"

namespace vrel {
namespace {

using namespace walkcheck;
using test::boxOf;

using test::ShapeSet;

// A flat square lying in y = 0, with big triangles standing on it and hanging from it across
// the whole square: all of them end exactly in the square's plane and span it in x and z, so
// the one plane that parts them is y = 0, where the square lies flat.
void standingOnAFloor(ShapeSet& set) {
    addTerrain(set.newMesh(), {1, 6.0f, {0, 0, 0}, 0.0f, 0.0f});
    Mesh& fins = set.newMesh();
    // Enough fins that cutting them apart on the floor's plane pays for the step it adds.
    for (int i = 0; i < 48; ++i) {
        const float side = i % 2 == 0 ? 1.0f : -1.0f;
        const float k = static_cast<float>(i / 2) * 0.5f;
        const std::uint32_t a = fins.addVertex({-3, 0, -3 + 0.05f * k});
        const std::uint32_t b = fins.addVertex({3, 0, 3 - 0.05f * k});
        const std::uint32_t c = fins.addVertex({-3 + 0.5f * k, side * (0.5f + 0.2f * k), 3 - 0.5f * k});
        fins.addTriangle(a, b, c);
    }
}

struct MeshScene {
    const char* name;
    KdBuildMethod build;
    std::function<void(ShapeSet&)> make;
};

const MeshScene kScenes[] = {
    {"icosphere S=1, search", KdBuildMethod::Search, [](ShapeSet& s) { addIcosphere(s.newMesh(), {0.3f, -0.2f, 0.1f}, 3.0f, 1); }},
    {"small terrain and two spheres, search", KdBuildMethod::Search,
     [](ShapeSet& s) {
         addTerrain(s.newMesh(), {4, 8.0f, {0, -1, 0}, 0.6f, 0.5f});
         s.addSphere(1.0f, {0, 1, 0});
         s.addSphere(0.5f, {2, 0, -1});
     }},
    {"standing on a floor, search", KdBuildMethod::Search, standingOnAFloor},
    {"standing on a floor, sah", KdBuildMethod::SurfaceArea, standingOnAFloor},
    {"icosphere S=3, sah", KdBuildMethod::SurfaceArea, [](ShapeSet& s) { addIcosphere(s.newMesh(), {0, 0, 0}, 3.0f, 3); }},
    {"wavy terrain 24, sah", KdBuildMethod::SurfaceArea, [](ShapeSet& s) { addTerrain(s.newMesh(), {24, 8.0f, {0, 0, 0}, 0.6f, 0.6f}); }},
    {"flat terrain 16 on a power of two, sah", KdBuildMethod::SurfaceArea,
     [](ShapeSet& s) { addTerrain(s.newMesh(), {16, 8.0f, {0, -2, 0}, 0.0f, 0.0f}); }},
    {"nested icospheres with spheres through them, sah", KdBuildMethod::SurfaceArea,
     [](ShapeSet& s) {
         addIcosphere(s.newMesh(), {0, 0, 0}, 3.0f, 2);
         addIcosphere(s.newMesh(), {0.5f, 0.25f, 0}, 1.5f, 2);
         std::mt19937 rng(9);
         std::uniform_real_distribution<float> c(-4.0f, 4.0f), r(0.2f, 0.9f);
         for (int i = 0; i < 40; ++i) s.addSphere(r(rng), {c(rng), c(rng), c(rng)});
     }},
    {"scattered icospheres, sah", KdBuildMethod::SurfaceArea,
     [](ShapeSet& s) {
         Mesh& mesh = s.newMesh();
         std::mt19937 rng(4);
         std::uniform_real_distribution<float> c(-4.0f, 4.0f);
         for (int i = 0; i < 12; ++i) addIcosphere(mesh, {c(rng), c(rng), c(rng)}, 0.8f, 2);
     }},
};

// ---- Rays ----

enum RayKind {
    kRandom,        // random origin and direction
    kAimed,         // at a random point of a random triangle
    kAtCorner,      // at a vertex or an edge's midpoint, where triangles meet
    kAxisParallel,  // along an axis, at a vertex or edge (edge functions exactly 0)
    kOnSplitPlane,  // origin on a splitting plane
    kReflected,     // the mirror ray from the shading's point of a real hit
    kShadow,        // from the shading's point of a real hit towards a light
    kLeavingCorner,  // either, from a hit at a vertex or an edge, where many triangles meet
    kRayKinds,
};

const char* rayKindName(int kind) {
    static const char* names[kRayKinds] = {"random",    "aimed",  "at a vertex or edge", "axis-parallel",
                                           "on a split plane", "reflected", "shadow", "leaving a vertex or edge"};
    return names[kind];
}

class RayMaker {
public:
    RayMaker(unsigned seed, const ShapeSet& set, const KdTree& tree) : rng_(seed), set_(set) { collectInner(tree.root); }

    Ray make(int kind) {
        switch (kind) {
            case kRandom: return {randomPoint(), randomUnit()};
            case kAimed: return aimedAt(pointOn(randomTriangle(), false));
            case kAtCorner: return aimedAt(pointOn(randomTriangle(), true));
            case kAxisParallel: return axisParallel();
            case kOnSplitPlane: return onSplitPlane();
            case kReflected: return leaving(true, false);
            case kShadow: return leaving(false, false);
            default: return leaving(pick(2) == 0, true);
        }
    }

private:
    float uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng_); }
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
    Vec3 randomPoint() { return {uniform(-12, 12), uniform(-12, 12), uniform(-12, 12)}; }
    static Vec3 normalise(Vec3 d) { return d * (1.0f / std::sqrt(dot(d, d))); }
    Vec3 randomUnit() {
        std::normal_distribution<float> gauss;
        Vec3 d;
        do d = {gauss(rng_), gauss(rng_), gauss(rng_)};
        while (dot(d, d) < 1e-6f);
        return normalise(d);
    }

    const Shape& randomShape() { return *set_.shapes[static_cast<std::size_t>(pick(static_cast<int>(set_.shapes.size())))]; }
    const Triangle* randomTriangle() {
        for (int attempt = 0; attempt < 16; ++attempt) {
            const Shape& s = randomShape();
            if (s.kind == Shape::Kind::Triangle) return static_cast<const Triangle*>(&s);
        }
        return nullptr;
    }
    Vec3 pointOn(const Triangle* t, bool corner) {
        if (t == nullptr) return randomPoint() * 0.3f;
        const int k = pick(3);
        if (corner) return pick(2) == 0 ? t->corner(k) : (t->corner(k) + t->corner((k + 1) % 3)) * 0.5f;
        float w[3] = {uniform(0, 1), uniform(0, 1), uniform(0, 1)};
        const float sum = w[0] + w[1] + w[2];
        return (t->corner(0) * w[0] + t->corner(1) * w[1] + t->corner(2) * w[2]) * (1.0f / sum);
    }
    Ray aimedAt(Vec3 target) {
        const Vec3 origin = randomPoint();
        Vec3 d = target - origin;
        if (dot(d, d) < 1e-12f) d = {0, 0, 1};
        return {origin, normalise(d)};
    }
    Ray axisParallel() {
        const Vec3 target = pointOn(randomTriangle(), true);
        const int axis = pick(3);
        Vec3 d{0, 0, 0};
        d[axis] = pick(2) == 0 ? 1.0f : -1.0f;
        Vec3 origin = target;
        origin[axis] -= d[axis] * uniform(5.0f, 15.0f);
        return {origin, d};
    }
    void collectInner(const KdNode* node) {
        if (node == nullptr || node->isLeaf()) return;
        inner_.push_back(node);
        collectInner(node->children[0]);
        collectInner(node->children[1]);
    }
    Ray onSplitPlane() {
        if (inner_.empty()) return aimedAt(pointOn(randomTriangle(), false));
        const KdNode* node = inner_[static_cast<std::size_t>(pick(static_cast<int>(inner_.size())))];
        Ray ray = aimedAt(pointOn(randomTriangle(), pick(2) == 0));
        const Box box = boxOf(node);
        for (int a = 0; a < 3; ++a) ray.origin[a] = std::min(std::max(ray.origin[a], box.min[a]), box.max[a]);
        ray.origin[node->axis] = node->split;
        if (pick(3) == 0) ray.direction[node->axis] = 0.0f;
        if (dot(ray.direction, ray.direction) == 0.0f) ray.direction = {0, 1, 0};
        return ray;
    }
    // From a real hit's shading point: the mirror ray, or a shadow ray to a light.
    Ray leaving(bool mirror, bool atCorner) {
        for (int attempt = 0; attempt < 8; ++attempt) {
            const Ray primary = aimedAt(pointOn(randomTriangle(), atCorner));
            const BruteResult hit = bruteForce(set_.shapes, primary);
            if (hit.shape == nullptr) continue;
            const Vec3 point = hit.shape->kind == Shape::Kind::Sphere ? pointAlong(primary, hit.t)
                                                                      : hit.shape->surfacePoint(primary, hit.t);
            Vec3 normal;
            hit.shape->normalAt(primary, point, normal);
            if (!mirror) return {point, randomPoint() * 1.5f - point};
            const Vec3& d = primary.direction;
            const float k = dot(normal, d) * -2.0f;
            return {point, {k * normal.x + d.x, k * normal.y + d.y, k * normal.z + d.z}};
        }
        return {randomPoint(), randomUnit()};
    }

    std::mt19937 rng_;
    const ShapeSet& set_;
    std::vector<const KdNode*> inner_;
};

constexpr int kRaysPerKind = 400;

// Does any inner node split on `axis` exactly at `plane`?
bool splitsAt(const KdNode* node, int axis, float plane) {
    if (node->isLeaf()) return false;
    if (node->axis == axis && node->split == plane) return true;
    return splitsAt(node->children[0], axis, plane) || splitsAt(node->children[1], axis, plane);
}

// A leaf's run, as its entries list the shapes: what its tests read of each shape, in order.
struct RunShape {
    const Shape* shape;
    Vec3 corners[3];  // a triangle's, as its entry keeps them; a sphere's centre first
    float radiusSquared;  // a sphere's, as its entry keeps it
};

std::vector<RunShape> runShapes(const KdLeafRecord& record) {
    std::vector<RunShape> shapes;
    for (const KdLeafShape& entry : record) {
        if (entry.kind == Shape::Kind::Sphere) {
            const KdLeafSpheres& spheres = entry.spheres();
            EXPECT_EQ(spheres.shape, nullptr);
            EXPECT_GT(spheres.count, 0u);
            for (std::uint32_t i = 0; i < spheres.count; ++i) {
                shapes.push_back({spheres.shapes()[i], {spheres.centerOf(i)}, spheres.radiusSquaredOf(i)});
            }
            continue;
        }
        if (entry.kind != Shape::Kind::Triangle) {
            shapes.push_back({entry.shape, {}, 0.0f});
            continue;
        }
        const KdLeafTriangles& triangles = entry.triangles();
        EXPECT_EQ(triangles.shape, nullptr);
        EXPECT_GT(triangles.count, 0u);
        for (std::uint32_t i = 0; i < triangles.count; ++i) {
            RunShape shape{triangles.shapes()[i], {}, 0.0f};
            triangles.cornersOf(i, shape.corners);
            shapes.push_back(shape);
        }
    }
    return shapes;
}

// Every leaf's run holds its shapes: the others in the leaf's order, each sphere with its
// centre and radius squared, all its triangles, in the leaf's order, in one entry at the place
// of the first, each with its corners.
void expectRunsListTheLeavesShapes(const std::vector<const KdNode*>& leaves) {
    for (const KdNode* leaf : leaves) {
        std::vector<const Shape*> others, triangles;
        std::size_t firstTriangle = 0;
        for (const ListNode* n = leaf->objects; n != nullptr; n = n->next) {
            const auto* shape = static_cast<const Shape*>(n->value);
            if (shape->kind != Shape::Kind::Triangle) {
                others.push_back(shape);
            } else {
                if (triangles.empty()) firstTriangle = others.size();
                triangles.push_back(shape);
            }
        }
        std::vector<const Shape*> expected = others;
        expected.insert(expected.begin() + static_cast<std::ptrdiff_t>(firstTriangle), triangles.begin(), triangles.end());
        const std::vector<RunShape> run = runShapes(*leaf->record);
        ASSERT_EQ(run.size(), expected.size());
        for (std::size_t i = 0; i < run.size(); ++i) {
            ASSERT_EQ(run[i].shape, expected[i]) << "entry " << i;
            if (expected[i]->kind == Shape::Kind::Sphere) {
                const auto& sphere = static_cast<const Sphere&>(*expected[i]);
                EXPECT_EQ(run[i].corners[0], sphere.center) << "entry " << i;
                EXPECT_EQ(run[i].radiusSquared, sphere.radius * sphere.radius) << "entry " << i;
            }
            if (expected[i]->kind != Shape::Kind::Triangle) continue;
            const auto& triangle = static_cast<const Triangle&>(*expected[i]);
            for (int k = 0; k < 3; ++k) EXPECT_EQ(run[i].corners[k], triangle.corner(k)) << "entry " << i;
        }
    }
}

class KdMeshWalk : public ::testing::TestWithParam<int> {};

TEST_P(KdMeshWalk, TreeInvariantsAndNearestHitsMatchBruteForce) {
    const int index = GetParam();
    if (const char* only = std::getenv("VREL_MESH_WALK_SCENE"); only != nullptr && std::atoi(only) != index) {
        GTEST_SKIP();
    }
    const MeshScene& scene = kScenes[index];
    SCOPED_TRACE(scene.name);
    ShapeSet set;
    scene.make(set);
    set.finish();
    KdTree tree;
    ASSERT_TRUE(buildKdTree(tree, set.list, scene.build));
    {
        std::vector<const KdNode*> ancestors;
        test::InvariantCounts counts;
        test::checkSubtreeOf(tree.root, ancestors, set.shapes, counts, static_cast<unsigned>(index));
        if (HasFatalFailure()) return;
    }
    if (std::string(scene.name).rfind("standing on a floor", 0) == 0) {
        EXPECT_TRUE(splitsAt(tree.root, 1, 0.0f)) << "the test wants the floor's own plane split";
    }
    const std::vector<const KdNode*> leaves = test::leavesOf(tree);
    expectRunsListTheLeavesShapes(leaves);
    if (HasFatalFailure()) return;
    RayMaker maker(static_cast<unsigned>(index) * 31u + 7u, set, tree);
    std::map<Outcome, long> totals;
    long perKind[kRayKinds][2] = {};
    std::map<Outcome, long> byKind[kRayKinds];
    int shown = 0;
    for (int kind = 0; kind < kRayKinds; ++kind) {
        for (int i = 0; i < kRaysPerKind; ++i) {
            const Ray ray = maker.make(kind);
            const WalkResult w = walk(tree, ray, leaves.size());
            const BruteResult b = bruteForce(set.shapes, ray);
            ++perKind[kind][0];
            perKind[kind][1] += b.shape != nullptr;
            const Verdict verdict = classify(leaves, ray, w, b);
            ++totals[verdict.outcome];
            ++byKind[kind][verdict.outcome];
            const bool verbose = std::getenv("VREL_MESH_WALK_VERBOSE") != nullptr && verdict.outcome != Outcome::Agree;
            if (verbose) {
                std::printf("%s: %s #%d origin %s direction %s; brute t=%.9g %s; walk %s t=%.9g, candidate t=%.9g, %zu cells\n",
                            outcomeName(verdict.outcome), rayKindName(kind), i, hexVec(ray.origin).c_str(),
                            hexVec(ray.direction).c_str(), static_cast<double>(b.t),
                            b.shape == nullptr ? "-" : (b.shape->kind == Shape::Kind::Sphere ? "sphere" : "triangle"),
                            w.shape != nullptr ? "hit" : "no hit", static_cast<double>(w.t),
                            static_cast<double>(w.candidateT), w.visited.size());
            }
            if (verdict.outcome == Outcome::Unexplained && shown++ < 5) {
                ADD_FAILURE() << verdict.why << "\n  ray kind '" << rayKindName(kind) << "' #" << i << "\n  origin "
                              << hexVec(ray.origin) << "\n  direction " << hexVec(ray.direction) << "\n  brute force: t="
                              << b.t << ", walk: " << (w.shape != nullptr ? "hit" : "no hit") << " t=" << w.t;
            }
        }
    }
    std::ostringstream report;
    report << scene.name << ", " << set.shapes.size() << " shapes:";
    for (int kind = 0; kind < kRayKinds; ++kind) {
        report << "\n    " << rayKindName(kind) << ": " << perKind[kind][0] << " (" << perKind[kind][1] << " hits)";
        for (const auto& [outcome, count] : byKind[kind]) {
            if (outcome != Outcome::Agree) report << "; " << outcomeName(outcome) << " " << count;
        }
    }
    std::printf("%s\n", report.str().c_str());
    EXPECT_EQ(totals[Outcome::Unexplained], 0) << report.str();
    // Rays of the kinds a render casts practically always agree; edges and vertices hit
    // straight on, and origins on planes, are where the named cases live.
    for (int kind : {kRandom, kAimed, kReflected, kShadow}) {
        EXPECT_GE(byKind[kind][Outcome::Agree] * 1000, perKind[kind][0] * 998) << rayKindName(kind) << "\n" << report.str();
    }
}

INSTANTIATE_TEST_SUITE_P(Scenes, KdMeshWalk, ::testing::Range(0, static_cast<int>(std::size(kScenes))),
                         [](const ::testing::TestParamInfo<int>& info) { return "Scene" + std::to_string(info.param); });

}  // namespace
}  // namespace vrel
