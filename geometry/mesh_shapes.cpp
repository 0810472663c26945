#include "geometry/mesh_shapes.h"

#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "geometry/mesh.h"

namespace vrel {

namespace {

struct Corners {
    std::uint32_t a, b, c;
};

// A point of the unit sphere, in double until it is placed.
struct Direction {
    double x, y, z;
};

Direction unit(double x, double y, double z) {
    const double length = std::sqrt(x * x + y * y + z * z);
    return {x / length, y / length, z / length};
}

}  // namespace

std::size_t icosphereVertexCount(int subdivisions) {
    return 10 * (std::size_t{1} << (2 * subdivisions)) + 2;
}

std::size_t icosphereTriangleCount(int subdivisions) {
    return 20 * (std::size_t{1} << (2 * subdivisions));
}

void addIcosphere(Mesh& mesh, Vec3 centre, float radius, int subdivisions) {
    // The icosahedron: the corners of three golden rectangles in the planes of the axes.
    const double phi = (1.0 + std::sqrt(5.0)) / 2.0;
    std::vector<Direction> directions = {
        unit(-1, phi, 0), unit(1, phi, 0),  unit(-1, -phi, 0), unit(1, -phi, 0),
        unit(0, -1, phi), unit(0, 1, phi),  unit(0, -1, -phi), unit(0, 1, -phi),
        unit(phi, 0, -1), unit(phi, 0, 1),  unit(-phi, 0, -1), unit(-phi, 0, 1),
    };
    std::vector<Corners> faces = {
        {0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11}, {1, 5, 9}, {5, 11, 4},
        {11, 10, 2}, {10, 7, 6}, {7, 1, 8},  {3, 9, 4},  {3, 4, 2},   {3, 2, 6}, {3, 6, 8},
        {3, 8, 9},  {4, 9, 5},  {2, 4, 11}, {6, 2, 10}, {8, 6, 7},   {9, 8, 1},
    };
    directions.reserve(icosphereVertexCount(subdivisions));
    for (int step = 0; step < subdivisions; ++step) {
        // Each edge's midpoint once, shared by the two triangles on either side of it.
        std::unordered_map<std::uint64_t, std::uint32_t> midpoints;
        midpoints.reserve(faces.size() * 3 / 2);
        auto midpoint = [&](std::uint32_t p, std::uint32_t q) {
            const std::uint64_t key = p < q ? (std::uint64_t{p} << 32 | q) : (std::uint64_t{q} << 32 | p);
            const auto found = midpoints.find(key);
            if (found != midpoints.end()) return found->second;
            const Direction& u = directions[p];
            const Direction& v = directions[q];
            directions.push_back(unit(u.x + v.x, u.y + v.y, u.z + v.z));
            const auto index = static_cast<std::uint32_t>(directions.size() - 1);
            midpoints.emplace(key, index);
            return index;
        };
        std::vector<Corners> finer;
        finer.reserve(faces.size() * 4);
        for (const Corners& f : faces) {
            const std::uint32_t ab = midpoint(f.a, f.b), bc = midpoint(f.b, f.c), ca = midpoint(f.c, f.a);
            finer.push_back({f.a, ab, ca});
            finer.push_back({f.b, bc, ab});
            finer.push_back({f.c, ca, bc});
            finer.push_back({ab, bc, ca});
        }
        faces.swap(finer);
    }
    const auto first = static_cast<std::uint32_t>(mesh.positions().size());
    for (const Direction& d : directions) {
        const Vec3 position{static_cast<float>(centre.x + radius * d.x), static_cast<float>(centre.y + radius * d.y),
                            static_cast<float>(centre.z + radius * d.z)};
        mesh.addVertex(position, {static_cast<float>(d.x), static_cast<float>(d.y), static_cast<float>(d.z)});
    }
    // A triangle too small for its floats to have area (a huge subdivision of a tiny sphere)
    // is dropped by the mesh, as any degenerate one.
    for (const Corners& f : faces) mesh.addTriangle(first + f.a, first + f.b, first + f.c);
}

std::size_t terrainVertexCount(int cells) {
    const auto side = static_cast<std::size_t>(cells) + 1;
    return side * side;
}

std::size_t terrainTriangleCount(int cells) {
    return 2 * static_cast<std::size_t>(cells) * static_cast<std::size_t>(cells);
}

void addTerrain(Mesh& mesh, const TerrainShape& shape) {
    // The terrain's own axes in the world: u across (x), v away from the viewer, up its normal.
    const double c = std::cos(static_cast<double>(shape.tilt));
    const double s = std::sin(static_cast<double>(shape.tilt));
    const double v[3] = {0.0, s, c};
    const double up[3] = {0.0, c, -s};
    // Heights: a few sines of the terrain coordinates in [-1, 1], and their derivatives.
    const double a = shape.amplitude;
    auto height = [a](double x, double z) {
        return a * (0.55 * std::sin(2.1 * x + 0.4) * std::cos(1.7 * z - 0.3) + 0.3 * std::sin(4.3 * (x + z) + 1.1) +
                    0.15 * std::cos(7.9 * x - 5.3 * z));
    };
    auto slope = [a](double x, double z, double& dx, double& dz) {
        dx = a * (0.55 * 2.1 * std::cos(2.1 * x + 0.4) * std::cos(1.7 * z - 0.3) + 0.3 * 4.3 * std::cos(4.3 * (x + z) + 1.1) -
                  0.15 * 7.9 * std::sin(7.9 * x - 5.3 * z));
        dz = a * (-0.55 * 1.7 * std::sin(2.1 * x + 0.4) * std::sin(1.7 * z - 0.3) + 0.3 * 4.3 * std::cos(4.3 * (x + z) + 1.1) +
                  0.15 * 5.3 * std::sin(7.9 * x - 5.3 * z));
    };
    const int n = shape.cells;
    const double half = 0.5 * static_cast<double>(shape.size);
    const auto first = static_cast<std::uint32_t>(mesh.positions().size());
    for (int j = 0; j <= n; ++j) {
        for (int i = 0; i <= n; ++i) {
            // Terrain coordinates in [-1, 1]; world units are half the size times these.
            const double x = 2.0 * i / n - 1.0;
            const double z = 2.0 * j / n - 1.0;
            const double h = height(x, z);
            double dx, dz;
            slope(x, z, dx, dz);
            // Height in world units over a step of half the size: the normal of
            // (x, h(x, z), z) scaled by half the size is (-h_x, half, -h_z) over half.
            const double normalLocal[3] = {-dx / half, 1.0, -dz / half};
            Vec3 position, normal;
            for (int k = 0; k < 3; ++k) {
                const double across = k == 0 ? 1.0 : 0.0;
                position[k] = static_cast<float>(shape.centre[k] + half * x * across + half * z * v[k] + h * up[k]);
                normal[k] = static_cast<float>(normalLocal[0] * across + normalLocal[2] * v[k] + normalLocal[1] * up[k]);
            }
            mesh.addVertex(position, normal);
        }
    }
    const auto side = static_cast<std::uint32_t>(n + 1);
    for (std::uint32_t j = 0; j < static_cast<std::uint32_t>(n); ++j) {
        for (std::uint32_t i = 0; i < static_cast<std::uint32_t>(n); ++i) {
            const std::uint32_t p = first + j * side + i;
            // Counter-clockwise seen from above (the normal's side); diagonals alternate.
            if ((i + j) % 2 == 0) {
                mesh.addTriangle(p, p + side + 1, p + 1);
                mesh.addTriangle(p, p + side, p + side + 1);
            } else {
                mesh.addTriangle(p, p + side, p + 1);
                mesh.addTriangle(p + 1, p + side, p + side + 1);
            }
        }
    }
}

}  // namespace vrel
