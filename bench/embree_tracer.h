#pragma once

// A peer for the benchmarks: the demo's rays traced through a library BVH instead of the
// kd-tree. The spheres are a user geometry running vrel's own sphere test, and the shading is
// vrel's, so where both find the same nearest hits the pixels are identical.

#include <cstdint>
#include <memory>

#include "core/vec3.h"

namespace vrel {

class Camera;
class Scene;
struct RayCounts;

class EmbreeTracer {
public:
    // Builds the BVH over the scene's objects, which must all be spheres. Single-threaded.
    explicit EmbreeTracer(const Scene& scene);
    ~EmbreeTracer();
    EmbreeTracer(const EmbreeTracer&) = delete;
    EmbreeTracer& operator=(const EmbreeTracer&) = delete;

    float trace(const Ray& ray, Color& colour, int depth) const;
    // Is the nearest hit along the ray strictly between t = 0 and t = 1?
    bool shadowed(const Ray& ray) const;
    void frame(const Camera& camera, float stepX, float stepY, std::uint32_t* pixels, int width,
               int height) const;

private:
    struct State;
    const Scene& scene;
    std::unique_ptr<State> state;
};

}  // namespace vrel
