#pragma once

// Threads that stay for a whole run and share the rows of every frame with the thread that
// asks for it: for a window that renders frame after frame, where starting threads anew for
// each frame would cost more than the rows of a small frame. Every pixel is computed exactly
// as traceFrame computes it on one thread, so the words are the same.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "render/view_coverage.h"

namespace vrel {

class Camera;
class Scene;

class RowWorkers {
public:
    // Up to threads - 1 helpers join the calling thread in every frame; each runs `onStart`
    // (when given) before its first row. Where the system starts fewer threads, the frames
    // are shared among those that started.
    explicit RowWorkers(int threads, std::function<void()> onStart = {});
    RowWorkers(const RowWorkers&) = delete;
    RowWorkers& operator=(const RowWorkers&) = delete;
    // Stops and joins the helpers; they are idle between frames.
    ~RowWorkers();

    // Threads that render each frame, the calling one included.
    int threads() const { return static_cast<int>(helpers.size()) + 1; }

    // As traceFrame, with the rows shared among threads(); returns once every row is written.
    // The scene and the camera are only read meanwhile. Ray counting (Scene::rayCounts) must
    // be off. Allocates only where the frame's view coverage needs more blocks than any frame's
    // before.
    void traceFrame(const Scene& scene, const Camera& camera, float stepX, float stepY,
                    std::uint32_t* pixels, int width, int height);

private:
    struct Frame {
        const Scene* scene;
        const Camera* camera;
        float stepX;
        float stepY;
        std::uint32_t* pixels;
        int width;
        int height;
    };

    void helperLoop(std::function<void()> onStart);
    void traceBands(const Frame& frame);

    std::mutex mutex;                 // guards everything below but nextRow
    std::condition_variable started;  // a new frame, or the end
    std::condition_variable finished; // the last helper finished its part of the frame
    Frame frame{};
    std::uint64_t frameNumber = 0;    // frames handed out so far
    int helpersBusy = 0;              // helpers still drawing the current frame
    bool stopping = false;
    std::atomic<int> nextRow{0};      // the first row of the next band to take
    // The current frame's view coverage, made once for all its bands; only read while helpers
    // draw. Its blocks keep their memory from frame to frame.
    ViewCoverage coverage;
    std::vector<std::thread> helpers;
};

}  // namespace vrel
