// Ray casting and shading: the nearest hit by walking the kd-tree from the cell of the ray's
// origin, then ambient, mirror reflection, hard shadows and distance attenuation.

#include <optional>

#include "core/constants.h"
#include "core/palette.h"
#include "geometry/shape.h"
#include "geometry/sphere.h"
#include "geometry/triangle.h"
#include "render/scene.h"
#include "render/surface_shading.h"
#include "render/tree_shading.h"

namespace vrel {

namespace {

bool inList(const ListNode* head, const void* value) {
    for (; head != nullptr; head = head->next) {
        if (head->value == value) return true;
    }
    return false;
}

// The nearest of a row of the leaf's spheres that the ray hits nearer than tBest (of equal
// distances the first in the leaf's order), each through the sphere's own test on the leaf's
// copy of what it reads, or null; tBest becomes its distance. A sphere is asked again in every
// cell that lists it rather than looked up: a ray tests many, and a list's search would grow
// with their square. Asking again cannot change the answer, since the same distance never
// beats itself.
const Shape* nearestSphere(const KdLeafSpheres& spheres, const Ray& ray, float& tBest) {
    const Shape* nearest = nullptr;
    for (std::uint32_t i = 0; i < spheres.count; ++i) {
        float t;
        if (Sphere::nearestRoot(spheres.centerOf(i), spheres.radiusSquaredOf(i), ray, t) && t > 0.0f && t < tBest) {
            tBest = t;
            nearest = spheres.shapes()[i];
        }
    }
    return nearest;
}

// The nearest of the leaf's triangles that the ray hits nearer than tBest (of equal distances
// the first in the leaf's order), each through the triangle's own test on the leaf's copy of
// its corners, or null; tBest becomes its distance. Like a sphere, a triangle listed in several
// cells is asked again in each.
const Shape* nearestTriangle(const KdLeafTriangles& triangles, const Ray& ray, const Triangle::RaySpace& space,
                             float& tBest) {
    const Shape* nearest = nullptr;
    for (std::uint32_t i = 0; i < triangles.count; ++i) {
        Vec3 corners[3];
        triangles.cornersOf(i, corners);
        float t;
        if (Triangle::hitCorners(corners, ray, space, t) && t > 0.0f && t < tBest) {
            tBest = t;
            nearest = triangles.shapes()[i];
        }
    }
    return nearest;
}

}  // namespace

const Shape* Scene::findClosestHit(const Ray& ray, float& tBest, KdCursor& cursor, int* steps) {
    tBest = kFltMax;
    // Shapes other than spheres and triangles already intersected with this ray: such a shape
    // listed in several cells is asked once.
    ListNode* tested = nullptr;
    const Shape* candidate = nullptr;
    const KdCursor::RayWalk walk(ray);
    // The triangle test's space of this ray, formed when the ray meets its first triangle.
    std::optional<Triangle::RaySpace> triangleSpace;
    Vec3 candidatePoint{};
    for (;;) {
        const Shape* cellBest = nullptr;
        const KdLeafRecord& leaf = cursor.shapes();
        if (!leaf.empty()) {
            for (const KdLeafShape& entry : leaf) {
                if (entry.kind == Shape::Kind::Triangle) {
                    if (!triangleSpace) triangleSpace.emplace(ray.direction);
                    if (const Shape* hit = nearestTriangle(entry.triangles(), ray, *triangleSpace, tBest)) cellBest = hit;
                    continue;
                }
                if (entry.kind == Shape::Kind::Sphere) {
                    if (const Shape* hit = nearestSphere(entry.spheres(), ray, tBest)) cellBest = hit;
                    continue;
                }
                const Shape* shape = entry.shape;
                if (inList(tested, shape)) continue;
                // Without a node the shape may be asked again in a later cell, which cannot
                // change the answer, since the same distance never beats itself.
                pushFront(tested, const_cast<Shape*>(shape));
                float t;
                const Shape* hit = shape->intersect(ray, t);
                if (hit != nullptr && t > 0.0f && t < tBest) {
                    tBest = t;
                    cellBest = hit;
                }
            }
        }
        if (cellBest != nullptr) {
            candidate = cellBest;
            candidatePoint = pointAlong(ray, tBest);
        }
        // Nothing further along can be nearer once the candidate's hit lies in this cell
        // (faces count as inside).
        if (candidate != nullptr && cursor.cellContains(candidatePoint)) {
            clearList(tested);
            return candidate;
        }
        if (steps != nullptr) ++*steps;
        if (!cursor.advance(walk)) {
            // Left the tree; a candidate never confirmed inside a cell is dropped.
            clearList(tested);
            return nullptr;
        }
    }
}

float Scene::trace(const Ray& ray, Color& colour, int depth) const {
    const KdNode* originLeaf = nullptr;
    return trace(ray, colour, depth, originLeaf);
}

float Scene::trace(const Ray& ray, Color& colour, int depth, const KdNode*& originLeaf) const {
    // A scene that was never finalized has no tree to walk: nothing can be hit.
    if (tree.root == nullptr) {
        colour = Black;
        return kFltMax;
    }
    KdCursor cursor(tree.root);
    cursor.locateFromRoot(ray.origin, originLeaf);
    originLeaf = cursor.node();
    return shade(ray, colour, depth, cursor);
}

float Scene::shade(const Ray& ray, Color& colour, int depth, KdCursor& cursor) const {
    return shade(ray, colour, depth, cursor, 0);
}

float Scene::shade(const Ray& ray, Color& colour, int depth, KdCursor& cursor,
                   int stepsTaken) const {
    int steps = showCost ? stepsTaken : 0;
    float t = 0.0f;
    const Shape* hit = nullptr;
    if (depth != 0) hit = findClosestHit(ray, t, cursor, showCost ? &steps : nullptr);
    if (hit == nullptr) {
        colour = Black;
        t = kFltMax;
    } else {
        shadeSurface(*this, TreeTracer{*this, cursor.node()}, ray, *hit, t, depth, colour, rayCounts);
    }
    // Every level adds its own cost before its parent weights it, so the view shows the cost
    // of the whole reflection chain.
    if (steps != 0) addCost(colour, steps);
    return t;
}

float Scene::shadeEscaped(Color& colour, int stepsTaken) const {
    colour = Black;
    if (showCost && stepsTaken != 0) addCost(colour, stepsTaken);
    return kFltMax;
}

}  // namespace vrel
