#pragma once

// A triangle mesh: one shared array of vertex positions (and, optionally, one normal per
// vertex), and triangles that name three of the vertices by index. A triangle is a Shape of a
// few words (triangle.h); the kd-tree lists it like a sphere.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/vec3.h"
#include "geometry/triangle.h"

namespace vrel {

struct Material;

class Mesh {
public:
    // Every triangle of the mesh has this material, which is shared, not owned.
    explicit Mesh(const Material* material) : material(material) {}
    // The triangles point at their mesh: it stays where it was made.
    Mesh(const Mesh&) = delete;
    Mesh& operator=(const Mesh&) = delete;

    // Room for this many vertices and triangles, so that making them does not reallocate.
    void reserve(std::size_t vertexCount, std::size_t triangleCount);

    // Appends a vertex and returns its index. With vertex normals, every vertex has one
    // (addVertex with a normal); without, none has, and the triangles shade with their face
    // normals. Mixing the two forms is a programming error (asserted).
    std::uint32_t addVertex(Vec3 position);
    std::uint32_t addVertex(Vec3 position, Vec3 normal);

    enum class Face {
        Added,
        // Two corners the same, a corner not finite, or its three corners on one line (the
        // cross product of its edges is exactly zero): it has no area to hit and no normal.
        Degenerate,
        IndexOutOfRange,  // a corner names no vertex of the mesh
    };
    // Adds the triangle with these corners (vertex indices, in winding order) unless it is
    // degenerate or names a vertex that does not exist. The triangles live in a vector that
    // may move them while it grows: hand them to a scene only once the mesh is complete.
    Face addTriangle(std::uint32_t a, std::uint32_t b, std::uint32_t c);

    // Vertices, by index.
    const std::vector<Vec3>& positions() const { return positions_; }
    // One per vertex, or none; need not be unit length (normalAt normalises).
    const std::vector<Vec3>& normals() const { return normals_; }
    bool hasVertexNormals() const { return !normals_.empty(); }

    // The triangles in the order they were added.
    const std::vector<Triangle>& triangles() const { return triangles_; }

    // The box of every vertex (empty, min above max, for a mesh without vertices).
    Box vertexBounds() const;

    const Material* const material;

private:
    std::vector<Vec3> positions_;
    std::vector<Vec3> normals_;
    std::vector<Triangle> triangles_;
};

}  // namespace vrel
