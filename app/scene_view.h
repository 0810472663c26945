#pragma once

// The window client of a scene (any scene but the demo run without arguments): the trace
// view's keys, overlay, cost view and aspect handling, with two differences in its frame. The
// camera turns by its rate per second times the frame's time, so turning feels the same at any
// frame rate; and the rows may be shared among threads, which give the same pixels as one.

#include "render/trace_view.h"

namespace vrel {

class RowWorkers;

class SceneView : public TraceView {
public:
    // `workers` renders every frame (on one thread or more); not owned, must outlive the view.
    SceneView(Scene* scene, const FlyCamera& camera, int aspectMode, RowWorkers* workers);
    ~SceneView() override = default;

    // As TraceView::frame: reads the clock and the keys, flies the camera, renders into the
    // framebuffer, then the overlay and the presentation (FpsView::frame).
    void frame() override;

private:
    RowWorkers* workers;
};

}  // namespace vrel
