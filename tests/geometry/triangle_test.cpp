// Triangles and meshes: the watertight ray test, the self-hit rule, the cell clip, normals.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/constants.h"
#include "geometry/mesh.h"
#include "geometry/triangle.h"

namespace vrel {
namespace {

constexpr float kSentinel = 12345.0f;

Vec3 normalise(Vec3 v) { return v * (1.0f / std::sqrt(dot(v, v))); }
Vec3 cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

// How many of the mesh's triangles the ray hits in front of its origin.
int hitsOn(const Mesh& mesh, const Ray& ray) {
    int hits = 0;
    for (const Triangle& triangle : mesh.triangles()) {
        float t;
        hits += triangle.intersect(ray, t) != nullptr;
    }
    return hits;
}

// A mesh made from positions and corner triples; every triangle must be accepted.
std::unique_ptr<Mesh> makeMesh(const std::vector<Vec3>& positions, const std::vector<std::array<std::uint32_t, 3>>& faces) {
    auto mesh = std::make_unique<Mesh>(nullptr);
    for (const Vec3& p : positions) mesh->addVertex(p);
    for (const auto& f : faces) EXPECT_EQ(mesh->addTriangle(f[0], f[1], f[2]), Mesh::Face::Added);
    return mesh;
}

// The unit square in the plane z = 0 as two triangles sharing the diagonal (0,0)-(1,1), and the
// hexagonal fan of six triangles around (3, 0, 0) sharing its centre and six edges.
std::unique_ptr<Mesh> squareAndFan() {
    std::vector<Vec3> positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {3, 0, 0}};
    std::vector<std::array<std::uint32_t, 3>> faces = {{0, 1, 2}, {0, 2, 3}};
    for (int k = 0; k < 6; ++k) {
        const double angle = k * 3.14159265358979 / 3.0;
        positions.push_back({3.0f + static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle)), 0.0f});
    }
    for (std::uint32_t k = 0; k < 6; ++k) faces.push_back({4, 5 + k, 5 + (k + 1) % 6});
    return makeMesh(positions, faces);
}

// An octahedron of radius 2 around `centre`, outward winding: a closed, convex mesh whose
// vertices and edge midpoints are exact floats.
std::unique_ptr<Mesh> octahedron(Vec3 centre) {
    const std::vector<Vec3> unit = {{2, 0, 0}, {-2, 0, 0}, {0, 2, 0}, {0, -2, 0}, {0, 0, 2}, {0, 0, -2}};
    std::vector<Vec3> positions;
    for (const Vec3& p : unit) positions.push_back(p + centre);
    std::vector<std::array<std::uint32_t, 3>> faces;
    for (std::uint32_t x : {0u, 1u}) {
        for (std::uint32_t y : {2u, 3u}) {
            for (std::uint32_t z : {4u, 5u}) {
                // Outward: (x, y, z) counter-clockwise seen from outside when the octant's
                // sign product is positive.
                const bool positive = ((x == 0) == (y == 2)) == (z == 4);
                if (positive) {
                    faces.push_back({x, y, z});
                } else {
                    faces.push_back({x, z, y});
                }
            }
        }
    }
    return makeMesh(positions, faces);
}

// ---- The ray test on a table of cases ----

struct RayCase {
    const char* name;
    Ray ray;
    int hits;          // triangles of squareAndFan hit
    float t;           // the distance when hits == 1 (NaN: not checked)
};

TEST(TriangleRayTest, CaseTable) {
    const auto mesh = squareAndFan();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const RayCase cases[] = {
        {"inside the lower triangle", {{0.7f, 0.2f, -2}, {0, 0, 1}}, 1, 2.0f},
        {"inside the upper triangle, slanted", {{0.2f, 0.7f, 3}, {0, 0, -0.5f}}, 1, 6.0f},
        {"outside every triangle", {{1.5f, 0.5f, -1}, {0, 0, 1}}, 0, nan},
        {"behind the origin", {{0.5f, 0.25f, 1}, {0, 0, 1}}, 0, nan},
        {"the shared diagonal's midpoint: one of the two", {{0.5f, 0.5f, -1}, {0, 0, 1}}, 1, 1.0f},
        {"the shared diagonal, slanted", {{0.25f, 0.25f, -1}, {0.25f, 0.25f, 1}}, 1, 1.0f},
        {"the shared diagonal from below", {{0.5f, 0.5f, 1}, {0, 0, -1}}, 1, 1.0f},
        {"the square's corner shared by both", {{1, 1, -1}, {0, 0, 1}}, 1, 1.0f},
        {"the fan's centre, shared by six", {{3, 0, -1}, {0, 0, 1}}, 1, 1.0f},
        {"the fan's centre, slanted", {{2, 0.5f, -1}, {1, -0.5f, 1}}, 1, 1.0f},
        {"the fan's centre from below", {{3, 0, 4}, {0, 0, -2}}, 1, 2.0f},
        {"an edge between two fan triangles", {{3.5f, 0, -1}, {0, 0, 1}}, 1, 1.0f},
        // An edge no triangle shares is half-open, as a pixel's: the ray, moved towards -x
        // (the low side of a plane it lies in), is outside at the left edge, inside at the
        // right; at the bottom edge, moved towards -y, outside, and at the top inside.
        {"the square's left outer edge", {{0, 0.5f, -1}, {0, 0, 1}}, 0, nan},
        {"the square's right outer edge", {{1, 0.5f, -1}, {0, 0, 1}}, 1, 1.0f},
        {"the square's bottom outer edge", {{0.5f, 0, -1}, {0, 0, 1}}, 0, nan},
        {"the square's top outer edge", {{0.5f, 1, -1}, {0, 0, 1}}, 1, 1.0f},
        {"the square's top edge, coming down x", {{-0.5f, 1, 0.5f}, {1, 0, -0.5f}}, 1, 1.0f},
        {"parallel to the plane, above it", {{-1, 0.5f, 1}, {1, 0, 0}}, 0, nan},
        {"parallel to the plane, in it", {{-1, 0.5f, 0}, {1, 0, 0}}, 0, nan},
        {"back face: two-sided", {{0.7f, 0.2f, 2}, {0, 0, -1}}, 1, 2.0f},
        {"starting on the triangle, leaving it", {{0.7f, 0.2f, 0}, {0, 0, 1}}, 0, nan},
        {"starting on the triangle, going through it", {{0.7f, 0.2f, 0}, {0.3f, 0.1f, -1}}, 0, nan},
        {"a long non-unit direction", {{0.7f, 0.2f, -4}, {0, 0, 1e6f}}, 1, 4e-6f},
        {"zero direction", {{0.7f, 0.2f, -4}, {0, 0, 0}}, 0, nan},
        {"NaN direction", {{0.7f, 0.2f, -4}, {0, 0, nan}}, 0, nan},
    };
    for (const RayCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hitsOn(*mesh, c.ray), c.hits);
        if (c.hits != 1 || std::isnan(c.t)) continue;
        for (const Triangle& triangle : mesh->triangles()) {
            float t = kSentinel;
            if (triangle.intersect(c.ray, t) == &triangle) {
                EXPECT_FLOAT_EQ(t, c.t);
            }
        }
    }
}

TEST(TriangleRayTest, AMissLeavesTheDistanceUntouched) {
    const auto mesh = squareAndFan();
    const Triangle& triangle = mesh->triangles()[0];
    float t = kSentinel;
    EXPECT_EQ(triangle.intersect({{5, 5, -1}, {0, 0, 1}}, t), nullptr);
    EXPECT_EQ(t, kSentinel);
    float tNear = kSentinel, tFar = kSentinel;
    EXPECT_EQ(triangle.intersectBoth({{5, 5, -1}, {0, 0, 1}}, tNear, tFar), nullptr);
    EXPECT_EQ(tNear, kSentinel);
    EXPECT_EQ(tFar, kSentinel);
}

// Both triangles around a shared edge, wound the same way round it (one facing up, one down)
// and opposite ways: exactly one takes a ray through the edge, from either side.
TEST(TriangleRayTest, SharedEdgeGoesToExactlyOneWhateverTheWinding) {
    const std::vector<Vec3> positions = {{0, 0, 0}, {1, 1, 0}, {1, 0, 0}, {0, 1, 0}};
    for (const bool consistent : {true, false}) {
        SCOPED_TRACE(consistent ? "consistent winding" : "opposite winding");
        const auto mesh = makeMesh(positions, {{0, 2, 1}, consistent ? std::array<std::uint32_t, 3>{0, 1, 3}
                                                                      : std::array<std::uint32_t, 3>{1, 0, 3}});
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> along(0.0f, 1.0f), tilt(-1.0f, 1.0f);
        for (int i = 0; i < 500; ++i) {
            const float s = along(rng);
            const Vec3 onEdge{s, s, 0};
            const float side = i % 2 == 0 ? -1.0f : 1.0f;
            const Vec3 d{tilt(rng), tilt(rng), side};
            EXPECT_EQ(hitsOn(*mesh, {onEdge - d, d}), 1) << "edge point " << s << ", ray " << i;
        }
    }
}

// Rays aimed at the vertices and edge midpoints of a closed convex mesh (exact floats), from
// random origins around it: every ray that passes through crosses the surface twice, and the
// watertight test finds exactly two triangles, never one (a crack) nor three (a double count).
TEST(TriangleRayTest, ClosedMeshIsCrossedExactlyTwiceThroughVerticesAndEdges) {
    const auto mesh = octahedron({0.5f, -0.25f, 3});
    const std::vector<Vec3>& p = mesh->positions();
    std::vector<Vec3> targets = p;
    for (const Triangle& t : mesh->triangles()) {
        for (int k = 0; k < 3; ++k) targets.push_back((t.corner(k) + t.corner((k + 1) % 3)) * 0.5f);
    }
    std::mt19937 rng(11);
    std::normal_distribution<float> gauss;
    std::uniform_real_distribution<float> far(4.0f, 40.0f);
    int through = 0;
    for (int i = 0; i < 4000; ++i) {
        const Vec3 target = targets[static_cast<std::size_t>(i) % targets.size()];
        const Vec3 away = normalise({gauss(rng), gauss(rng), gauss(rng)});
        const Vec3 origin = target + away * far(rng);
        const Ray ray{origin, normalise(target - origin)};
        // The segment through the target passes through the solid unless it only grazes the
        // surface (a vertex or edge seen from outside its faces): then 0 or 2 hits, never 1 or 3.
        const int hits = hitsOn(*mesh, ray);
        EXPECT_TRUE(hits == 0 || hits == 2) << "ray " << i << ": " << hits << " hits";
        through += hits == 2;
    }
    EXPECT_GT(through, 2000);
}

// Axis-parallel rays straight down a regular grid at every vertex and edge midpoint (the edge
// functions come out exactly 0, so the tie rule decides): one hit each.
TEST(TriangleRayTest, GridVerticesAndEdgesStraightOnAreHitOnce) {
    auto mesh = std::make_unique<Mesh>(nullptr);
    constexpr int kCells = 4;
    for (int j = 0; j <= kCells; ++j) {
        for (int i = 0; i <= kCells; ++i) mesh->addVertex({static_cast<float>(i), 0, static_cast<float>(j)});
    }
    for (std::uint32_t j = 0; j < kCells; ++j) {
        for (std::uint32_t i = 0; i < kCells; ++i) {
            const std::uint32_t v = j * (kCells + 1) + i;
            // Alternate diagonals, so that vertices are shared by 3, 4 or 6 triangles.
            if ((i + j) % 2 == 0) {
                mesh->addTriangle(v, v + 1, v + kCells + 2);
                mesh->addTriangle(v, v + kCells + 2, v + kCells + 1);
            } else {
                mesh->addTriangle(v, v + 1, v + kCells + 1);
                mesh->addTriangle(v + 1, v + kCells + 2, v + kCells + 1);
            }
        }
    }
    for (int j = 2; j <= 2 * kCells - 2; ++j) {
        for (int i = 2; i <= 2 * kCells - 2; ++i) {
            const Vec3 point{0.5f * static_cast<float>(i), 0, 0.5f * static_cast<float>(j)};
            for (const float dy : {-1.0f, 1.0f}) {
                EXPECT_EQ(hitsOn(*mesh, {{point.x, -3 * dy, point.z}, {0, dy, 0}}), 1)
                    << "at (" << point.x << ", " << point.z << ")";
            }
        }
    }
}

// A sliver a few ulps wide: the float test agrees with the same test in double wherever the
// double test is clear of the sliver's edges.
TEST(TriangleRayTest, NearDegenerateSliverAgreesWithDouble) {
    const auto mesh = makeMesh({{0, 0, 0}, {1, 0, 0}, {0.5f, 0x1p-20f, 0}}, {{0, 1, 2}});
    const Triangle& sliver = mesh->triangles()[0];
    int hits = 0;
    for (int i = 1; i < 400; ++i) {
        const float x = static_cast<float>(i) / 400.0f;
        for (int k = -3; k <= 8; ++k) {
            const float y = static_cast<float>(k) * 0x1p-24f;
            const Ray ray{{x, y, -1}, {0, 0, 1}};
            // In double: inside when below both slanted edges and above the base.
            const double top = x < 0.5f ? 2.0 * x * 0x1p-20 : 2.0 * (1.0 - x) * 0x1p-20;
            float t;
            const bool hit = sliver.intersect(ray, t) != nullptr;
            if (y > 0.0f && y < top * 0.999) {
                EXPECT_TRUE(hit) << x << ", " << y;
            } else if (y < 0.0f || y > top * 1.001) {
                EXPECT_FALSE(hit) << x << ", " << y;
            }
            hits += hit;
        }
    }
    EXPECT_GT(hits, 100);
}

// ---- The self-hit rule ----

// From the point a hit stands for, rays leaving the surface to the side they came from find no
// triangle of a flat mesh (the hit one, and its neighbours in the plane), nor of a convex
// closed mesh entered from outside, however far the incoming ray travelled: the rule does not
// depend on the rounded distance. Hits are aimed at vertices and edges, where neighbours are
// nearest. (A ray that only touches the convex mesh at a vertex or edge may take the face it
// leaves by as its nearest hit; rays from there into the solid rightly meet the far side, so
// only hits on a face the ray enters by count.)
TEST(TriangleSelfHit, RaysLeavingAFlatOrConvexMeshDoNotFindItAgain) {
    auto flat = std::make_unique<Mesh>(nullptr);
    // A grid of awkward floats at a height that is no power of two.
    constexpr int kCells = 6;
    for (int j = 0; j <= kCells; ++j) {
        for (int i = 0; i <= kCells; ++i) {
            flat->addVertex({0.3f * static_cast<float>(i) - 0.9f, 0.7f, 0.3f * static_cast<float>(j) + 0.1f});
        }
    }
    for (std::uint32_t j = 0; j < kCells; ++j) {
        for (std::uint32_t i = 0; i < kCells; ++i) {
            const std::uint32_t v = j * (kCells + 1) + i;
            flat->addTriangle(v, v + 1, v + kCells + 2);
            flat->addTriangle(v, v + kCells + 2, v + kCells + 1);
        }
    }
    const auto convex = octahedron({1.1f, 0.3f, 9.7f});
    std::mt19937 rng(5);
    std::normal_distribution<float> gauss;
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (const Mesh* mesh : {flat.get(), convex.get()}) {
        int rays = 0;
        for (int i = 0; i < 6000; ++i) {
            const Triangle& target = mesh->triangles()[static_cast<std::size_t>(i) % mesh->triangles().size()];
            // A point of the triangle, often on an edge or at a corner.
            float w[3] = {unit(rng), unit(rng), unit(rng)};
            if (i % 3 == 1) w[i % 2] = 0.0f;
            if (i % 5 == 2) w[0] = w[1] = 0.0f;
            const float sum = w[0] + w[1] + w[2];
            const Vec3 aim = (target.corner(0) * w[0] + target.corner(1) * w[1] + target.corner(2) * w[2]) * (1.0f / sum);
            // Incoming from near and from very far.
            const float distance = std::pow(10.0f, 4.0f * unit(rng));
            const Vec3 from = normalise({gauss(rng), gauss(rng), gauss(rng)});
            const Ray incoming{aim + from * distance, from * -1.0f};
            float t = kFltMax;
            const Triangle* hit = nullptr;
            for (const Triangle& triangle : mesh->triangles()) {
                float tHit;
                if (triangle.intersect(incoming, tHit) != nullptr && tHit < t) {
                    t = tHit;
                    hit = &triangle;
                }
            }
            if (hit == nullptr) continue;
            const Vec3 winding = cross(hit->corner(1) - hit->corner(0), hit->corner(2) - hit->corner(0));
            if (mesh == convex.get() && dot(winding, incoming.direction) >= 0.0f) continue;
            const Vec3 point = hit->surfacePoint(incoming, t);
            Vec3 normal;
            hit->normalAt(incoming, point, normal);
            // Leaving on the side the ray came from, clearly off the plane.
            Vec3 out = normalise({gauss(rng), gauss(rng), gauss(rng)});
            if (dot(out, normal) < 0.0f) out = out * -1.0f;
            if (dot(out, normal) < 0.01f) continue;
            ++rays;
            EXPECT_EQ(hitsOn(*mesh, {point, out}), 0) << "ray " << i << " from " << distance << " away";
            // The mirror ray and a shadow ray towards a far light, as the shading makes them.
            const Vec3& d = incoming.direction;
            const float k = dot(normal, d) * -2.0f;
            EXPECT_EQ(hitsOn(*mesh, {point, {k * normal.x + d.x, k * normal.y + d.y, k * normal.z + d.z}}), 0);
            EXPECT_EQ(hitsOn(*mesh, {point, out * 50.0f}), 0);
        }
        EXPECT_GT(rays, 3000);
    }
}

// The hit point the shading uses lies on the triangle's plane far more closely than o + t * d
// from a distant origin.
TEST(TriangleSelfHit, SurfacePointLiesOnThePlane) {
    const auto mesh = makeMesh({{0.1f, 0.3f, 5.3f}, {1.7f, 0.2f, 5.9f}, {0.4f, 1.9f, 6.1f}}, {{0, 1, 2}});
    const Triangle& triangle = mesh->triangles()[0];
    const Vec3 aim{0.6f, 0.7f, 0};
    const Vec3 n = normalise(cross(triangle.corner(1) - triangle.corner(0), triangle.corner(2) - triangle.corner(0)));
    auto height = [&](Vec3 p) {
        double sum = 0.0;
        for (int a = 0; a < 3; ++a) sum += static_cast<double>(n[a]) * (double{p[a]} - triangle.corner(0)[a]);
        return std::fabs(sum);
    };
    for (const float distance : {1.0f, 1e3f, 1e5f}) {
        Vec3 target = aim;
        // On the plane, below the aim.
        target.z = static_cast<float>(triangle.corner(0).z - (n.x * (aim.x - triangle.corner(0).x) + n.y * (aim.y - triangle.corner(0).y)) / n.z);
        const Ray ray{target + Vec3{0.3f, -0.2f, -1.0f} * distance, normalise(Vec3{-0.3f, 0.2f, 1.0f})};
        float t;
        ASSERT_NE(triangle.intersect(ray, t), nullptr);
        const Vec3 point = triangle.surfacePoint(ray, t);
        EXPECT_LE(height(point), 4e-7 * 6.2) << distance;
    }
}

// The walk's vector filter settles a hit with the test's own float steps and leaves only the
// self-hit rule to startsOnPlane: for rays through the triangle's inside, hitCorners must take
// the hit exactly where startsOnPlane says the origin is off the plane, at any height.
TEST(TriangleSelfHit, StartsOnPlaneIsTheRuleHitCornersApplies) {
    const auto mesh = makeMesh({{0.1f, 0.3f, 5.3f}, {1.7f, 0.2f, 5.9f}, {0.4f, 1.9f, 6.1f}}, {{0, 1, 2}});
    const Triangle& triangle = mesh->triangles()[0];
    const Vec3 corners[3] = {triangle.corner(0), triangle.corner(1), triangle.corner(2)};
    const Vec3 n = normalise(cross(corners[1] - corners[0], corners[2] - corners[0]));
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    int onPlane = 0, offPlane = 0;
    // Heights above and below the plane, from on it to clearly off it.
    for (const float height : {0.0f, 1e-7f, -1e-7f, 1e-6f, -1e-6f, 1e-5f, -1e-5f, 1e-3f, -1e-3f, 0.5f}) {
        for (int i = 0; i < 200; ++i) {
            // Over a point well inside the triangle, heading back through the plane at a slant.
            float w[3] = {0.2f + unit(rng), 0.2f + unit(rng), 0.2f + unit(rng)};
            const float sum = w[0] + w[1] + w[2];
            const Vec3 inside = (corners[0] * w[0] + corners[1] * w[1] + corners[2] * w[2]) * (1.0f / sum);
            const Vec3 origin = inside + n * height;
            const Vec3 slant{0.1f * (unit(rng) - 0.5f), 0.1f * (unit(rng) - 0.5f), 0.1f * (unit(rng) - 0.5f)};
            const Ray ray{origin, n * (height > 0.0f ? -1.0f : 1.0f) + slant};
            float t = -1.0f;
            const bool hit = Triangle::hitCorners(corners, ray, t);
            const bool starts = Triangle::startsOnPlane(corners, origin);
            onPlane += starts;
            offPlane += !starts;
            if (starts) {
                EXPECT_FALSE(hit) << "height " << height << ", ray " << i;
            } else if (std::fabs(height) >= 1e-5f) {
                EXPECT_TRUE(hit && t > 0.0f) << "height " << height << ", ray " << i;
            }
        }
    }
    EXPECT_GT(onPlane, 200);
    EXPECT_GT(offPlane, 200);
}

// ---- The cell clip ----

struct ClipCase {
    const char* name;
    Box cell;
    bool overlaps;
    Box clipped;  // checked when overlaps
};

TEST(TriangleOverlapsCell, CaseTable) {
    // The triangle (0,0,0) (4,0,0) (0,4,0) in the plane z = 0, and one tilted through z.
    const auto flat = makeMesh({{0, 0, 0}, {4, 0, 0}, {0, 4, 0}}, {{0, 1, 2}});
    const auto tilted = makeMesh({{0, 0, 0}, {4, 0, 4}, {0, 4, 4}}, {{0, 1, 2}});
    const ClipCase flatCases[] = {
        {"cell around the whole triangle", {{-1, -1, -1}, {5, 5, 1}}, true, {{0, 0, 0}, {4, 4, 0}}},
        {"lying in the cell's min z face", {{-1, -1, 0}, {5, 5, 1}}, true, {{0, 0, 0}, {4, 4, 0}}},
        {"lying in the cell's max z face", {{-1, -1, -1}, {5, 5, 0}}, true, {{0, 0, 0}, {4, 4, 0}}},
        {"beyond the cell's max z face", {{-1, -1, -2}, {5, 5, -1}}, false, {}},
        {"corner cut by the hypotenuse", {{1, 1, -1}, {3, 3, 1}}, true, {{1, 1, 0}, {3, 3, 0}}},
        {"beyond the hypotenuse", {{2.5f, 2.5f, -1}, {3, 3, 1}}, false, {}},
        {"touching the hypotenuse at a corner", {{2, 2, -1}, {3, 3, 1}}, false, {}},
        {"touching the x = 0 edge", {{-1, 1, -1}, {0, 2, 1}}, false, {}},
        {"touching a vertex", {{4, -1, -1}, {5, 0, 1}}, false, {}},
        {"strip across the middle", {{-1, 1, -1}, {5, 2, 1}}, true, {{0, 1, 0}, {3, 2, 0}}},
    };
    for (const ClipCase& c : flatCases) {
        SCOPED_TRACE(c.name);
        Box clipped;
        ASSERT_EQ(flat->triangles()[0].overlapsCell(c.cell, clipped), c.overlaps);
        if (!c.overlaps) continue;
        for (int a = 0; a < 3; ++a) {
            EXPECT_EQ(clipped.min[a], c.clipped.min[a]) << "axis " << a;
            EXPECT_EQ(clipped.max[a], c.clipped.max[a]) << "axis " << a;
        }
    }
    const ClipCase tiltedCases[] = {
        {"cut by z = 2 from below", {{-1, -1, -1}, {5, 5, 2}}, true, {{0, 0, 0}, {2, 2, 2}}},
        {"cut by z = 2 from above", {{-1, -1, 2}, {5, 5, 5}}, true, {{0, 0, 2}, {4, 4, 4}}},
        {"touching z = 0 at the vertex only", {{-1, -1, -1}, {5, 5, 0}}, false, {}},
        {"above the triangle in its box", {{0, 0, 3}, {1, 1, 4}}, false, {}},
    };
    for (const ClipCase& c : tiltedCases) {
        SCOPED_TRACE(c.name);
        Box clipped;
        ASSERT_EQ(tilted->triangles()[0].overlapsCell(c.cell, clipped), c.overlaps);
        if (!c.overlaps) continue;
        for (int a = 0; a < 3; ++a) {
            EXPECT_EQ(clipped.min[a], c.clipped.min[a]) << "axis " << a;
            EXPECT_EQ(clipped.max[a], c.clipped.max[a]) << "axis " << a;
        }
    }
}

TEST(TriangleOverlapsCell, UnboundedCellGivesTheBounds) {
    const auto mesh = makeMesh({{-3, 1, 2}, {4, -5, 0.5f}, {1, 7, -2}}, {{0, 1, 2}});
    const Box everything{{-kUnbounded, -kUnbounded, -kUnbounded}, {kUnbounded, kUnbounded, kUnbounded}};
    Box clipped, bounds;
    ASSERT_TRUE(mesh->triangles()[0].overlapsCell(everything, clipped));
    mesh->triangles()[0].bounds(bounds);
    for (int a = 0; a < 3; ++a) {
        EXPECT_EQ(clipped.min[a], bounds.min[a]);
        EXPECT_EQ(clipped.max[a], bounds.max[a]);
    }
    EXPECT_EQ(bounds.min.x, -3.0f);
    EXPECT_EQ(bounds.max.y, 7.0f);
    EXPECT_EQ(bounds.min.z, -2.0f);
}

// The exact clipped part's box, found without clipping: the part is a convex polygon whose
// corners are the triangle's corners inside the cell, its edges' crossings with the cell's
// faces, the cell's edges' crossings with the triangle, and the cell's corners lying on it;
// all in double, with a tolerance far below a float's step.
struct ExactPart {
    bool any = false;
    double lo[3] = {INFINITY, INFINITY, INFINITY};
    double hi[3] = {-INFINITY, -INFINITY, -INFINITY};
};

ExactPart exactPart(const std::vector<Vec3>& corners, const Box& cell) {
    constexpr double kTolerance = 1e-12;
    double v[3][3];
    for (int k = 0; k < 3; ++k) {
        for (int a = 0; a < 3; ++a) v[k][a] = corners[static_cast<std::size_t>(k)][a];
    }
    const double e1[3] = {v[1][0] - v[0][0], v[1][1] - v[0][1], v[1][2] - v[0][2]};
    const double e2[3] = {v[2][0] - v[0][0], v[2][1] - v[0][1], v[2][2] - v[0][2]};
    const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    const double nn = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
    ExactPart part;
    auto inCell = [&](const double* p) {
        for (int a = 0; a < 3; ++a) {
            const double slack = kTolerance * (1.0 + std::fabs(p[a]));
            if (p[a] < cell.min[a] - slack || p[a] > cell.max[a] + slack) return false;
        }
        return true;
    };
    auto onTriangle = [&](const double* p) {
        // The weights of the corners from the sub-triangles' areas, along the normal.
        const double q[3] = {p[0] - v[0][0], p[1] - v[0][1], p[2] - v[0][2]};
        const double c1[3] = {q[1] * e2[2] - q[2] * e2[1], q[2] * e2[0] - q[0] * e2[2], q[0] * e2[1] - q[1] * e2[0]};
        const double c2[3] = {e1[1] * q[2] - e1[2] * q[1], e1[2] * q[0] - e1[0] * q[2], e1[0] * q[1] - e1[1] * q[0]};
        const double b1 = (c1[0] * n[0] + c1[1] * n[1] + c1[2] * n[2]) / nn;
        const double b2 = (c2[0] * n[0] + c2[1] * n[1] + c2[2] * n[2]) / nn;
        const double height = (q[0] * n[0] + q[1] * n[1] + q[2] * n[2]) / std::sqrt(nn);
        return b1 >= -kTolerance && b2 >= -kTolerance && b1 + b2 <= 1.0 + kTolerance &&
               std::fabs(height) <= 1e-9;
    };
    auto keep = [&](const double* p) {
        part.any = true;
        for (int a = 0; a < 3; ++a) {
            part.lo[a] = std::min(part.lo[a], p[a]);
            part.hi[a] = std::max(part.hi[a], p[a]);
        }
    };
    for (int k = 0; k < 3; ++k) {
        if (inCell(v[k])) keep(v[k]);
        const double* p = v[k];
        const double* q = v[(k + 1) % 3];
        for (int a = 0; a < 3; ++a) {
            if (p[a] == q[a]) continue;
            for (const double plane : {double{cell.min[a]}, double{cell.max[a]}}) {
                const double s = (plane - p[a]) / (q[a] - p[a]);
                if (s < 0.0 || s > 1.0) continue;
                double x[3];
                for (int b = 0; b < 3; ++b) x[b] = p[b] + s * (q[b] - p[b]);
                x[a] = plane;
                if (inCell(x)) keep(x);
            }
        }
    }
    for (int corner = 0; corner < 8; ++corner) {
        const double c[3] = {(corner & 1) ? cell.max.x : cell.min.x, (corner & 2) ? cell.max.y : cell.min.y,
                             (corner & 4) ? cell.max.z : cell.min.z};
        if (onTriangle(c)) keep(c);
        // The cell's edges from this corner towards the max side of each axis.
        for (int a = 0; a < 3; ++a) {
            if ((corner >> a) & 1) continue;
            const double along = n[a];
            if (along == 0.0) continue;  // parallel: its ends are corners, checked above
            const double h = (n[0] * (c[0] - v[0][0]) + n[1] * (c[1] - v[0][1]) + n[2] * (c[2] - v[0][2]));
            double x[3] = {c[0], c[1], c[2]};
            x[a] = c[a] - h / along;
            if (x[a] >= cell.min[a] && x[a] <= cell.max[a] && onTriangle(x)) keep(x);
        }
    }
    return part;
}

// Random triangles against random cells, checked against brute force: the exact part's box
// above, and the overlap answer against points of the triangle sampled densely (a
// barycentric lattice): one strictly inside the cell (along the axes the triangle has extent
// along) means overlap; no exact part at all means none.
TEST(TriangleOverlapsCell, AgreesWithBruteForceClipping) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> coordinate(-2.0f, 2.0f);
    std::uniform_real_distribution<float> size(0.05f, 2.5f);
    constexpr int kSteps = 60;
    int overlapping = 0, apart = 0;
    for (int i = 0; i < 3000; ++i) {
        std::vector<Vec3> corners(3);
        for (Vec3& c : corners) c = {coordinate(rng), coordinate(rng), coordinate(rng)};
        Box cell;
        for (int a = 0; a < 3; ++a) {
            cell.min[a] = coordinate(rng);
            cell.max[a] = cell.min[a] + size(rng);
        }
        // Some triangles lie in a plane of the axes, on a face of the cell.
        if (i % 7 == 0) {
            const int axis = i % 3;
            const float plane = (i / 7) % 2 == 0 ? cell.min[axis] : cell.max[axis];
            for (Vec3& c : corners) c[axis] = plane;
        }
        auto mesh = std::make_unique<Mesh>(nullptr);
        for (const Vec3& c : corners) mesh->addVertex(c);
        if (mesh->addTriangle(0, 1, 2) != Mesh::Face::Added) continue;
        const Triangle& triangle = mesh->triangles()[0];

        bool strictlyInside = false;
        for (int u = 0; u <= kSteps && !strictlyInside; ++u) {
            for (int v = 0; u + v <= kSteps; ++v) {
                const double bu = static_cast<double>(u) / kSteps, bv = static_cast<double>(v) / kSteps;
                bool strict = true;
                for (int a = 0; a < 3; ++a) {
                    const double p = (1.0 - bu - bv) * corners[0][a] + bu * corners[1][a] + bv * corners[2][a];
                    const bool flatHere = corners[0][a] == corners[1][a] && corners[1][a] == corners[2][a];
                    strict = strict && (flatHere || (cell.min[a] < p && p < cell.max[a]));
                }
                strictlyInside = strictlyInside || strict;
            }
        }
        const ExactPart part = exactPart(corners, cell);

        Box clipped;
        const bool overlaps = triangle.overlapsCell(cell, clipped);
        SCOPED_TRACE("case " + std::to_string(i));
        if (strictlyInside) {
            ASSERT_TRUE(overlaps);
        }
        if (!part.any) {
            ASSERT_FALSE(overlaps);
        }
        overlapping += strictlyInside;
        apart += !part.any;
        if (!overlaps) continue;
        ASSERT_TRUE(part.any);
        for (int a = 0; a < 3; ++a) {
            // Rounded outwards from the exact box by at most a float step or so, and within
            // the cell.
            const double step = 0x1p-22 * (1.0 + std::fabs(part.lo[a]) + std::fabs(part.hi[a]));
            EXPECT_LE(clipped.min[a], part.lo[a] + 1e-12) << "axis " << a;
            EXPECT_GE(clipped.max[a], part.hi[a] - 1e-12) << "axis " << a;
            EXPECT_GE(clipped.min[a], part.lo[a] - step) << "axis " << a;
            EXPECT_LE(clipped.max[a], part.hi[a] + step) << "axis " << a;
            EXPECT_GE(clipped.min[a], cell.min[a]);
            EXPECT_LE(clipped.max[a], cell.max[a]);
        }
    }
    EXPECT_GT(overlapping, 400);
    EXPECT_GT(apart, 400);
}

// ---- Normals and the other operations ----

TEST(Triangle, FaceNormalIsUnitAndTurnedTowardsTheRay) {
    const auto mesh = makeMesh({{0, 0, 2}, {3, 0, 2}, {0, 3, 2}}, {{0, 1, 2}});
    const Triangle& triangle = mesh->triangles()[0];
    Vec3 normal;
    triangle.normalAt({{1, 1, -5}, {0, 0, 1}}, {1, 1, 2}, normal);
    EXPECT_EQ(normal.x, 0.0f);
    EXPECT_EQ(normal.y, 0.0f);
    EXPECT_EQ(normal.z, -1.0f);
    triangle.normalAt({{1, 1, 5}, {0.1f, 0, -1}}, {1, 1, 2}, normal);
    EXPECT_EQ(normal.z, 1.0f);
}

TEST(Triangle, VertexNormalsAreInterpolatedAndTurnedToTheRaysSide) {
    Mesh mesh(nullptr);
    mesh.addVertex({0, 0, 0}, {0, 0, 1});
    mesh.addVertex({2, 0, 0}, {1, 0, 1});   // not unit: normalised before mixing
    mesh.addVertex({0, 2, 0}, {0, 3, 3});
    ASSERT_EQ(mesh.addTriangle(0, 1, 2), Mesh::Face::Added);
    const Triangle& triangle = mesh.triangles()[0];
    const Ray fromAbove{{0.5f, 0.5f, 4}, {0, 0, -1}};
    Vec3 normal;
    triangle.normalAt(fromAbove, {0, 0, 0}, normal);
    EXPECT_FLOAT_EQ(normal.z, 1.0f);
    triangle.normalAt(fromAbove, {2, 0, 0}, normal);
    EXPECT_FLOAT_EQ(normal.x, std::sqrt(0.5f));
    EXPECT_FLOAT_EQ(normal.z, std::sqrt(0.5f));
    // Halfway along the edge between the second and third corners: their unit normals mixed.
    triangle.normalAt(fromAbove, {1, 1, 0}, normal);
    EXPECT_FLOAT_EQ(normal.x, normal.y);
    EXPECT_NEAR(dot(normal, normal), 1.0f, 1e-6f);
    EXPECT_GT(normal.z, 0.0f);
    // From below, the whole normal turns.
    const Ray fromBelow{{0.5f, 0.5f, -4}, {0, 0, 1}};
    triangle.normalAt(fromBelow, {2, 0, 0}, normal);
    EXPECT_FLOAT_EQ(normal.x, -std::sqrt(0.5f));
    EXPECT_FLOAT_EQ(normal.z, -std::sqrt(0.5f));
}

TEST(Triangle, OtherOperations) {
    alignas(8) static const char materialStandIn[16] = {};
    const auto* material = reinterpret_cast<const Material*>(materialStandIn);
    Mesh mesh(material);
    mesh.addVertex({0, 0, 0});
    mesh.addVertex({2, 0, 0});
    mesh.addVertex({0, 2, 0});
    ASSERT_EQ(mesh.addTriangle(0, 1, 2), Mesh::Face::Added);
    const Triangle& triangle = mesh.triangles()[0];
    const Shape& shape = triangle;
    EXPECT_EQ(shape.kind, Shape::Kind::Triangle);
    EXPECT_EQ(shape.material(), material);
    EXPECT_FALSE(shape.contains({0.5f, 0.5f, 0}));
    // The line's crossing, behind the origin too.
    float tNear = kSentinel, tFar = kSentinel;
    EXPECT_EQ(shape.intersectBoth({{0.5f, 0.5f, 3}, {0, 0, 1}}, tNear, tFar), &triangle);
    EXPECT_EQ(tNear, -3.0f);
    EXPECT_EQ(tFar, -3.0f);
    float t = kSentinel;
    EXPECT_EQ(shape.intersect({{0.5f, 0.5f, 3}, {0, 0, 1}}, t), nullptr);
    // rayDistance: 0 through the triangle, else the distance to the nearest edge.
    EXPECT_EQ(shape.rayDistance({{0.5f, 0.5f, 3}, {0, 0, 1}}), 0.0f);
    EXPECT_FLOAT_EQ(shape.rayDistance({{-1, 0.5f, 3}, {0, 0, 1}}), 1.0f);
    EXPECT_FLOAT_EQ(shape.rayDistance({{3, -4, 1}, {0, 1, 0}}), std::sqrt(2.0f));
    EXPECT_FLOAT_EQ(shape.rayDistance({{-5, 3, 0}, {1, 0, 0}}), 1.0f);
    // The generic o + t * d is not the triangle's point: it is on the plane.
    const Vec3 p = shape.surfacePoint({{0.5f, 0.5f, -3}, {0, 0, 1}}, 3.0f);
    EXPECT_EQ(p.z, 0.0f);
    EXPECT_EQ(p.x, 0.5f);
}

TEST(Triangle, IsFourWords) { EXPECT_EQ(sizeof(Triangle), 32u); }

// ---- The mesh ----

TEST(Mesh, DropsDegenerateTrianglesAndRefusesUnknownVertices) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    Mesh mesh(nullptr);
    for (const Vec3& p : std::vector<Vec3>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {2, 0, 0}, {nan, 0, 0}, {0, inf, 0}, {1e-30f, 1e-30f, 0}}) {
        mesh.addVertex(p);
    }
    struct Case {
        std::uint32_t a, b, c;
        Mesh::Face expected;
    };
    const Case cases[] = {
        {0, 1, 2, Mesh::Face::Added},
        {0, 0, 2, Mesh::Face::Degenerate},          // a repeated corner
        {0, 1, 3, Mesh::Face::Degenerate},          // three corners on a line
        {0, 1, 4, Mesh::Face::Degenerate},          // NaN
        {0, 1, 5, Mesh::Face::Degenerate},          // infinite
        {0, 1, 6, Mesh::Face::Added},               // tiny, but with area
        {0, 1, 7, Mesh::Face::IndexOutOfRange},
        {0xFFFFFFFFu, 1, 2, Mesh::Face::IndexOutOfRange},
    };
    for (const Case& c : cases) EXPECT_EQ(mesh.addTriangle(c.a, c.b, c.c), c.expected) << c.a << " " << c.b << " " << c.c;
    EXPECT_EQ(mesh.triangles().size(), 2u);
    const Box box = mesh.vertexBounds();
    EXPECT_EQ(box.max.x, 2.0f);
}

}  // namespace
}  // namespace vrel
