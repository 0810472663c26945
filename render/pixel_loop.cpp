#include "render/pixel_loop.h"

#include "render/scene.h"

namespace vrel {

void traceRows(const Scene& scene, const Camera& camera, float stepX, float stepY,
               std::uint32_t* pixels, int width, int rowBegin, int rowEnd) {
    // Neighbouring primary rays start at neighbouring points of the view plane, nearly always
    // in the same leaf.
    const KdNode* originLeaf = nullptr;
    renderRows(camera, stepX, stepY, pixels, width, rowBegin, rowEnd,
               [&scene, &originLeaf](const Ray& ray) {
                   Color colour;
                   scene.trace(ray, colour, kTraceDepth, originLeaf);
                   return colour;
               });
    if (scene.rayCounts != nullptr && width > 0 && rowEnd > rowBegin) {
        scene.rayCounts->primary += static_cast<std::uint64_t>(width) * (rowEnd - rowBegin);
    }
}

}  // namespace vrel
