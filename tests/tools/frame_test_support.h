#pragma once

// What the demo-frame tests share within their one process: the demo scene, built once (its
// kd-tree build is the slow part in a sanitizer build), and kd-tree frames rendered from it.

#include <cstdint>
#include <memory>
#include <vector>

#include "app/demo_scene.h"
#include "render/row_workers.h"
#include "render/scene.h"
#include "tools/demo_frame.h"

namespace vrel::test {

inline DemoScene& sharedDemo() {
    static const std::unique_ptr<DemoScene> demo = std::make_unique<DemoScene>();
    return *demo;
}

struct FrameRequest {
    int width;
    int height;
    double time;  // seconds into the light animation
    bool cost;    // traversal-cost visualisation
};

// A frame of the shared demo as vrel-render renders it; the scene's cost flag is restored.
inline std::vector<std::uint32_t> renderFrame(const FrameRequest& request,
                                              Tracer tracer = Tracer::KdTree,
                                              RayCounts* counts = nullptr, int threads = 1) {
    DemoScene& demo = sharedDemo();
    demo.moveLights(request.time);
    const bool showCost = demo.scene.showCost;
    demo.scene.showCost = request.cost;
    FrameImage frame;
    if (!allocateFrameImage(frame, request.width, request.height)) return {};
    RowWorkers workers(threads);
    renderDemoFrame(demo, DemoView(request.width, request.height), tracer, frame, counts, &workers);
    demo.scene.showCost = showCost;
    return std::vector<std::uint32_t>(frame.words.get(), frame.words.get() + frame.size());
}

}  // namespace vrel::test
