#pragma once

// Meshes and spheres for the kd-tree tests, and the scene-style list of all their shapes.

#include <memory>
#include <vector>

#include "core/node_pool.h"
#include "geometry/mesh.h"
#include "geometry/sphere.h"
#include "geometry/triangle.h"

namespace vrel::test {

// The shapes and their list, released on destruction.
struct ShapeSet {
    std::vector<std::unique_ptr<Mesh>> meshes;
    std::vector<std::unique_ptr<Sphere>> spheres;
    std::vector<const Shape*> shapes;  // scene order
    ListNode* list = nullptr;

    ShapeSet() = default;
    ShapeSet(const ShapeSet&) = delete;
    ShapeSet& operator=(const ShapeSet&) = delete;
    ~ShapeSet() { clearList(list); }

    Mesh& newMesh() {
        meshes.push_back(std::make_unique<Mesh>(nullptr));
        return *meshes.back();
    }
    void addSphere(float radius, Vec3 centre) {
        spheres.push_back(std::make_unique<Sphere>(SphereDef{radius, centre}, nullptr));
        shapes.push_back(spheres.back().get());
    }
    // Once every mesh is complete: their triangles join the shapes, then the list is made.
    void finish() {
        for (const auto& mesh : meshes) {
            for (const Triangle& t : mesh->triangles()) shapes.push_back(&t);
        }
        for (auto it = shapes.rbegin(); it != shapes.rend(); ++it) pushFront(list, const_cast<Shape*>(*it));
    }
};

}  // namespace vrel::test
