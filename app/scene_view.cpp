#include "app/scene_view.h"

#include "app/clock.h"
#include "render/row_workers.h"
#include "render/scene.h"

namespace vrel {

SceneView::SceneView(Scene* scene, const FlyCamera& camera, int aspectMode, RowWorkers* workers)
    : TraceView(scene, camera, aspectMode), workers(workers) {}

void SceneView::frame() {
    updateClock();
    const double now = currentTime;
    pollKeys();
    // The camera moves whether or not there is a framebuffer to render into.
    camera.updateTurningPerSecond(static_cast<float>(now - lastFrameTime));
    lastFrameTime = now;

    if (std::uint32_t* pixels = clientPixels()) {
        const Size size = *clientSize();
        workers->traceFrame(*scene, camera, stepX, stepY, pixels, size.width, size.height);
    }
    FpsView::frame();
}

}  // namespace vrel
