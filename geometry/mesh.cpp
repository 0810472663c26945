/*
 * Fills a mesh's shared vertex arrays and admits only triangles that have area. Vertices must go
 * in first, because a triangle names them by index and is checked against the positions present at
 * that moment. A refused triangle leaves the mesh unchanged, and the returned value tells the
 * caller why. Bounds are computed from the positions on each call, not stored.
 */
#include "geometry/mesh.h"

#include <cassert>
#include <cmath>
#include <limits>

namespace vrel {

namespace {

bool finite(Vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// The cross product of the edges, in double, where the differences and products of float
// coordinates are exact for any mesh whose coordinates are within 2^29 of each other in scale:
// zero exactly when the three corners lie on one line.
bool hasArea(Vec3 a, Vec3 b, Vec3 c) {
    const double e1[3] = {double{b.x} - a.x, double{b.y} - a.y, double{b.z} - a.z};
    const double e2[3] = {double{c.x} - a.x, double{c.y} - a.y, double{c.z} - a.z};
    return e1[1] * e2[2] - e1[2] * e2[1] != 0.0 || e1[2] * e2[0] - e1[0] * e2[2] != 0.0 ||
           e1[0] * e2[1] - e1[1] * e2[0] != 0.0;
}

}  // namespace

void Mesh::reserve(std::size_t vertexCount, std::size_t triangleCount) {
    positions_.reserve(vertexCount);
    triangles_.reserve(triangleCount);
}

std::uint32_t Mesh::addVertex(Vec3 position) {
    assert(normals_.empty() && "a mesh has a normal at every vertex or at none");
    positions_.push_back(position);
    return static_cast<std::uint32_t>(positions_.size() - 1);
}

std::uint32_t Mesh::addVertex(Vec3 position, Vec3 normal) {
    assert(normals_.size() == positions_.size() && "a mesh has a normal at every vertex or at none");
    // reserve() makes room for positions and triangles only, so the normals catch up with the
    // positions' capacity here.
    if (normals_.capacity() < positions_.capacity()) normals_.reserve(positions_.capacity());
    positions_.push_back(position);
    normals_.push_back(normal);
    return static_cast<std::uint32_t>(positions_.size() - 1);
}

Mesh::Face Mesh::addTriangle(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    const std::size_t count = positions_.size();
    if (a >= count || b >= count || c >= count) return Face::IndexOutOfRange;
    const Vec3 pa = positions_[a], pb = positions_[b], pc = positions_[c];
    // Finiteness must be tested before area: a NaN product compares unequal to zero, so hasArea
    // would accept it. Distinct indices with equal positions get past the index tests and fail in
    // hasArea.
    if (a == b || b == c || c == a || !finite(pa) || !finite(pb) || !finite(pc) || !hasArea(pa, pb, pc)) {
        return Face::Degenerate;
    }
    triangles_.emplace_back(*this, a, b, c);
    return Face::Added;
}

Box Mesh::vertexBounds() const {
    constexpr float kHuge = std::numeric_limits<float>::infinity();
    Box box{{kHuge, kHuge, kHuge}, {-kHuge, -kHuge, -kHuge}};
    for (const Vec3& p : positions_) {
        for (int axis = 0; axis < 3; ++axis) {
            // fmin and fmax return the other operand when one is NaN, so a NaN coordinate leaves
            // the box as it was.
            box.min[axis] = std::fmin(box.min[axis], p[axis]);
            box.max[axis] = std::fmax(box.max[axis], p[axis]);
        }
    }
    return box;
}

}  // namespace vrel
