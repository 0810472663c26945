#include "render/pixel_loop.h"

#include "render/scene.h"

namespace vrel {

void traceRows(const Scene& scene, const Camera& camera, float stepX, float stepY,
               std::uint32_t* pixels, int width, int rowBegin, int rowEnd) {
    renderRows(camera, stepX, stepY, pixels, width, rowBegin, rowEnd, [&scene](const Ray& ray) {
        Color colour;
        scene.trace(ray, colour, kTraceDepth);
        return colour;
    });
    if (scene.rayCounts != nullptr && width > 0 && rowEnd > rowBegin) {
        scene.rayCounts->primary += static_cast<std::uint64_t>(width) * (rowEnd - rowBegin);
    }
}

}  // namespace vrel
