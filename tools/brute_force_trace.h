#pragma once

// A reference tracer for checking the kd-tree: the same shading as Scene::trace and
// Scene::shade, operation for operation, but every ray (primary, reflected and shadow) finds
// its nearest hit by testing every object of the scene instead of walking the tree. Where the
// walk is right, both give the same pixel words. It has no cells, so the scene's traversal-
// cost visualisation (showCost) plays no part in it.

#include <cstdint>

#include "core/vec3.h"

namespace vrel {

class Camera;
class Scene;
class Shape;
struct RayCounts;

// The nearest hit along the ray among all of the scene's objects: only t > 0 counts, and a hit
// must be strictly nearer to replace the best so far, so on a tie the object met first in the
// scene's object list wins. Returns the shape that was hit, or null with t = FLT_MAX.
const Shape* bruteForceNearestHit(const Scene& scene, const Ray& ray, float& t);

// As Scene::trace, with bruteForceNearestHit in place of the walk. `counts`, when given,
// receives the reflection and shadow rays cast.
float bruteForceTrace(const Scene& scene, const Ray& ray, Color& colour, int depth,
                      RayCounts* counts);

// As traceFrame: one primary ray per pixel, sampled at the top-left corner of its patch of the
// view plane, packed into 0x00RRGGBB words row after row from the top.
void bruteForceFrame(const Scene& scene, const Camera& camera, float stepX, float stepY,
                     std::uint32_t* pixels, int width, int height, RayCounts* counts);

}  // namespace vrel
