/*
 * Keeps the shape and light lists, and on finalize derives the tree, its statistics and the shape
 * extents from the shapes; a shape added later is in none of these until the next finalize.
 */
#include "render/scene.h"

#include "geometry/shape.h"

namespace vrel {

Scene::Scene(float absorption, bool showCost)
    : attenuationBase(1.0f - absorption),
      showCost(showCost),
      objects(nullptr),
      lights(nullptr),
      leafCount(0),
      elementCount(0),
      averageDepth(0.0f) {}

Scene::~Scene() {
    tree.clear();
    clearList(lights);
    clearList(objects);
}

bool Scene::addObject(Shape* shape) { return pushFront(objects, shape); }

bool Scene::addLight(Light* light) { return pushFront(lights, light); }

bool Scene::finalize(KdBuildMethod method, std::size_t searchPlanBudget) {
    tree.clear();
    const bool built = buildKdTree(tree, objects, method, searchPlanBudget);
    averageDepth = tree.statistics(leafCount, elementCount);
    // Comes after statistics, which sets elementCount: up to 1024 entries gather one extent each,
    // more are grouped into boxes.
    shapeExtents.gather(tree.root, static_cast<std::size_t>(elementCount));
    holdsTriangles = false;
    for (const ListNode* node = objects; node != nullptr; node = node->next) {
        holdsTriangles |= static_cast<const Shape*>(node->value)->kind == Shape::Kind::Triangle;
    }
    // A failed build gets here too, so the statistics and extents never describe the previous
    // tree.
    return built;
}

}  // namespace vrel
