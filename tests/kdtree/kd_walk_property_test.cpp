// The accelerator against brute force (the tree, its build and the walk of ray casting).
//
// For many random sphere sets (each seeded from its loop index) and many rays per set, walking
// the built tree exactly as ray casting does must find the same nearest sphere and distance as
// testing every sphere. Where the walk differs by design, the difference must be one of the
// named boundary cases below, recognised by checking the exact condition, never accepted
// silently; every other difference fails the test with the seed, the ray in hexadecimal floats
// and the cells the walk visited.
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
#include "kdtree/kd_cursor.h"
#include "kdtree/kd_node.h"

namespace vrel {
namespace {

using test::boxOf;

// o + t * d, each component formed as t * d + o: the hit point ray casting tests for
// containment (the candidate is accepted only where its hit point lies in the cell).
Vec3 pointAlong(const Ray& ray, float t) {
    return {t * ray.direction.x + ray.origin.x, t * ray.direction.y + ray.origin.y,
            t * ray.direction.z + ray.origin.z};
}

struct WalkResult {
    const Shape* shape = nullptr;  // what ray casting returns
    float t = FLT_MAX;
    const Shape* candidate = nullptr;  // the last candidate, also when it was dropped
    float candidateT = FLT_MAX;
    Vec3 candidatePoint{};
    size_t candidateFoundAt = 0;         // index in `visited` of the cell that produced it
    std::vector<const KdNode*> visited;  // leaves in walk order
    std::vector<const Shape*> tested;    // shapes in test order
    bool revisited = false;              // a leaf came up twice
    bool runaway = false;                // more steps than leaves
};

// Exactly what ray casting's findClosestHit does, with the visited cells recorded.
WalkResult walk(const KdTree& tree, const Ray& ray, size_t leafCount) {
    WalkResult result;
    KdCursor cursor(tree.root);
    cursor.locate(ray.origin);
    float tBest = FLT_MAX;
    for (;;) {
        if (std::find(result.visited.begin(), result.visited.end(), cursor.node) != result.visited.end()) {
            result.revisited = true;
        }
        result.visited.push_back(cursor.node);
        if (result.visited.size() > leafCount + 2) {
            result.runaway = true;
            return result;
        }
        const Shape* cellBest = nullptr;
        for (const ListNode* entry = cursor.node->objects; entry != nullptr; entry = entry->next) {
            const auto* shape = static_cast<const Shape*>(entry->value);
            if (std::find(result.tested.begin(), result.tested.end(), shape) != result.tested.end()) continue;
            result.tested.push_back(shape);
            float t;
            const Shape* hit = shape->intersect(ray, t);
            if (hit != nullptr && t > 0.0f && t < tBest) {
                tBest = t;
                cellBest = hit;
            }
        }
        if (cellBest != nullptr) {
            result.candidate = cellBest;
            result.candidateT = tBest;
            result.candidatePoint = pointAlong(ray, tBest);
            result.candidateFoundAt = result.visited.size() - 1;
        }
        if (result.candidate != nullptr && cursor.node->refs.contains(result.candidatePoint)) {
            result.shape = result.candidate;
            result.t = tBest;
            return result;
        }
        if (!cursor.advance(ray)) return result;
    }
}

struct BruteResult {
    const Shape* shape = nullptr;
    float t = FLT_MAX;
    int tiedShapes = 0;  // other shapes hit at exactly t
};

BruteResult bruteForce(const test::SphereSet& set, const Ray& ray) {
    BruteResult result;
    for (const auto& sphere : set.spheres) {
        float t;
        if (sphere->intersect(ray, t) != nullptr && t > 0.0f && t < result.t) {
            result.t = t;
            result.shape = sphere.get();
        }
    }
    for (const auto& sphere : set.spheres) {
        float t;
        if (sphere.get() != result.shape && sphere->intersect(ray, t) != nullptr && t == result.t) {
            ++result.tiedShapes;
        }
    }
    return result;
}

double distanceToBox(Vec3 p, const Box& box) {
    double sum = 0.0;
    for (int a = 0; a < 3; ++a) {
        const double v = p[a];
        const double out = v < box.min[a] ? box.min[a] - v : (v > box.max[a] ? v - box.max[a] : 0.0);
        sum += out * out;
    }
    return std::sqrt(sum);
}

// The scale of rounding errors in forming o + t * d and the exit points along the ray.
double roundingTolerance(const Ray& ray, float t) {
    double scale = 1.0;
    for (int a = 0; a < 3; ++a) {
        scale = std::max(scale, std::fabs(static_cast<double>(ray.origin[a])));
        scale = std::max(scale, std::fabs(static_cast<double>(t) * ray.direction[a]));
    }
    return 64.0 * FLT_EPSILON * scale;
}

// ---- The named cases in which the walk may differ from brute force by design ----
enum class Outcome {
    Agree,
    // Two spheres hit at exactly the same distance: the walk keeps the one it tested first.
    EqualDistanceTestOrder,
    // The walk found the nearest sphere, but its rounded hit point o + t * d lies in a cell the
    // walk had passed before it reached a cell listing the sphere: the hit lies on (or is
    // rounded back across) the face through which the walk entered that cell, and the earlier
    // cell does not list the sphere because the sphere only touches it. The walk goes on, never
    // meets a cell holding the point, and reports no hit.
    HitPointInACellAlreadyPassed,
    // The walk found the nearest sphere, but its rounded hit point lies in no cell the walk
    // visited (it is rounded off the ray's path across a face near an edge, within rounding
    // distance of a visited cell), so the walk left the tree without accepting it.
    RoundedHitPointOffThePath,
    // The nearest sphere was never tested, and its hit point lies in a visited cell (on its
    // boundary, or rounded into it) that does not list it because the sphere does not overlap
    // that cell (the strict overlap test). Typical: a ray tangent to the sphere running in
    // the plane of the sphere's bounds, which is a splitting plane, walks the cells on the
    // plane's low side (a point on a plane belongs to the low child) while the sphere is listed
    // only on the high side; or, from far away, the hit point rounded into a neighbour cell.
    HitOnAVisitedCellTheSphereOnlyTouches,
    // The nearest sphere was never tested: the walk visited no cell that lists it, and the
    // hit point lies in no cell that lists the sphere at all: the sphere only touches the cells
    // around the hit point (strict overlap test) or its rounded hit point falls just outside
    // them. The hit point is within rounding distance of a cell that lists the sphere.
    HitPointOutsideEveryListingCell,
    // The nearest sphere was never tested although its hit point lies in a cell that lists it:
    // the ray passes that cell only within rounding distance of its boundary (an edge or
    // corner), and the walk's exit points stepped past it.
    ListingCellGrazedByRoundedPath,
    // The single-precision sphere formula puts the hit farther from the true one than
    // rounding the point could: the discriminant b^2 - a c cancels for distant origins
    // (|O - C|^2 >> r^2) and for grazing rays. Recognised by redoing the formula in double:
    // it misses, or its hit point differs from the float one by more than the rounding
    // tolerance. Testing every sphere takes the float hit where it falls; the walk only tests
    // the sphere in the cells listing it, around the true surface.
    SphereFormulaRounding,
    Unexplained,
};

const char* outcomeName(Outcome outcome) {
    switch (outcome) {
        case Outcome::Agree: return "agree";
        case Outcome::EqualDistanceTestOrder: return "equal distance, resolved by test order";
        case Outcome::HitPointInACellAlreadyPassed: return "hit point in a cell already passed";
        case Outcome::RoundedHitPointOffThePath: return "rounded hit point off the walked path";
        case Outcome::SphereFormulaRounding: return "sphere formula rounding (distant or grazing ray)";
        case Outcome::HitOnAVisitedCellTheSphereOnlyTouches: return "hit point in a visited cell the sphere does not overlap";
        case Outcome::HitPointOutsideEveryListingCell: return "hit point outside every cell listing the sphere";
        case Outcome::ListingCellGrazedByRoundedPath: return "listing cell grazed within rounding";
        case Outcome::Unexplained: return "UNEXPLAINED";
    }
    return "?";
}

struct Verdict {
    Outcome outcome = Outcome::Agree;
    std::string why;
};

// Does the float sphere formula miss the true hit by more than rounding the point could?
bool formulaOff(const Ray& ray, const BruteResult& b) {
    const auto* sphere = static_cast<const Sphere*>(b.shape);
    double e[3], d[3];
    for (int k = 0; k < 3; ++k) {
        e[k] = static_cast<double>(ray.origin[k]) - sphere->center[k];
        d[k] = ray.direction[k];
    }
    const double bb = d[0] * e[0] + d[1] * e[1] + d[2] * e[2];
    const double aa = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    const double r = sphere->radius;
    const double cc = e[0] * e[0] + e[1] * e[1] + e[2] * e[2] - r * r;
    const double disc = bb * bb - aa * cc;
    if (disc < 0.0) return true;
    const double t = (-bb - std::sqrt(disc)) / aa;
    return std::fabs(t - static_cast<double>(b.t)) * std::sqrt(aa) > roundingTolerance(ray, b.t);
}

Verdict classify(const std::vector<const KdNode*>& leaves, const Ray& ray,
                 const WalkResult& w, const BruteResult& b) {
    Verdict v;
    if (w.runaway || w.revisited) {
        v.outcome = Outcome::Unexplained;
        v.why = w.runaway ? "the walk did not end" : "the walk came back to a leaf it had left";
        return v;
    }
    if (w.shape == b.shape && (w.shape == nullptr || w.t == b.t)) return v;
    if (b.shape == nullptr) {
        v.outcome = Outcome::Unexplained;
        v.why = "the walk reports a hit where testing every sphere finds none";
        return v;
    }
    if (w.shape != nullptr && w.t < b.t) {
        v.outcome = Outcome::Unexplained;
        v.why = "the walk reports a nearer hit than testing every sphere";
        return v;
    }
    if (w.shape != nullptr && w.t == b.t) {
        if (b.tiedShapes > 0) {
            v.outcome = Outcome::EqualDistanceTestOrder;
        } else {
            v.outcome = Outcome::Unexplained;
            v.why = "same distance, different sphere, but no tie";
        }
        return v;
    }
    // The walk reports nothing or something farther.
    const Vec3 h = pointAlong(ray, b.t);
    const double tolerance = roundingTolerance(ray, b.t);
    // A float "hit" whose point lies off the sphere, which the double-precision formula does not
    // confirm, is the sphere formula's rounding, not the walk's doing.
    {
        Box bounds;
        b.shape->bounds(bounds);
        if (distanceToBox(h, bounds) > tolerance && formulaOff(ray, b)) {
            v.outcome = Outcome::SphereFormulaRounding;
            return v;
        }
    }
    const bool testedNearest = std::find(w.tested.begin(), w.tested.end(), b.shape) != w.tested.end();
    if (testedNearest) {
        // Once tested, the nearest sphere (or a tie) is the candidate for the rest of the walk,
        // so the walk can only have dropped it by leaving the tree.
        if (w.shape != nullptr || w.candidateT != b.t) {
            v.outcome = Outcome::Unexplained;
            v.why = "the nearest sphere was tested but the walk kept another candidate";
            return v;
        }
        // The candidate was accepted nowhere: its hit point lies in none of the cells visited
        // since it was found (the walk logic guarantees this; check it), and near one of them.
        double nearest = INFINITY;
        for (size_t k = w.candidateFoundAt; k < w.visited.size(); ++k) {
            const KdNode* leaf = w.visited[k];
            if (leaf->refs.contains(h)) {
                v.outcome = Outcome::Unexplained;
                v.why = "the hit point lies in a cell visited after it was found, but was not accepted there";
                return v;
            }
            nearest = std::min(nearest, distanceToBox(h, boxOf(leaf)));
        }
        for (size_t k = 0; k < w.candidateFoundAt; ++k) {
            if (w.visited[k]->refs.contains(h)) {
                if (test::listHas(w.visited[k]->objects, b.shape)) {
                    v.outcome = Outcome::Unexplained;
                    v.why = "the hit point lies in a cell passed earlier that lists the sphere";
                } else if (distanceToBox(h, boxOf(w.visited[w.candidateFoundAt])) > tolerance &&
                           !formulaOff(ray, b)) {
                    v.outcome = Outcome::Unexplained;
                    v.why = "the hit point lies in a cell passed earlier, far from the cell that found it";
                } else {
                    v.outcome = Outcome::HitPointInACellAlreadyPassed;
                }
                return v;
            }
        }
        if (nearest <= tolerance) {
            v.outcome = Outcome::RoundedHitPointOffThePath;
        } else if (formulaOff(ray, b)) {
            v.outcome = Outcome::SphereFormulaRounding;
        } else {
            v.outcome = Outcome::Unexplained;
            v.why = "the walk left the tree far from the candidate's hit point (distance " +
                    std::to_string(nearest) + ")";
        }
        return v;
    }
    // Never tested: no visited leaf lists it.
    for (const KdNode* leaf : w.visited) {
        if (!leaf->refs.contains(h)) continue;
        Box clipped;
        if (b.shape->overlapsCell(boxOf(leaf), clipped)) {
            v.outcome = Outcome::Unexplained;
            v.why = "a visited cell holds the hit point and overlaps the sphere but does not list it";
        } else {
            v.outcome = Outcome::HitOnAVisitedCellTheSphereOnlyTouches;
        }
        return v;
    }
    double nearestListing = INFINITY;
    const KdNode* listingCellOfHit = nullptr;
    for (const KdNode* leaf : leaves) {
        if (!test::listHas(leaf->objects, b.shape)) continue;
        nearestListing = std::min(nearestListing, distanceToBox(h, boxOf(leaf)));
        if (leaf->refs.contains(h)) listingCellOfHit = leaf;
    }
    if (listingCellOfHit == nullptr) {
        if (nearestListing <= tolerance) {
            v.outcome = Outcome::HitPointOutsideEveryListingCell;
        } else if (formulaOff(ray, b)) {
            v.outcome = Outcome::SphereFormulaRounding;
        } else {
            v.outcome = Outcome::Unexplained;
            v.why = "the hit point is far from every cell that lists the sphere (" +
                    std::to_string(nearestListing) + "): a leaf misses the sphere";
        }
        return v;
    }
    double nearestVisited = INFINITY;
    for (const KdNode* leaf : w.visited) nearestVisited = std::min(nearestVisited, distanceToBox(h, boxOf(leaf)));
    if (nearestVisited <= tolerance) {
        v.outcome = Outcome::ListingCellGrazedByRoundedPath;
    } else if (formulaOff(ray, b)) {
        v.outcome = Outcome::SphereFormulaRounding;
    } else {
        v.outcome = Outcome::Unexplained;
        v.why = "the walk skipped the cell of the hit point, which lists the sphere (distance from "
                "the visited cells " + std::to_string(nearestVisited) + ")";
    }
    return v;
}

std::string hexVec(Vec3 v) {
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, "{%a, %a, %a}", static_cast<double>(v.x), static_cast<double>(v.y),
                  static_cast<double>(v.z));
    return buffer;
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

TEST(KdWalkProperty, NearestHitMatchesBruteForce) {
    unsigned firstSeed = 0;
    unsigned endSeed = kSets;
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
        test::fillRandomSpheres(set, seed, test::sphereCountFor(seed));
        KdTree tree;
        tree.build(set.list);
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
                ASSERT_TRUE(start.node->isLeaf());
                ASSERT_TRUE(start.node->refs.contains(ray.origin));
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
    for (const auto& [outcome, count] : totals) RecordProperty(outcomeName(outcome), std::to_string(count));
    EXPECT_EQ(totals[Outcome::Unexplained], 0) << report.str();
    // The named cases are boundary events: the adversarial kinds aim at them (axis-parallel
    // rays through poles and along tangents, edges and corners, zero components, far origins);
    // the ordinary rays of a render must practically always agree.
    for (int kind : {kRandom, kAimed, kOnSplitPlane, kLeavingSurface, kReflected, kShadow, kInside}) {
        EXPECT_GE(byKind[kind][Outcome::Agree] * 1000, perKind[kind][0] * 998) << rayKindName(kind) << "\n" << report.str();
    }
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
