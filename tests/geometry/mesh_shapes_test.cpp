// Meshes made by rule: the icosphere and the terrain.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "geometry/mesh.h"
#include "geometry/mesh_shapes.h"

namespace vrel {
namespace {

// Builds icospheres and tilted terrains under several settings and checks their counts, positions,
// normals and winding. Both tests take the cross product of two triangle edges as its facing, so
// corner order decides the sign, and compare that with a known outward or upward direction. Only
// the icosphere goes through the directed-edge check, since a terrain sheet has a border.
Vec3 cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

// Every edge of a closed, consistently wound mesh is used once in each direction.
void expectClosedAndConsistent(const Mesh& mesh) {
    std::map<std::pair<std::uint32_t, std::uint32_t>, int> directed;
    for (const Triangle& t : mesh.triangles()) {
        // Corners 0, 1, 2 give the edges 0-1, 1-2 and 2-0. Keys are vertex indices, so neighbours
        // must share vertices: duplicates at equal positions would leave edges without twins.
        for (int k = 0; k < 3; ++k) ++directed[{t.corners[k], t.corners[(k + 1) % 3]}];
    }
    for (const auto& [edge, count] : directed) {
        EXPECT_EQ(count, 1);
        EXPECT_EQ(directed.count({edge.second, edge.first}), 1u) << "an edge without its twin";
    }
}

TEST(Icosphere, CountsRadiusWindingAndNormals) {
    for (int s = 0; s <= 3; ++s) {
        SCOPED_TRACE("subdivisions " + std::to_string(s));
        Mesh mesh(nullptr);
        const Vec3 centre{1, -2, 3};
        addIcosphere(mesh, centre, 2.5f, s);
        EXPECT_EQ(mesh.positions().size(), icosphereVertexCount(s));
        EXPECT_EQ(mesh.triangles().size(), icosphereTriangleCount(s));
        for (std::size_t i = 0; i < mesh.positions().size(); ++i) {
            const Vec3 r = mesh.positions()[i] - centre;
            EXPECT_NEAR(std::sqrt(dot(r, r)), 2.5f, 1e-5f);
            EXPECT_GT(dot(mesh.normals()[i], r), 0.0f);
        }
        for (const Triangle& t : mesh.triangles()) {
            const Vec3 n = cross(t.corner(1) - t.corner(0), t.corner(2) - t.corner(0));
            // Any point of the triangle's plane gives the same dot product, so testing one corner
            // is enough.
            EXPECT_GT(dot(n, t.corner(0) - centre), 0.0f) << "wound inwards";
        }
        expectClosedAndConsistent(mesh);
    }
    // Each subdivision splits a triangle into four: 20 * 4^5 = 20480.
    EXPECT_EQ(icosphereTriangleCount(5), 20480u);
    EXPECT_EQ(icosphereTriangleCount(7), 327680u);
}

TEST(Terrain, CountsWindingAndTilt) {
    for (const float amplitude : {0.0f, 0.4f}) {
        Mesh mesh(nullptr);
        const TerrainShape shape{6, 8.0f, {0, -1, 2}, 0.6f, amplitude};
        addTerrain(mesh, shape);
        EXPECT_EQ(mesh.positions().size(), terrainVertexCount(6));
        ASSERT_EQ(mesh.triangles().size(), terrainTriangleCount(6));
        // The tilted plane's normal: up and towards a viewer in front (-z).
        const Vec3 up{0, std::cos(0.6f), -std::sin(0.6f)};
        for (const Triangle& t : mesh.triangles()) {
            const Vec3 n = cross(t.corner(1) - t.corner(0), t.corner(2) - t.corner(0));
            EXPECT_GT(dot(n, up), 0.0f);
        }
        for (std::size_t i = 0; i < mesh.positions().size(); ++i) {
            EXPECT_GT(dot(mesh.normals()[i], up), 0.0f);
            // Height is measured along the tilted normal from the centre, so the tilt itself
            // contributes nothing and only the relief remains.
            const float height = dot(mesh.positions()[i] - shape.centre, up);
            if (amplitude == 0.0f) {
                EXPECT_NEAR(height, 0.0f, 1e-5f);
            } else {
                EXPECT_LE(std::fabs(height), amplitude);
            }
        }
        // The corners span the size across and along the tilted plane.
        EXPECT_FLOAT_EQ(mesh.positions().front().x, -4.0f);
        EXPECT_FLOAT_EQ(mesh.positions().back().x, 4.0f);
    }
    // Two triangles per grid square: 2 * 708 * 708 = 1002528.
    EXPECT_EQ(terrainTriangleCount(708), 1002528u);
}

}  // namespace
}  // namespace vrel
