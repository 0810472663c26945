// The demo frame traced side by side by vrel's kd-tree walk, a library BVH (when built with
// it) and a brute-force loop over every sphere, all with vrel's shading, single-threaded and
// interleaved over repeated runs, so a noisy machine slows all of them alike; each run times a
// tracer's second frame in a row, so none starts from caches another filled. Prints median
// milliseconds per frame, millions of rays per second and the ratio to vrel, and checks that
// every peer's image equals vrel's word for word.
//
//   vrel-peer-bench [--reps N] [--sizes WxH,WxH,...] [--time T]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/demo_scene.h"
#include "render/pixel_loop.h"
#include "render/scene.h"
#include "tools/brute_force_trace.h"
#include "tools/demo_frame.h"

#ifdef VREL_HAVE_EMBREE
#include "bench/embree_tracer.h"
#endif

namespace vrel {
namespace {

struct Size {
    int width;
    int height;
};

struct Peer {
    const char* name;
    std::function<void(const DemoView&, std::uint32_t*, int, int)> render;
    std::vector<double> millis;
    std::vector<std::uint32_t> image;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

std::vector<Size> parseSizes(const char* text) {
    std::vector<Size> sizes;
    std::string all(text);
    std::size_t start = 0;
    while (start < all.size()) {
        const std::size_t end = std::min(all.find(',', start), all.size());
        Size size{};
        if (std::sscanf(all.substr(start, end - start).c_str(), "%dx%d", &size.width,
                        &size.height) != 2 ||
            !isRenderableSize(size.width, size.height)) {
            std::fprintf(stderr, "vrel-peer-bench: bad size list '%s'\n", text);
            std::exit(2);
        }
        sizes.push_back(size);
        start = end + 1;
    }
    return sizes;
}

int run(int argc, char** argv) {
    int reps = 7;
    double time = 0.0;
    std::vector<Size> sizes{{224, 161}, {640, 480}, {1920, 1080}};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--reps") == 0 && i + 1 < argc) {
            reps = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--sizes") == 0 && i + 1 < argc) {
            sizes = parseSizes(argv[++i]);
        } else if (std::strcmp(argv[i], "--time") == 0 && i + 1 < argc) {
            time = std::atof(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: vrel-peer-bench [--reps N] [--sizes WxH,...] [--time T]\n");
            return 2;
        }
    }

    DemoScene demo;
    demo.moveLights(time);
    const Scene& scene = demo.scene;

    std::vector<Peer> peers;
    peers.push_back({"vrel kd-tree", [&](const DemoView& v, std::uint32_t* px, int w, int h) {
                         traceFrame(scene, v.camera, v.stepX, v.stepY, px, w, h);
                     }, {}, {}});
#ifdef VREL_HAVE_EMBREE
    EmbreeTracer embree(scene);
    peers.push_back({"embree3 BVH", [&](const DemoView& v, std::uint32_t* px, int w, int h) {
                         embree.frame(v.camera, v.stepX, v.stepY, px, w, h);
                     }, {}, {}});
#endif
    peers.push_back({"brute force", [&](const DemoView& v, std::uint32_t* px, int w, int h) {
                         bruteForceFrame(scene, v.camera, v.stepX, v.stepY, px, w, h, nullptr);
                     }, {}, {}});

    std::printf("| size | tracer | median ms/frame | Mrays/s | time vs vrel | pixels differing from vrel |\n");
    std::printf("|---|---|---|---|---|---|\n");
    for (const Size size : sizes) {
        const DemoView view(size.width, size.height);
        const std::size_t pixelCount = static_cast<std::size_t>(size.width) * size.height;

        // The rays of this frame: primary, reflected and shadow, counted once.
        RayCounts counts;
        demo.scene.rayCounts = &counts;
        std::vector<std::uint32_t> scratch(pixelCount);
        traceFrame(scene, view.camera, view.stepX, view.stepY, scratch.data(), size.width,
                   size.height);
        demo.scene.rayCounts = nullptr;

        for (Peer& peer : peers) {
            peer.millis.clear();
            peer.image.assign(pixelCount, 0);
        }
        for (int rep = 0; rep < reps; ++rep) {
            for (Peer& peer : peers) {
                // An untimed frame first, so that no tracer pays for the caches and branch
                // history the previous one left behind.
                peer.render(view, peer.image.data(), size.width, size.height);
                const auto start = std::chrono::steady_clock::now();
                peer.render(view, peer.image.data(), size.width, size.height);
                const auto end = std::chrono::steady_clock::now();
                peer.millis.push_back(std::chrono::duration<double, std::milli>(end - start).count());
            }
        }

        const double vrelMedian = median(peers.front().millis);
        for (const Peer& peer : peers) {
            const double ms = median(peer.millis);
            std::size_t differing = 0;
            for (std::size_t i = 0; i < pixelCount; ++i) {
                differing += peer.image[i] != peers.front().image[i];
            }
            std::printf("| %dx%d | %s | %.2f | %.2f | %.2f | %zu |\n", size.width, size.height,
                        peer.name, ms, static_cast<double>(counts.total()) / (ms * 1000.0),
                        ms / vrelMedian, differing);
        }
        std::fflush(stdout);
    }
    std::printf("\nrays per frame are vrel's count (primary + reflection + shadow); %d interleaved runs per tracer and size,\n"
                "each an untimed frame and a timed one\n",
                reps);
    return 0;
}

}  // namespace
}  // namespace vrel

int main(int argc, char** argv) { return vrel::run(argc, argv); }
