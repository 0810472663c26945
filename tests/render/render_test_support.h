#pragma once

// Helpers shared by the render tests: a count of the pool's nodes in use, shapes that record
// what the renderer asks of them, and a hand-built kd-tree whose walk is known in advance.

#include <vector>

#include "tests/core/pool_test_support.h"
#include "core/node_pool.h"
#include "core/vec3.h"
#include "geometry/shape.h"
#include "geometry/sphere.h"
#include "kdtree/kd_node.h"
#include "platform/global_memory.h"

namespace vrel::test {

// Takes every free node and makes the platform refuse new blocks, so the next allocation fails.
// Gives everything back when it goes out of scope.
class ExhaustedPool {
public:
    ExhaustedPool() {
        while (nodePool.freeList != nullptr) taken.push_back(nodePool.allocate());
        platform::refuseGlobalAllocs(1 << 30);
    }
    ExhaustedPool(const ExhaustedPool&) = delete;
    ExhaustedPool& operator=(const ExhaustedPool&) = delete;
    ~ExhaustedPool() {
        platform::refuseGlobalAllocs(0);
        for (ListNode* node : taken) nodePool.release(node);
    }

private:
    std::vector<ListNode*> taken;
};

// A sphere that counts and records the rays it is asked to intersect. Hits report this shape,
// so the renderer asks it (not the inner sphere) for the normal and the material.
class CountingSphere final : public Shape {
public:
    CountingSphere(const SphereDef& def, const Material* material) : sphere(def, material) {}

    const Shape* intersectBoth(const Ray& ray, float& tNear, float& tFar) const override {
        return sphere.intersectBoth(ray, tNear, tFar) != nullptr ? this : nullptr;
    }
    const Shape* intersect(const Ray& ray, float& t) const override {
        rays.push_back(ray);
        return sphere.intersect(ray, t) != nullptr ? this : nullptr;
    }
    bool contains(Vec3 point) const override { return sphere.contains(point); }
    void normalAt(const Ray& ray, Vec3 point, Vec3& normal) const override {
        sphere.normalAt(ray, point, normal);
    }
    float rayDistance(const Ray& ray) const override { return sphere.rayDistance(ray); }
    const Material* material() const override { return sphere.material(); }
    bool overlapsCell(const Box& cell, Box& clipped) const override {
        return sphere.overlapsCell(cell, clipped);
    }
    void bounds(Box& box) const override { sphere.bounds(box); }

    int intersectCalls() const { return static_cast<int>(rays.size()); }

    Sphere sphere;
    mutable std::vector<Ray> rays;  // every ray passed to intersect, in order
};

// A shape that fills all space, is never hit and records every ray it is asked about. With the
// generic bounds it is listed in every cell, so each ray meets it in its first cell.
class RayProbe final : public Shape {
public:
    const Shape* intersectBoth(const Ray&, float&, float&) const override { return nullptr; }
    const Shape* intersect(const Ray& ray, float&) const override {
        rays.push_back(ray);
        return nullptr;
    }
    void normalAt(const Ray&, Vec3, Vec3& normal) const override { normal = {0, 0, 0}; }
    float rayDistance(const Ray&) const override { return 0.0f; }
    const Material* material() const override { return nullptr; }

    mutable std::vector<Ray> rays;
};

// Three cells stacked along z, split at z = 2 and z = 4:
//   low  (z <= 2), middle (2 <= z <= 4), high (z >= 4), unbounded in x and y.
// A ray along +z from z < 2 visits them in that order. The tree owns the nodes until handTo
// gives them to a KdTree (or `root` is deleted), which frees them and their object lists.
struct ZSlabTree {
    ZSlabTree() {
        CellRefs refs;
        refs.clear();
        root = new KdNode(refs);
        root->axis = 2;
        root->split = 2.0f;

        CellRefs lowRefs = refs;
        lowRefs.face[CellRefs::kMaxSide * 3 + 2] = root;
        low = new KdNode(lowRefs);

        CellRefs upperRefs = refs;
        upperRefs.face[CellRefs::kMinSide * 3 + 2] = root;
        KdNode* upper = new KdNode(upperRefs);
        upper->axis = 2;
        upper->split = 4.0f;

        CellRefs middleRefs = upperRefs;
        middleRefs.face[CellRefs::kMaxSide * 3 + 2] = upper;
        middle = new KdNode(middleRefs);

        CellRefs highRefs = refs;
        highRefs.face[CellRefs::kMinSide * 3 + 2] = upper;
        high = new KdNode(highRefs);

        root->children[0] = low;
        root->children[1] = upper;
        upper->children[0] = middle;
        upper->children[1] = high;
    }

    // Lists the shape in the cell; the first shape listed ends up last in the cell's list.
    static void list(KdNode* cell, Shape* shape) { pushFront(cell->objects, shape); }

    // Gives the nodes to `tree` and links their leaf records, so that cursors can walk them.
    // The records copy the leaves' lists: list the shapes first.
    void handTo(KdTree& tree) const {
        tree.clear();
        tree.root = root;
        tree.linkLeafRecords();
    }

    KdNode* root;
    KdNode* low;
    KdNode* middle;
    KdNode* high;
};

}  // namespace vrel::test
