// The shape interface and the sphere.

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <random>
#include <string>

#include "core/constants.h"
#include "geometry/sphere.h"
#include "generic_shapes.h"

namespace vrel {
namespace {

constexpr float kSentinel = 12345.0f;
const Box kSentinelBox{{kSentinel, kSentinel, kSentinel}, {kSentinel, kSentinel, kSentinel}};

void expectVec(Vec3 actual, Vec3 expected, const char* what = "") {
    EXPECT_EQ(actual.x, expected.x) << what;
    EXPECT_EQ(actual.y, expected.y) << what;
    EXPECT_EQ(actual.z, expected.z) << what;
}

void expectBox(const Box& actual, const Box& expected, const char* what = "") {
    expectVec(actual.min, expected.min, what);
    expectVec(actual.max, expected.max, what);
}

Sphere unitSphere() { return Sphere({1.0f, {0, 0, 0}}, nullptr); }

TEST(Sphere, ConstructorCopiesTheDefinitionAndTheMaterial) {
    // Material is only ever used through the pointer; any address will do.
    alignas(8) static const char materialStandIn[16] = {};
    const auto* material = reinterpret_cast<const Material*>(materialStandIn);
    const Sphere sphere({4.0f, {1, 2, 3}}, material);
    EXPECT_EQ(sphere.radius, 4.0f);
    expectVec(sphere.center, {1, 2, 3});
    EXPECT_EQ(sphere.inverseRadius, 0.25f);
    EXPECT_EQ(sphere.material(), material);
    EXPECT_EQ(sphere.materialPtr, material);
    const Shape& shape = sphere;
    EXPECT_EQ(shape.material(), material);
}

TEST(Sphere, IntersectFromOutside) {
    const Sphere sphere = unitSphere();
    const Ray ray{{0, 0, -5}, {0, 0, 1}};
    float t = kSentinel;
    EXPECT_EQ(sphere.intersect(ray, t), &sphere);
    EXPECT_EQ(t, 4.0f);
    float tNear = kSentinel, tFar = kSentinel;
    EXPECT_EQ(sphere.intersectBoth(ray, tNear, tFar), &sphere);
    EXPECT_EQ(tNear, 4.0f);
    EXPECT_EQ(tFar, 6.0f);
    Vec3 normal{};
    sphere.normalAt(ray, {0, 0, -1}, normal);
    expectVec(normal, {0, 0, -1});
}

TEST(Sphere, IntersectFromInsideGivesTheNegativeSmallerRoot) {
    const Sphere sphere = unitSphere();
    const Ray ray{{0, 0, 0}, {0, 0, 1}};
    float t = kSentinel;
    EXPECT_EQ(sphere.intersect(ray, t), &sphere);
    EXPECT_EQ(t, -1.0f);
    float tNear = kSentinel, tFar = kSentinel;
    EXPECT_EQ(sphere.intersectBoth(ray, tNear, tFar), &sphere);
    EXPECT_EQ(tNear, -1.0f);
    EXPECT_EQ(tFar, 1.0f);
}

TEST(Sphere, IntersectBehindTheOriginStillReportsTheSmallerRoot) {
    const Sphere sphere = unitSphere();
    const Ray ray{{0, 0, 5}, {0, 0, 1}};
    float t = kSentinel;
    EXPECT_EQ(sphere.intersect(ray, t), &sphere);
    EXPECT_EQ(t, -6.0f);
    float tNear = kSentinel, tFar = kSentinel;
    EXPECT_EQ(sphere.intersectBoth(ray, tNear, tFar), &sphere);
    EXPECT_EQ(tNear, -6.0f);
    EXPECT_EQ(tFar, -4.0f);
}

TEST(Sphere, GrazingRayWithZeroDiscriminantIsAHit) {
    const Sphere sphere = unitSphere();
    const Ray ray{{1, 0, -5}, {0, 0, 1}};
    float t = kSentinel;
    EXPECT_EQ(sphere.intersect(ray, t), &sphere);
    EXPECT_EQ(t, 5.0f);
    float tNear = kSentinel, tFar = kSentinel;
    EXPECT_EQ(sphere.intersectBoth(ray, tNear, tFar), &sphere);
    EXPECT_EQ(tNear, 5.0f);
    EXPECT_EQ(tFar, 5.0f);
}

TEST(Sphere, MissLeavesTheOutParametersUntouched) {
    const Sphere sphere = unitSphere();
    for (const Ray& ray : {Ray{{1.0001f, 0, -5}, {0, 0, 1}}, Ray{{0, 2, 0}, {1, 0, 0}},
                           Ray{{0, 0, -5}, {0, 1, 0}}}) {
        float t = kSentinel, tNear = kSentinel, tFar = kSentinel;
        EXPECT_EQ(sphere.intersect(ray, t), nullptr);
        EXPECT_EQ(t, kSentinel);
        EXPECT_EQ(sphere.intersectBoth(ray, tNear, tFar), nullptr);
        EXPECT_EQ(tNear, kSentinel);
        EXPECT_EQ(tFar, kSentinel);
    }
}

TEST(Sphere, NonUnitDirectionScalesTheRayParameter) {
    const Sphere sphere({2.0f, {1, 1, 1}}, nullptr);
    const Ray ray{{1, 1, -9}, {0, 0, 4}};
    float t = kSentinel;
    EXPECT_EQ(sphere.intersect(ray, t), &sphere);
    EXPECT_EQ(t, 2.0f);  // point (1, 1, -1)
    float tNear = kSentinel, tFar = kSentinel;
    EXPECT_EQ(sphere.intersectBoth(ray, tNear, tFar), &sphere);
    EXPECT_EQ(tNear, 2.0f);
    EXPECT_EQ(tFar, 3.0f);  // point (1, 1, 3)
}

TEST(Sphere, IntersectIsCalledThroughTheShapeInterface) {
    const Sphere sphere({0.5f, {3, 0, 0}}, nullptr);
    const Shape& shape = sphere;
    float t = kSentinel;
    EXPECT_EQ(shape.intersect({{0, 0, 0}, {1, 0, 0}}, t), &sphere);
    EXPECT_EQ(t, 2.5f);
}

TEST(Sphere, ContainsIsStrict) {
    const Sphere sphere = unitSphere();
    EXPECT_FALSE(sphere.contains({1, 0, 0}));  // on the surface: outside
    EXPECT_FALSE(sphere.contains({0, -1, 0}));
    EXPECT_TRUE(sphere.contains({0.5f, 0, 0}));
    EXPECT_TRUE(sphere.contains({0, 0, 0}));
    EXPECT_FALSE(sphere.contains({0.6f, 0.6f, 0.6f}));
    const Sphere offset({2.0f, {10, 0, 0}}, nullptr);
    EXPECT_TRUE(offset.contains({11.5f, 0, 0}));
    EXPECT_FALSE(offset.contains({0, 0, 0}));
    EXPECT_FALSE(offset.contains({12, 0, 0}));
}

TEST(Sphere, NormalIsScaledByTheInverseRadiusAndNotRenormalised) {
    const Sphere sphere({2.0f, {1, 1, 1}}, nullptr);
    Vec3 normal{};
    sphere.normalAt({{0, 0, 0}, {1, 0, 0}}, {1, 3, 1}, normal);
    expectVec(normal, {0, 1, 0});
    // The ray plays no part.
    sphere.normalAt({{100, -7, 3}, {0, 0, -1}}, {1, 3, 1}, normal);
    expectVec(normal, {0, 1, 0});
    // A point off the surface gives a vector that is not unit length.
    sphere.normalAt({{0, 0, 0}, {1, 0, 0}}, {2, 1, 1}, normal);
    expectVec(normal, {0.5f, 0, 0});
}

TEST(Sphere, RayDistance) {
    const Sphere sphere = unitSphere();
    EXPECT_EQ(sphere.rayDistance({{0, 0, -5}, {0, 0, 1}}), -1.0f);
    EXPECT_EQ(sphere.rayDistance({{1, 0, -5}, {0, 0, 1}}), 0.0f);
    EXPECT_EQ(sphere.rayDistance({{0, 3, -5}, {0, 0, 1}}), 2.0f);
    // The ray's extent plays no part: the sphere behind the origin counts the same.
    EXPECT_EQ(sphere.rayDistance({{0, 0, 5}, {0, 0, 1}}), -1.0f);
    const Sphere big({3.0f, {0, 0, 0}}, nullptr);
    EXPECT_EQ(big.rayDistance({{-5, 1, 0}, {1, 0, 0}}), -2.0f);
}

TEST(Sphere, Bounds) {
    const Sphere sphere({1.5f, {0, 0, 0}}, nullptr);
    Box box = kSentinelBox;
    sphere.bounds(box);
    expectBox(box, {{-1.5f, -1.5f, -1.5f}, {1.5f, 1.5f, 1.5f}});
    const Sphere offset({0.5f, {1, -2, 3}}, nullptr);
    offset.bounds(box);
    expectBox(box, {{0.5f, -2.5f, 2.5f}, {1.5f, -1.5f, 3.5f}});
}

// ---- overlapsCell ----

struct OverlapCase {
    const char* name;
    Box cell;
    bool expected;
    bool boxWritten;
    Box expectedBox;
};

TEST(SphereOverlapsCell, EdgeCaseTable) {
    const Sphere sphere = unitSphere();
    const Box bounds{{-1, -1, -1}, {1, 1, 1}};
    const OverlapCase cases[] = {
        {"all corners inside", {{-0.1f, -0.1f, -0.1f}, {0.1f, 0.1f, 0.1f}}, false, false, {}},
        {"some corners inside", {{0.5f, -0.25f, -0.25f}, {2, 0.25f, 0.25f}}, true, true,
         {{0.5f, -0.25f, -0.25f}, {1, 0.25f, 0.25f}}},
        {"no corner inside, one octant", {{0.7f, 0.7f, 0.7f}, {2, 2, 2}}, false, true,
         {{0.7f, 0.7f, 0.7f}, {1, 1, 1}}},
        {"straddles z = 0 although it misses the ball", {{0.8f, 0.8f, -2}, {2, 2, 2}}, true, true,
         {{0.8f, 0.8f, -1}, {1, 1, 1}}},
        {"only touches the bounds", {{1, -1, -1}, {2, 1, 1}}, false, true, bounds},
        {"contains the whole sphere", {{-3, -3, -3}, {3, 3, 3}}, true, true, bounds},
    };
    for (const OverlapCase& c : cases) {
        Box box = kSentinelBox;
        EXPECT_EQ(sphere.overlapsCell(c.cell, box), c.expected) << c.name;
        if (c.boxWritten) {
            expectBox(box, c.expectedBox, c.name);
        } else {
            expectBox(box, kSentinelBox, c.name);
        }
    }
}

TEST(SphereOverlapsCell, TouchingOnEachSideDoesNotOverlap) {
    const Sphere sphere({1.0f, {5, 5, 5}}, nullptr);
    for (int axis = 0; axis < 3; ++axis) {
        Box below{{0, 0, 0}, {10, 10, 10}};
        below.max[axis] = 4.0f;  // touches the sphere's minimum
        Box above{{0, 0, 0}, {10, 10, 10}};
        above.min[axis] = 6.0f;  // touches its maximum
        Box box = kSentinelBox;
        EXPECT_FALSE(sphere.overlapsCell(below, box)) << "axis " << axis;
        EXPECT_FALSE(sphere.overlapsCell(above, box)) << "axis " << axis;
        Box overlapping = below;
        overlapping.max[axis] = 4.0001f;
        EXPECT_TRUE(sphere.overlapsCell(overlapping, box)) << "axis " << axis;
        EXPECT_EQ(box.max[axis], 4.0001f);
    }
}

TEST(SphereOverlapsCell, UnboundedCellGivesTheSphereBounds) {
    const Sphere sphere({2.0f, {-3, 4, 100}}, nullptr);
    const Box everything{{-kUnbounded, -kUnbounded, -kUnbounded}, {kUnbounded, kUnbounded, kUnbounded}};
    Box box = kSentinelBox;
    EXPECT_TRUE(sphere.overlapsCell(everything, box));
    expectBox(box, {{-5, 2, 98}, {-1, 6, 102}});
}

TEST(SphereOverlapsCell, CornerOnTheSurfaceIsNotInside) {
    // The cell's corner (1, 0, 0) lies exactly on the unit sphere; the cell lies in x >= 1.
    const Sphere sphere = unitSphere();
    Box box = kSentinelBox;
    // Touches the bounds at x = 1 only: no overlap.
    EXPECT_FALSE(sphere.overlapsCell({{1, 0, 0}, {2, 1, 1}}, box));
    // A cell that reaches inside: corner (0.6, 0, 0) inside, (2, ...) outside.
    EXPECT_TRUE(sphere.overlapsCell({{0.6f, 0, 0}, {2, 1, 1}}, box));
}

// Double-precision distances from the centre to the nearest and the farthest point of a box.
void boxDistances(const Sphere& sphere, const Box& cell, double& nearest2, double& farthest2) {
    nearest2 = 0.0;
    farthest2 = 0.0;
    for (int axis = 0; axis < 3; ++axis) {
        const double c = sphere.center[axis];
        const double lo = cell.min[axis];
        const double hi = cell.max[axis];
        const double nearest = c < lo ? lo - c : (c > hi ? c - hi : 0.0);
        const double farthest = std::max(std::fabs(c - lo), std::fabs(hi - c));
        nearest2 += nearest * nearest;
        farthest2 += farthest * farthest;
    }
}

// The kd-tree relies on this: a "false" answer is exact, so a sphere whose surface passes
// through a cell's interior is always listed in it. Random cells and spheres on a coarse grid
// (many touching and corner cases), compared with exact distances, at binary scales from 1
// down to where the squares of radii and offsets underflow (a sphere of radius 1e-35 near the
// origin was once dropped from every cell). Scaling by a power of two keeps the grid exact.
TEST(SphereOverlapsCell, FalseIsExactAgainstDistances) {
    struct Scale {
        int exponent;
        bool squaresExact;  // r * r and the corner distances are normal floats
    };
    const Scale scales[] = {{0, true}, {-40, true}, {-62, false}, {-75, false}, {-100, false}, {-124, false}};
    for (const Scale& scale : scales) {
        const float unit = std::ldexp(0.5f, scale.exponent);
        std::mt19937 rng(20260101);
        std::uniform_int_distribution<int> coord(-8, 8);
        std::uniform_int_distribution<int> size(1, 8);
        std::uniform_int_distribution<int> radius(1, 12);
        int falseAnswers = 0, trueAnswers = 0, conservativeTrue = 0;
        for (int i = 0; i < 20000; ++i) {
            const Sphere sphere(
                {radius(rng) * unit, {coord(rng) * unit, coord(rng) * unit, coord(rng) * unit}}, nullptr);
            Box cell;
            for (int axis = 0; axis < 3; ++axis) {
                cell.min[axis] = coord(rng) * unit;
                cell.max[axis] = cell.min[axis] + size(rng) * unit;
            }
            double nearest2, farthest2;
            boxDistances(sphere, cell, nearest2, farthest2);
            const double r2 = static_cast<double>(sphere.radius) * sphere.radius;
            Box box = kSentinelBox;
            const bool overlaps = sphere.overlapsCell(cell, box);
            // The surface passes through the open cell when some interior point is nearer than
            // r and some farther: nearest < r < farthest, with the nearest point an interior one.
            const bool surfaceCrossesInterior = nearest2 < r2 && r2 < farthest2;
            if (!overlaps) {
                ++falseAnswers;
                EXPECT_FALSE(surfaceCrossesInterior)
                    << "scale 2^" << scale.exponent << " i=" << i << " sphere r=" << sphere.radius
                    << " c=(" << sphere.center.x << ", " << sphere.center.y << ", " << sphere.center.z
                    << ") cell (" << cell.min.x << ", " << cell.min.y << ", " << cell.min.z << ")..("
                    << cell.max.x << ", " << cell.max.y << ", " << cell.max.z << ")";
            } else {
                ++trueAnswers;
                if (!surfaceCrossesInterior) ++conservativeTrue;
                // A true answer writes the bounds clipped to the cell.
                Box bounds;
                sphere.bounds(bounds);
                for (int axis = 0; axis < 3; ++axis) {
                    EXPECT_EQ(box.min[axis], std::max(bounds.min[axis], cell.min[axis]));
                    EXPECT_EQ(box.max[axis], std::min(bounds.max[axis], cell.max[axis]));
                }
            }
        }
        // Where the squares are exact the test still rules cells out; below that it may only
        // keep the sphere wherever its bounds overlap.
        if (scale.squaresExact) {
            EXPECT_GT(falseAnswers, 1000) << "scale 2^" << scale.exponent;
        }
        EXPECT_GT(trueAnswers, 1000) << "scale 2^" << scale.exponent;
        RecordProperty("conservative_true_answers_2^" + std::to_string(scale.exponent), conservativeTrue);
    }
}

// A sphere so small beside its coordinates that its bounds round to one value on an axis has a
// flat box. A plane through it (the build puts planes at box bounds) must keep it on both
// sides: with "touching is not overlapping" alone it vanished from both children.
TEST(SphereOverlapsCell, AFlatBoxOnAPlaneOverlapsTheCellsOnBothSides) {
    struct Case {
        const char* name;
        SphereDef def;
    };
    const Case cases[] = {
        {"radius below half a unit in the last place of y", {1e-7f, {0.25f, -40.5f, 3.0f}}},
        {"radius whose square underflows", {std::ldexp(1.0f, -118), {0.0f, -40.5f, -3.2e-10f}}},
    };
    for (const Case& c : cases) {
        const Sphere sphere(c.def, nullptr);
        Box bounds;
        sphere.bounds(bounds);
        ASSERT_EQ(bounds.min.y, bounds.max.y) << c.name;
        const float plane = c.def.center.y;
        const Box below{{-100, -100, -100}, {100, plane, 100}};
        const Box above{{-100, plane, -100}, {100, 100, 100}};
        const Box away{{-100, plane + 1.0f, -100}, {100, 100, 100}};
        Box box = kSentinelBox;
        EXPECT_TRUE(sphere.overlapsCell(below, box)) << c.name;
        EXPECT_EQ(box.min.y, plane) << c.name;
        EXPECT_TRUE(sphere.overlapsCell(above, box)) << c.name;
        EXPECT_FALSE(sphere.overlapsCell(away, box)) << c.name;
    }
}

// ---- The generic versions on Shape ----

using test::BoxShape;
using test::EverywhereShape;

TEST(GenericShape, BoundsAreTheLargestFiniteFloatNotInfinity) {
    const EverywhereShape shape;
    Box box = kSentinelBox;
    shape.bounds(box);
    expectBox(box, {{-FLT_MAX, -FLT_MAX, -FLT_MAX}, {FLT_MAX, FLT_MAX, FLT_MAX}});
    EXPECT_EQ(box.max.x, 3.40282347e+38f);
    EXPECT_FALSE(std::isinf(box.max.x));
    EXPECT_FALSE(shape.contains({0, 0, 0}));
}

TEST(GenericShape, OverlapsEveryCellAndClipsToIt) {
    const EverywhereShape shape;
    const Box cells[] = {
        {{0, 0, 0}, {1, 1, 1}},
        {{-kUnbounded, -kUnbounded, -kUnbounded}, {kUnbounded, kUnbounded, kUnbounded}},
        {{-kUnbounded, 2, -3}, {0, kUnbounded, -2.5f}},
        {{1e-30f, -1e-30f, 7}, {2e-30f, 0, 7.0000005f}},
        {{3e38f, 3e38f, 3e38f}, {3.4e38f, 3.4e38f, 3.4e38f}},
    };
    for (const Box& cell : cells) {
        Box box = kSentinelBox;
        EXPECT_TRUE(shape.overlapsCell(cell, box));
        expectBox(box, cell);
    }
}

// Strict overlap for boxes with an inside; a box flat on an axis counts within the closed
// cell range there, faces included.
TEST(GenericShape, BoundsOverlapTheCellStrictlyUnlessFlat) {
    const Box cell{{0, 0, 0}, {1, 1, 1}};
    struct Case {
        const char* name;
        Box bounds;
        bool overlaps;
    };
    const Case cases[] = {
        {"inside", {{0.2f, 0.2f, 0.2f}, {0.8f, 0.8f, 0.8f}}, true},
        {"touching the max face", {{1, 0.2f, 0.2f}, {2, 0.8f, 0.8f}}, false},
        {"touching the min face", {{-1, 0.2f, 0.2f}, {0, 0.8f, 0.8f}}, false},
        {"flat inside", {{0.5f, 0.2f, 0.2f}, {0.5f, 0.8f, 0.8f}}, true},
        {"flat on the min face", {{0, 0.2f, 0.2f}, {0, 0.8f, 0.8f}}, true},
        {"flat on the max face", {{0.2f, 0.2f, 1}, {0.8f, 0.8f, 1}}, true},
        {"flat beyond the max face", {{1.5f, 0.2f, 0.2f}, {1.5f, 0.8f, 0.8f}}, false},
        {"a point on a corner", {{1, 1, 1}, {1, 1, 1}}, true},
        {"flat on a face but apart on another axis", {{0, 2, 0.2f}, {0, 3, 0.8f}}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(Shape::boundsOverlapCell(cell, c.bounds), c.overlaps) << c.name;
}

TEST(GenericShape, OverlapUsesTheVirtualBoundsStrictlyAndKeepsThemOnAMiss) {
    const Box bounds{{0, 0, 0}, {2, 2, 2}};
    const BoxShape shape(bounds);
    Box box = kSentinelBox;
    // Touching on x: no overlap, the out box holds the unclipped bounds.
    EXPECT_FALSE(shape.overlapsCell({{2, 0, 0}, {3, 1, 1}}, box));
    expectBox(box, bounds);
    box = kSentinelBox;
    EXPECT_FALSE(shape.overlapsCell({{0, -1, 0}, {1, 0, 1}}, box));  // touching on y
    expectBox(box, bounds);
    box = kSentinelBox;
    EXPECT_FALSE(shape.overlapsCell({{0, 0, 5}, {1, 1, 6}}, box));  // apart on z
    expectBox(box, bounds);
    // Overlapping: each component clipped on its own.
    EXPECT_TRUE(shape.overlapsCell({{1, -1, 0.5f}, {3, 1, 1.5f}}, box));
    expectBox(box, {{1, 0, 0.5f}, {2, 1, 1.5f}});
}

}  // namespace
}  // namespace vrel
