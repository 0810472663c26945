#pragma once

// The window client the demo shows: every frame it reads the movement keys, flies its camera,
// ray-traces the scene into the window's framebuffer pixel by pixel, and hands over to the
// frame-rate view for the overlay and the presentation.

#include "core/vec3.h"
#include "host/fps_view.h"
#include "render/camera.h"
#include "render/view_plane_fit.h"

namespace vrel {

class Scene;

class TraceView : public FpsView {
public:
    static constexpr double kFpsInterval = 3.0;  // seconds between frame-rate updates
    static constexpr int kCostKey = 'B';         // toggles the traversal-cost visualisation

    // Copies the camera (without its inputs) and takes its view plane as the base that every
    // resize starts from. Makes the clock's first reading.
    TraceView(Scene* scene, const FlyCamera& camera, int aspectMode);
    ~TraceView() override = default;

    void frame() override;
    bool onKey(int virtualKey, bool down) override;
    void onResize(Size* size) override;
    void statsText(char* buffer) override;

    Scene* scene;             // rendered, not owned; must outlive the view
    FlyCamera camera;         // the view's own copy
    Vec3 baseViewPlane;       // width, height, distance of the constructor camera's plane
    float stepX = 0.0f;       // 1 / framebuffer width, set by onResize
    float stepY = 0.0f;       // 1 / framebuffer height, set by onResize
    int aspectMode;           // an AspectMode; any other value behaves as Expand
    double lastFrameTime;     // seconds: currentTime at the start of the previous frame

protected:
    // Writes the six camera inputs from the twelve held keys.
    void pollKeys();
};

}  // namespace vrel
