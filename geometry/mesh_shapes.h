#pragma once

// Meshes made by rule, for generated scenes and tests: icospheres and a wavy terrain. Both
// append to a mesh with vertex normals (the true surface's normals), so several of them can
// share one mesh and one vertex array.

#include <cstddef>

#include "core/vec3.h"

namespace vrel {

class Mesh;

inline constexpr int kMaxIcosphereSubdivisions = 10;

// Vertices and triangles of an icosphere of `subdivisions` steps: 10 * 4^S + 2 and 20 * 4^S.
std::size_t icosphereVertexCount(int subdivisions);
std::size_t icosphereTriangleCount(int subdivisions);

// Appends an icosphere: the icosahedron, each triangle split into four `subdivisions` times
// (0 to kMaxIcosphereSubdivisions), every new vertex pushed out onto the sphere; wound
// counter-clockwise seen from outside. Vertex normals point outwards. The mesh must have
// vertex normals or no vertices yet.
void addIcosphere(Mesh& mesh, Vec3 centre, float radius, int subdivisions);

// A square terrain of cells x cells quads, two triangles each, whose heights follow a sum of
// a few sines: `size` world units on a side, centred on `centre`, in a plane tilted back by
// `tilt` radians about the x axis (0: lying flat, its heights along +y; the far edge rises
// as the tilt grows, towards a camera looking along +z from in front). amplitude scales the
// heights (0: flat). Quads alternate their diagonals like a chequerboard.
struct TerrainShape {
    int cells;        // quads along each side
    float size;       // world units along each side
    Vec3 centre;      // world position of the terrain's middle
    float tilt;       // radians about +x
    float amplitude;  // world units of the highest wave; 0 for a flat terrain
};

std::size_t terrainVertexCount(int cells);
std::size_t terrainTriangleCount(int cells);

// Appends the terrain. Vertex normals are the height function's own. The mesh must have
// vertex normals or no vertices yet.
void addTerrain(Mesh& mesh, const TerrainShape& shape);

}  // namespace vrel
