#pragma once

// One frame of the demo, rendered headless: the demo scene with its lights moved to a given
// time, seen from the camera's start pose through a framebuffer of a given size, exactly as
// the window shows the first frame at that size.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "app/demo_scene.h"
#include "render/camera.h"
#include "render/view_plane_fit.h"

namespace vrel {

class DemoScene;
class RowWorkers;
class Scene;
struct RayCounts;

// The view's copy of the start camera with its plane fitted (Expand) to a width x height
// framebuffer, and the steps that map a pixel to a point of the plane.
struct DemoView {
    DemoView(int width, int height);
    // The start camera's plane fitted by `aspectMode` (an AspectMode), as a window of that size
    // fits it.
    DemoView(const FlyCamera& start, int width, int height, int aspectMode = Expand);

    FlyCamera camera;
    float stepX;  // 1 / width: plane units per column
    float stepY;  // 1 / height: plane units per row
};

enum class Tracer {
    KdTree,      // the renderer's own walk through the kd-tree
    BruteForce,  // every sphere tested for every ray; see brute_force_trace.h
};

// The tool's picture: a caller-owned array of 0x00RRGGBB words, row after row from the top,
// that a frame fills and the image writers read. (The window's framebuffer, host/'s
// Framebuffer, is a device bitmap; this is plain memory.) The words are left uninitialised: a
// frame writes every one of them.
struct FrameImage {
    int width = 0;
    int height = 0;
    std::unique_ptr<std::uint32_t[]> words;

    std::size_t size() const { return static_cast<std::size_t>(width) * height; }
};

// Largest accepted side, and largest pixel count (a 1 GiB framebuffer); both keep the pixel
// count and every byte count derived from it well inside std::size_t and int arithmetic.
inline constexpr int kMaxSide = 65535;
inline constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 28;

// Is width x height a size the tool renders? False for non-positive sizes, a side above
// kMaxSide and a pixel count above kMaxPixels.
bool isRenderableSize(long long width, long long height);

// Allocates the image; false (and an empty image) when the size is not renderable
// or the memory is not there.
bool allocateFrameImage(FrameImage& frame, int width, int height);

// Renders one frame of `scene` (whose lights the caller has moved) into `frame`. With `counts`
// the rays cast are added to it (on one thread); the scene's counter is restored afterwards.
// Without counts, the kd-tree walk shares the rows among the threads of `workers`, when given;
// brute force always runs on one.
void renderSceneFrame(Scene& scene, const DemoView& view, Tracer tracer, FrameImage& frame,
                      RayCounts* counts = nullptr, RowWorkers* workers = nullptr);

// renderSceneFrame of the demo's scene.
void renderDemoFrame(DemoScene& demo, const DemoView& view, Tracer tracer, FrameImage& frame,
                     RayCounts* counts = nullptr, RowWorkers* workers = nullptr);

}  // namespace vrel
