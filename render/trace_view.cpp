#include "render/trace_view.h"

#include <cstdio>

#include "app/clock.h"
#include "render/pixel_loop.h"
#include "render/scene.h"

namespace vrel {

namespace {

// The held keys, + key then - key, for moveInput x, y, z and turnInput x, y, z.
constexpr int kKeyPairs[6][2] = {
    {'D', 'A'},               // move right
    {VK_SPACE, VK_SHIFT},     // move up
    {'W', 'S'},               // move forward
    {VK_UP, VK_DOWN},         // pitch: the up arrow tilts the view downward
    {VK_RIGHT, VK_LEFT},      // yaw
    {'Q', 'E'},               // roll
};

float axisInput(const int pair[2]) {
    return static_cast<float>(static_cast<int>(keyDown(pair[0])) - static_cast<int>(keyDown(pair[1])));
}

}  // namespace

TraceView::TraceView(Scene* scene, const FlyCamera& camera, int aspectMode)
    : FpsView(kFpsInterval),
      scene(scene),
      camera(camera),
      baseViewPlane(camera.viewPlane),
      aspectMode(aspectMode) {
    updateClock();
    lastFrameTime = currentTime;
}

void TraceView::pollKeys() {
    // Polled in the order D, A, space, Shift, W, S, up, down, right, left, Q, E.
    camera.moveInput.x = axisInput(kKeyPairs[0]);
    camera.moveInput.y = axisInput(kKeyPairs[1]);
    camera.moveInput.z = axisInput(kKeyPairs[2]);
    camera.turnInput.x = axisInput(kKeyPairs[3]);
    camera.turnInput.y = axisInput(kKeyPairs[4]);
    camera.turnInput.z = axisInput(kKeyPairs[5]);
}

void TraceView::frame() {
    updateClock();
    const double now = currentTime;
    pollKeys();
    // The camera moves whether or not there is a framebuffer to render into.
    camera.update(static_cast<float>(now - lastFrameTime));
    lastFrameTime = now;

    if (std::uint32_t* pixels = clientPixels()) {
        const Size size = *clientSize();
        traceFrame(*scene, camera, stepX, stepY, pixels, size.width, size.height);
    }
    FpsView::frame();
}

bool TraceView::onKey(int virtualKey, bool down) {
    if (down && virtualKey == kCostKey) {
        scene->showCost = !scene->showCost;
        return true;
    }
    return FpsView::onKey(virtualKey, down);
}

void TraceView::onResize(Size* size) {
    // Always from the base plane, so a degenerate size never carries over to the next one.
    camera.setViewPlane(fitViewPlane(baseViewPlane, aspectMode, size->width, size->height));
    stepX = 1.0f / static_cast<float>(size->width);
    stepY = 1.0f / static_cast<float>(size->height);
}

void TraceView::statsText(char* buffer) {
    const Size& size = *clientSize();
    std::snprintf(buffer, kOverlayBytes, "%dn/%de/%.2fd\n%d*%d", scene->leafCount,
                  scene->elementCount, static_cast<double>(scene->averageDepth), size.width,
                  size.height);
}

}  // namespace vrel
