#include "render/pixel_loop.h"

#include "render/camera.h"
#include "render/scene.h"

namespace vrel {

void traceRows(const Scene& scene, const Camera& camera, float stepX, float stepY,
               std::uint32_t* pixels, int width, int rowBegin, int rowEnd) {
    if (width <= 0 || rowEnd <= rowBegin) return;
    std::uint32_t* word = pixels + static_cast<std::ptrdiff_t>(rowBegin) * width;
    for (int y = rowBegin; y < rowEnd; ++y) {
        const float v = static_cast<float>(y) * stepY;
        for (int x = 0; x < width; ++x) {
            const float u = static_cast<float>(x) * stepX;
            Ray ray;
            camera.rayThrough(u, v, ray);
            Color colour;
            scene.trace(ray, colour, kTraceDepth);
            *word++ = packPixel(colour);
        }
    }
    if (scene.rayCounts != nullptr) {
        scene.rayCounts->primary += static_cast<std::uint64_t>(width) * (rowEnd - rowBegin);
    }
}

}  // namespace vrel
