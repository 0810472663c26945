/*
 * Prepares and renders one off-screen frame: a view fitted to the frame's size, an image allocated
 * at that size, and a tracer that fills its words. Allocation has to succeed before rendering,
 * since the words pointer is passed on unchecked. View and image hold their dimensions separately,
 * so both must be built from the same width and height.
 */
#include "tools/demo_frame.h"

#include <new>

#include "app/demo_scene.h"
#include "render/pixel_loop.h"
#include "render/row_workers.h"
#include "render/scene.h"
#include "render/view_plane_fit.h"
#include "tools/brute_force_trace.h"

namespace vrel {

// The view copies the start camera and fits the copy's plane to the framebuffer, starting from
// the start camera's plane, the base that every resize starts from.
DemoView::DemoView(const FlyCamera& start, int width, int height, int aspectMode)
    : camera(start),
      stepX(1.0f / static_cast<float>(width)),
      stepY(1.0f / static_cast<float>(height)) {
    camera.setViewPlane(fitViewPlane(start.viewPlane, aspectMode, width, height));
}

DemoView::DemoView(int width, int height) : DemoView(demoStartCamera(), width, height) {}

// The side limit alone is not enough: 65535 x 65535 meets it but exceeds kMaxPixels, while 16384 x
// 16384 is exactly 2^28 and is accepted.
bool isRenderableSize(long long width, long long height) {
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return false;
    // Both sides are at most 65535, so the product cannot overflow 64 bits.
    return static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) <= kMaxPixels;
}

bool allocateFrameImage(FrameImage& frame, int width, int height) {
    // Frees the old words before allocating, so two buffers never coexist and each failure below
    // leaves an empty image.
    frame = FrameImage{};
    if (!isRenderableSize(width, height)) return false;
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    frame.words.reset(new (std::nothrow) std::uint32_t[count]);
    if (!frame.words) return false;
    // Set only once the words exist, so size() stays 0 while the pointer is null.
    frame.width = width;
    frame.height = height;
    return true;
}

void renderDemoFrame(DemoScene& demo, const DemoView& view, Tracer tracer, FrameImage& frame,
                     RayCounts* counts, RowWorkers* workers) {
    renderSceneFrame(demo.scene, view, tracer, frame, counts, workers);
}

void renderSceneFrame(Scene& scene, const DemoView& view, Tracer tracer, FrameImage& frame,
                      RayCounts* counts, RowWorkers* workers) {
    // Brute force takes the counter as an argument, so scene.rayCounts stays untouched.
    if (tracer == Tracer::BruteForce) {
        bruteForceFrame(scene, view.camera, view.stepX, view.stepY, frame.words.get(),
                        frame.width, frame.height, counts);
        return;
    }
    if (counts == nullptr && workers != nullptr) {
        workers->traceFrame(scene, view.camera, view.stepX, view.stepY, frame.words.get(),
                            frame.width, frame.height);
        return;
    }
    // A null `counts` is installed too, which suspends any counter the scene already had for this
    // frame.
    RayCounts* const previous = scene.rayCounts;
    scene.rayCounts = counts;
    traceFrame(scene, view.camera, view.stepX, view.stepY, frame.words.get(), frame.width,
               frame.height);
    scene.rayCounts = previous;
}

}  // namespace vrel
