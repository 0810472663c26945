#pragma once

// The kd-tree walk against testing every shape (spheres, triangles), and the named cases in
// which the two differ by design. The sphere's names below hold for a triangle as well: one
// that only touches a cell (an edge or a corner on its face) is not listed there, as a sphere
// that only touches it is not; and a ray exactly through a vertex or an edge lying on a
// splitting plane meets the boundary cases far more often than a ray meets a sphere's, since
// the surface-area build puts planes through vertices. Shared by the walk property test and the fuzz target, so it needs no GoogleTest.

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "geometry/sphere.h"
#include "kd_test_support.h"
#include "kdtree/kd_cursor.h"
#include "kdtree/kd_node.h"

namespace vrel::walkcheck {

using test::boxOf;

// o + t * d, each component formed as t * d + o: the hit point ray casting tests for
// containment (the candidate is accepted only where its hit point lies in the cell).
inline Vec3 pointAlong(const Ray& ray, float t) {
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

// Exactly what ray casting's findClosestHit does, with the visited cells recorded. (It asks a
// triangle again in every cell that lists it instead of keeping it in the tested list; the
// same distance never beats itself, so the answers are the same.)
inline WalkResult walk(const KdTree& tree, const Ray& ray, size_t leafCount) {
    WalkResult result;
    KdCursor cursor(tree.root);
    cursor.locate(ray.origin);
    float tBest = FLT_MAX;
    for (;;) {
        if (std::find(result.visited.begin(), result.visited.end(), cursor.node()) != result.visited.end()) {
            result.revisited = true;
        }
        result.visited.push_back(cursor.node());
        if (result.visited.size() > leafCount + 2) {
            result.runaway = true;
            return result;
        }
        const Shape* cellBest = nullptr;
        for (const ListNode* entry = cursor.node()->objects; entry != nullptr; entry = entry->next) {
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
        if (result.candidate != nullptr && cursor.node()->refs.contains(result.candidatePoint)) {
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

inline const Shape* shapeOf(const std::unique_ptr<Sphere>& sphere) { return sphere.get(); }
inline const Shape* shapeOf(const Shape* shape) { return shape; }

// Every shape in scene order (the list order is newest first, which does not matter here: a
// tie is counted, not resolved). `shapes` holds unique_ptr<Sphere> or const Shape*.
template <class Shapes>
BruteResult bruteForce(const Shapes& shapes, const Ray& ray) {
    BruteResult result;
    for (const auto& each : shapes) {
        const Shape* shape = shapeOf(each);
        float t;
        if (shape->intersect(ray, t) != nullptr && t > 0.0f && t < result.t) {
            result.t = t;
            result.shape = shape;
        }
    }
    for (const auto& each : shapes) {
        const Shape* shape = shapeOf(each);
        float t;
        if (shape != result.shape && shape->intersect(ray, t) != nullptr && t == result.t) {
            ++result.tiedShapes;
        }
    }
    return result;
}

inline double distanceToBox(Vec3 p, const Box& box) {
    double sum = 0.0;
    for (int a = 0; a < 3; ++a) {
        const double v = p[a];
        const double out = v < box.min[a] ? box.min[a] - v : (v > box.max[a] ? v - box.max[a] : 0.0);
        sum += out * out;
    }
    return std::sqrt(sum);
}

// The scale of rounding errors in forming o + t * d and the exit points along the ray.
inline double roundingTolerance(const Ray& ray, float t) {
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

inline const char* outcomeName(Outcome outcome) {
    switch (outcome) {
        case Outcome::Agree: return "agree";
        case Outcome::EqualDistanceTestOrder: return "equal distance, resolved by test order";
        case Outcome::HitPointInACellAlreadyPassed: return "hit point in a cell already passed";
        case Outcome::RoundedHitPointOffThePath: return "rounded hit point off the walked path";
        case Outcome::SphereFormulaRounding: return "sphere formula rounding (distant or grazing ray)";
        case Outcome::HitOnAVisitedCellTheSphereOnlyTouches: return "hit point in a visited cell the shape does not overlap";
        case Outcome::HitPointOutsideEveryListingCell: return "hit point outside every cell listing the shape";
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
// (Never for a triangle: its watertight test has no cancelling formula of that kind.)
inline bool formulaOff(const Ray& ray, const BruteResult& b) {
    if (b.shape->kind != Shape::Kind::Sphere) return false;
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

// A disagreement `distance` away from where it would be the walk's doing: within rounding it is
// the named case; beyond, only the float sphere formula's own rounding explains it.
inline Verdict nearOrFormula(double distance, double tolerance, Outcome near, const Ray& ray,
                             const BruteResult& b, const std::string& whyWhenFar) {
    Verdict v;
    if (distance <= tolerance) {
        v.outcome = near;
    } else if (formulaOff(ray, b)) {
        v.outcome = Outcome::SphereFormulaRounding;
    } else {
        v.outcome = Outcome::Unexplained;
        v.why = whyWhenFar;
    }
    return v;
}

inline Verdict classify(const std::vector<const KdNode*>& leaves, const Ray& ray,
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
        return nearOrFormula(nearest, tolerance, Outcome::RoundedHitPointOffThePath, ray, b,
                             "the walk left the tree far from the candidate's hit point (distance " +
                                 std::to_string(nearest) + ")");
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
        return nearOrFormula(nearestListing, tolerance, Outcome::HitPointOutsideEveryListingCell, ray,
                             b, "the hit point is far from every cell that lists the sphere (" +
                                    std::to_string(nearestListing) + "): a leaf misses the sphere");
    }
    double nearestVisited = INFINITY;
    for (const KdNode* leaf : w.visited) nearestVisited = std::min(nearestVisited, distanceToBox(h, boxOf(leaf)));
    return nearOrFormula(nearestVisited, tolerance, Outcome::ListingCellGrazedByRoundedPath, ray, b,
                         "the walk skipped the cell of the hit point, which lists the sphere (distance "
                         "from the visited cells " + std::to_string(nearestVisited) + ")");
}

inline std::string hexVec(Vec3 v) {
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, "{%a, %a, %a}", static_cast<double>(v.x), static_cast<double>(v.y),
                  static_cast<double>(v.z));
    return buffer;
}


}  // namespace vrel::walkcheck
