#pragma once

#include <cstdint>

#include "core/node_pool.h"
#include "core/vec3.h"
#include "kdtree/kd_build_method.h"
#include "kdtree/kd_cursor.h"
#include "kdtree/kd_node.h"
#include "render/shape_extents.h"

namespace vrel {

class Shape;
struct Light;

// Rays cast while rendering, by kind. Counted only when a Scene is given a RayCounts.
struct RayCounts {
    std::uint64_t primary = 0;
    std::uint64_t reflection = 0;
    std::uint64_t shadow = 0;
    std::uint64_t total() const { return primary + reflection + shadow; }
};

// What a ray can meet and what lights it. Owns its tree and its list nodes; the shapes, lights
// and materials it refers to belong to whoever made them and must outlive it.
class Scene {
public:
    Scene(float absorption, bool showCost);
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;
    virtual ~Scene();

    // Both return false when the node pool has no node to give; the scene is then unchanged.
    bool addObject(Shape* shape);
    bool addLight(Light* light);
    // Rebuilds the tree over the current objects and refreshes the statistics.
    void finalize() { finalize(KdBuildMethod::Search, kUnlimitedPlans); }
    // The same with the tree built by `method`; false, with an empty tree and zero statistics,
    // where the search would work out more than `searchPlanBudget` plans.
    bool finalize(KdBuildMethod method, std::size_t searchPlanBudget = kSearchPlanBudget);

    // The colour seen along the ray, with `depth` surfaces still to shade; returns the distance
    // to the shaded hit in units of the ray's direction, or FLT_MAX for a miss (or depth 0).
    // The scene must have been finalized.
    float trace(const Ray& ray, Color& colour, int depth) const;
    // trace, trying `originLeaf` (a leaf of this scene's tree, or null) first as the leaf of the
    // ray's origin, which saves the descent from the root when the origin lies strictly inside
    // it. The picture does not depend on the hint. originLeaf receives the leaf of the origin.
    float trace(const Ray& ray, Color& colour, int depth, const KdNode*& originLeaf) const;
    // As trace, for a cursor that already holds the leaf of the ray's origin; the walk moves it.
    float shade(const Ray& ray, Color& colour, int depth, KdCursor& cursor) const;
    // shade for a walk that has already stepped out of `stepsTaken` cells without a hit to
    // reach the cursor's leaf (the cost view counts them); depth is at least 1.
    float shade(const Ray& ray, Color& colour, int depth, KdCursor& cursor, int stepsTaken) const;
    // The same for a walk that left the tree after `stepsTaken` such steps: a miss.
    float shadeEscaped(Color& colour, int stepsTaken) const;
    // The shape of the nearest accepted hit along the ray, walking from the cursor's leaf, or
    // null. tBest receives that hit's distance (or an unaccepted candidate's, or FLT_MAX).
    // `steps`, when given, counts the cells left without accepting a hit.
    static const Shape* findClosestHit(const Ray& ray, float& tBest, KdCursor& cursor, int* steps);

    float attenuationBase;  // light travelling distance d is scaled by attenuationBase^d
    bool showCost;          // add 0.05 per kd-cell stepped through, to visualise traversal cost
    ListNode* objects;      // Shape pointers, newest first; not owned
    ListNode* lights;       // Light pointers, newest first; not owned
    KdTree tree;
    int leafCount;          // statistics of the tree after the last finalize
    int elementCount;
    float averageDepth;
    bool holdsTriangles = false;     // some object is a triangle, as of the last finalize
    ShapeExtents shapeExtents;       // where the tree's shapes lie, as of the last finalize
    RayCounts* rayCounts = nullptr;  // when set, reflection and shadow rays are counted here
};

}  // namespace vrel
