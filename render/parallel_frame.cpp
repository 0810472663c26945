#include "render/parallel_frame.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <thread>
#include <vector>

#include "core/node_pool.h"
#include "kdtree/kd_leaf_record.h"
#include "render/pixel_loop.h"
#include "render/scene.h"

namespace vrel {

namespace {

// Rows are handed out in small bands from a shared counter, so a thread that drew cheap rows
// (sky) takes more of them and all finish together.
constexpr int kRowsPerBand = 4;

}  // namespace

void traceFrameOnThreads(const Scene& scene, const Camera& camera, float stepX, float stepY,
                         std::uint32_t* pixels, int width, int height, int threads) {
    assert(scene.rayCounts == nullptr && "ray counting is single-threaded");
    if (threads <= 1 || height <= kRowsPerBand) {
        traceFrame(scene, camera, stepX, stepY, pixels, width, height);
        return;
    }
    std::atomic<int> nextRow{0};
    auto work = [&] {
        ThreadNodePool ownPool;
        for (;;) {
            const int first = nextRow.fetch_add(kRowsPerBand);
            if (first >= height) return;
            traceRows(scene, camera, stepX, stepY, pixels, width, first,
                      std::min(first + kRowsPerBand, height));
        }
    };
    std::vector<std::thread> helpers;
    helpers.reserve(static_cast<std::size_t>(threads - 1));
    for (int i = 1; i < threads; ++i) {
        // The calling thread keeps the tree's exit caches.
        helpers.emplace_back([&work] {
            const ExitCachesReadOnly reader;
            work();
        });
    }
    work();
    for (std::thread& helper : helpers) helper.join();
}

}  // namespace vrel
