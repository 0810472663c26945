#include "render/row_workers.h"

#include <algorithm>
#include <cassert>
#include <system_error>

#include "core/node_pool.h"
#include "kdtree/kd_leaf_record.h"
#include "render/pixel_loop.h"
#include "render/scene.h"

namespace vrel {

namespace {

// Rows are taken in small bands from a shared counter, so a thread that drew cheap rows (sky)
// takes more of them and all finish together.
constexpr int kRowsPerBand = 4;

}  // namespace

RowWorkers::RowWorkers(int threads, std::function<void()> onStart) {
    const int wanted = std::max(threads, 1) - 1;
    helpers.reserve(static_cast<std::size_t>(wanted));
    for (int i = 0; i < wanted; ++i) {
        try {
            helpers.emplace_back(&RowWorkers::helperLoop, this, onStart);
        } catch (const std::system_error&) {
            break;  // the system starts no more threads: share the frames among those it did
        }
    }
}

RowWorkers::~RowWorkers() {
    {
        const std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    started.notify_all();
    for (std::thread& helper : helpers) helper.join();
}

void RowWorkers::helperLoop(std::function<void()> onStart) {
    if (onStart) onStart();
    // Ray casting takes list nodes from the thread's pool; the shared one is not for threads.
    ThreadNodePool ownPool;
    // The thread that asks for the frames keeps the tree's exit caches.
    const ExitCachesReadOnly reader;
    std::uint64_t done = 0;  // the last frame this helper drew
    for (;;) {
        Frame mine;
        {
            std::unique_lock<std::mutex> lock(mutex);
            started.wait(lock, [&] { return stopping || frameNumber != done; });
            if (stopping) return;
            done = frameNumber;
            mine = frame;
        }
        traceBands(mine);
        bool last;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            last = --helpersBusy == 0;
        }
        if (last) finished.notify_one();
    }
}

void RowWorkers::traceBands(const Frame& f) {
    for (;;) {
        const int first = nextRow.fetch_add(kRowsPerBand, std::memory_order_relaxed);
        if (first >= f.height) return;
        traceRows(*f.scene, coverage, *f.camera, f.stepX, f.stepY, f.pixels, f.width, first,
                  std::min(first + kRowsPerBand, f.height));
    }
}

void RowWorkers::traceFrame(const Scene& scene, const Camera& camera, float stepX, float stepY,
                            std::uint32_t* pixels, int width, int height) {
    assert(scene.rayCounts == nullptr && "ray counting is single-threaded");
    // Every band of a frame asks the same coverage, which costs about as much to make for the
    // whole frame as for one band: made per band, it took a tenth of the rows' time. No helper
    // reads it between frames: each finished the last one before it returned.
    coverage.cover(scene, camera, stepX, stepY, width, 0, height);
    if (helpers.empty() || height <= kRowsPerBand || width <= 0) {
        traceRows(scene, coverage, camera, stepX, stepY, pixels, width, 0, height);
        return;
    }
    const Frame current{&scene, &camera, stepX, stepY, pixels, width, height};
    {
        const std::lock_guard<std::mutex> lock(mutex);
        frame = current;
        // Every helper finished the previous frame before it returned, so none takes a band
        // from this counter until it has seen the new frame number.
        nextRow.store(0, std::memory_order_relaxed);
        helpersBusy = static_cast<int>(helpers.size());
        ++frameNumber;
    }
    started.notify_all();
    traceBands(current);
    std::unique_lock<std::mutex> lock(mutex);
    finished.wait(lock, [&] { return helpersBusy == 0; });
}

}  // namespace vrel
