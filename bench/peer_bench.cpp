// The demo frame traced side by side by vrel's kd-tree walk (in each vector form this machine
// runs, the default first), a library BVH (when built with
// it; one ray at a time, and primary rays in packets where the machine has the vector lanes),
// and brute force over every sphere (scalar, and in vector lanes), all with vrel's shading,
// single-threaded and interleaved over repeated runs, so a noisy machine slows all of them
// alike; each run times a tracer's second frame in a row, so none starts from caches another
// filled. Prints median milliseconds per frame, millions of rays per second and the ratio to
// vrel, and counts the pixels in which each peer's image differs from vrel's. A second table
// times the library's primary rays alone (one at a time against packets), whose hits are
// checked against the brute force's. Last come the checks that each strong form of a peer
// beats its plain form by the margin it stands for; a missed check is printed as such.
//
//   vrel-peer-bench [--reps N] [--sizes WxH,WxH,...] [--time T]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/demo_scene.h"
#include "platform/processor_choice.h"
#include "render/lane_kernels.h"
#include "render/pixel_loop.h"
#include "render/scene.h"
#include "tools/brute_force_trace.h"
#include "tools/demo_frame.h"

#ifdef VREL_HAVE_WIDE_PEERS
#include "bench/wide_brute_force.h"
#include "bench/wide_kernels.h"
#endif
#ifdef VREL_HAVE_EMBREE
#include "bench/embree_tracer.h"
#endif

namespace vrel {
namespace {

struct Size {
    int width;
    int height;
};

// What a peer's timed pass produces: a whole frame, or only the primary rays' first hits.
enum class Pass { Frame, PrimaryHits };

struct Peer {
    std::string name;
    Pass pass;
    std::function<void(const DemoView&, std::uint32_t*, int, int)> render;
    std::vector<double> millis;
    std::vector<std::uint32_t> image;
};

// A strong form of a peer against its plain form: the strong one must take at most
// 1 / factor of the plain one's time.
struct Check {
    std::string strong;
    std::string plain;
    double factor;
};

const Peer* findPeer(const std::vector<Peer>& peers, const std::string& name) {
    for (const Peer& peer : peers) {
        if (peer.name == name) return &peer;
    }
    return nullptr;
}

// The reference for the primary-hit passes: 1 + the index of the sphere the brute force finds
// first along each pixel's primary ray, 0 for none.
std::vector<std::uint32_t> bruteForcePrimaryHits(const Scene& scene, const DemoView& view,
                                                 int width, int height) {
    std::vector<const void*> order;
    for (const ListNode* entry = scene.objects; entry != nullptr; entry = entry->next) {
        order.push_back(entry->value);
    }
    std::vector<std::uint32_t> words;
    words.reserve(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            Ray ray;
            view.camera.rayThrough(static_cast<float>(x) * view.stepX,
                                   static_cast<float>(y) * view.stepY, ray);
            float t;
            const Shape* hit = bruteForceNearestHit(scene, ray, t);
            const auto at = std::find(order.begin(), order.end(), static_cast<const void*>(hit));
            words.push_back(hit == nullptr ? 0u : static_cast<std::uint32_t>(at - order.begin()) + 1);
        }
    }
    return words;
}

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

    // Every tracer runs on this thread: keep it to the processor where a small frame runs
    // fastest, as vrel-render does, so that no run of the table lands on a slow one.
    {
        constexpr int kSampleWidth = 96;
        constexpr int kSampleHeight = 72;
        const DemoView sampleView(kSampleWidth, kSampleHeight);
        std::vector<std::uint32_t> sampleWords(kSampleWidth * kSampleHeight);
        auto sample = [&] {
            traceFrame(scene, sampleView.camera, sampleView.stepX, sampleView.stepY,
                       sampleWords.data(), kSampleWidth, kSampleHeight);
        };
        const platform::ProcessorChoice choice = platform::settleOnFastestProcessor(sample);
        if (choice.probed > 1) {
            std::printf("processor %s, %d probed with a %dx%d frame (%.3f ms on the fastest, %.3f ms on the slowest)\n\n",
                        choice.chosen >= 0 ? std::to_string(choice.chosen).c_str() : "left to the system",
                        choice.probed, kSampleWidth, kSampleHeight, choice.fastestMs, choice.slowestMs);
        }
    }

    std::vector<Peer> peers;
    std::vector<Check> checks;
    const auto addFrame = [&peers](std::string name, auto render) {
        peers.push_back({std::move(name), Pass::Frame, render, {}, {}});
    };
    // vrel first, in the vector form it takes by default (the widest this processor runs, or
    // VREL_LANES): the row every other is compared with. Then each narrower form that runs here.
    const LanePath defaultLanes = activeLaneKernels().path;
    const std::string vrelName = std::string("vrel kd-tree, ") + lanePathName(defaultLanes);
    const auto addVrel = [&](const std::string& name, LanePath lanes) {
        addFrame(name, [&scene, lanes, defaultLanes](const DemoView& v, std::uint32_t* px, int w, int h) {
            useLanePath(lanes);
            traceFrame(scene, v.camera, v.stepX, v.stepY, px, w, h);
            useLanePath(defaultLanes);
        });
    };
    addVrel(vrelName, defaultLanes);
    for (const LanePath lanes : {LanePath::Avx512, LanePath::Avx2, LanePath::Sse2, LanePath::Scalar}) {
        if (lanes == defaultLanes || !lanePathRuns(lanes, laneSupport())) continue;
        addVrel(std::string("vrel kd-tree, ") + lanePathName(lanes), lanes);
    }
    // vrel against the strongest peers: at least 1.5 times as fast is the goal.
    const auto vrelAgainst = [&checks, &vrelName](const std::string& peer) {
        checks.push_back({vrelName, peer, 1.5});
    };
#ifdef VREL_HAVE_EMBREE
    EmbreeTracer embree(scene);
    const auto packetName = [](int lanes) {
        return lanes == 1 ? std::string("single rays") : "packets of " + std::to_string(lanes);
    };
    for (const int lanes : {1, 8, 16}) {
        if (lanes != 1 && !embree.packetsAvailable(lanes)) {
            std::printf("(embree3 packets of %d: not on this machine)\n", lanes);
            continue;
        }
        // Packets of primary rays, their reflections and shadow rays one at a time; then the
        // first surface's reflections and shadow rays in packets too.
        for (const EmbreeTracer::Bounce bounce :
             {EmbreeTracer::Bounce::Single, EmbreeTracer::Bounce::Packets}) {
            if (lanes == 1 && bounce == EmbreeTracer::Bounce::Packets) continue;
            const std::string name = "embree3 BVH, " + packetName(lanes) +
                                     (bounce == EmbreeTracer::Bounce::Packets ? ", first bounce in packets" : "");
            addFrame(name, [&embree, lanes, bounce](const DemoView& v, std::uint32_t* px, int w, int h) {
                embree.frame(lanes, bounce, v.camera, v.stepX, v.stepY, px, w, h);
            });
            if (lanes != 1) vrelAgainst(name);
        }
    }
    for (const int lanes : {1, 8, 16}) {
        if (lanes != 1 && !embree.packetsAvailable(lanes)) continue;
        peers.push_back({"embree3 primary hits, " + packetName(lanes), Pass::PrimaryHits,
                         [&embree, lanes](const DemoView& v, std::uint32_t* px, int w, int h) {
                             embree.primaryHits(lanes, v.camera, v.stepX, v.stepY, px, w, h);
                         },
                         {}, {}});
        if (lanes != 1) {
            checks.push_back({"embree3 primary hits, " + packetName(lanes),
                              "embree3 primary hits, single rays", 1.5});
        }
    }
#endif
    addFrame("brute force", [&](const DemoView& v, std::uint32_t* px, int w, int h) {
        bruteForceFrame(scene, v.camera, v.stepX, v.stepY, px, w, h, nullptr);
    });
#ifdef VREL_HAVE_WIDE_PEERS
    std::vector<std::unique_ptr<bench::WideBruteForce>> wide;
    for (const int lanes : {8, 16}) {
        const bench::WideKernels* kernels = bench::wideKernels(lanes);
        if (kernels == nullptr) {
            std::printf("(brute force in %d lanes: not on this machine)\n", lanes);
            continue;
        }
        wide.push_back(std::make_unique<bench::WideBruteForce>(scene, *kernels));
        const bench::WideBruteForce& tracer = *wide.back();
        const std::string name = "brute force, " + std::to_string(lanes) + " lanes (" +
                                 kernels->name + ")";
        addFrame(name, [&tracer](const DemoView& v, std::uint32_t* px, int w, int h) {
            tracer.frame(v.camera, v.stepX, v.stepY, px, w, h);
        });
        checks.push_back({name, "brute force", 2.5});
        vrelAgainst(name);
    }
#endif

    struct Measured {
        Size size;
        std::vector<double> medians;  // by peer
    };
    std::vector<Measured> measured;

    std::printf("| size | tracer | median ms/frame | Mrays/s | time vs vrel | pixels differing from vrel |\n");
    std::printf("|---|---|---|---|---|---|\n");
    std::string primaryTable;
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

        Measured row{size, {}};
        for (const Peer& peer : peers) row.medians.push_back(median(peer.millis));
        measured.push_back(row);

        const double vrelMedian = row.medians.front();
        bool anyPrimary = false;
        std::vector<std::uint32_t> primaryReference;
        const Peer* singlePrimary = nullptr;
        for (std::size_t p = 0; p < peers.size(); ++p) {
            const Peer& peer = peers[p];
            const double ms = row.medians[p];
            if (peer.pass == Pass::PrimaryHits) {
                if (!anyPrimary) {
                    primaryReference = bruteForcePrimaryHits(scene, view, size.width, size.height);
                    singlePrimary = &peer;
                    anyPrimary = true;
                }
                std::size_t differing = 0;
                for (std::size_t i = 0; i < pixelCount; ++i) {
                    differing += peer.image[i] != primaryReference[i];
                }
                char line[256];
                std::snprintf(line, sizeof line, "| %dx%d | %s | %.2f | %.2f | %.2f | %zu |\n",
                              size.width, size.height, peer.name.c_str(), ms,
                              static_cast<double>(pixelCount) / (ms * 1000.0),
                              ms / row.medians[static_cast<std::size_t>(singlePrimary - peers.data())],
                              differing);
                primaryTable += line;
                continue;
            }
            std::size_t differing = 0;
            for (std::size_t i = 0; i < pixelCount; ++i) {
                differing += peer.image[i] != peers.front().image[i];
            }
            std::printf("| %dx%d | %s | %.2f | %.2f | %.2f | %zu |\n", size.width, size.height,
                        peer.name.c_str(), ms, static_cast<double>(counts.total()) / (ms * 1000.0),
                        ms / vrelMedian, differing);
        }
        std::fflush(stdout);
    }
    std::printf("\nrays per frame are vrel's count (primary + reflection + shadow); %d interleaved runs per tracer and size,\n"
                "each an untimed frame and a timed one\n",
                reps);

    if (!primaryTable.empty()) {
        std::printf("\nprimary rays only (timed in the same runs):\n\n"
                    "| size | tracer | median ms/frame | Mrays/s | time vs single rays | first hits differing from brute force |\n"
                    "|---|---|---|---|---|---|\n%s",
                    primaryTable.c_str());
    }

    if (!checks.empty()) {
        std::printf("\nchecks, in the same runs (plain median / strong median, at least the factor):\n\n"
                    "| size | strong form | plain form | speed-up | at least | result |\n"
                    "|---|---|---|---|---|---|\n");
        for (const Measured& row : measured) {
            for (const Check& check : checks) {
                const Peer* strong = findPeer(peers, check.strong);
                const Peer* plain = findPeer(peers, check.plain);
                if (strong == nullptr || plain == nullptr) continue;
                const double speedUp =
                    row.medians[static_cast<std::size_t>(plain - peers.data())] /
                    row.medians[static_cast<std::size_t>(strong - peers.data())];
                std::printf("| %dx%d | %s | %s | %.2fx | %.1fx | %s |\n", row.size.width,
                            row.size.height, check.strong.c_str(), check.plain.c_str(), speedUp,
                            check.factor, speedUp >= check.factor ? "met" : "check missed");
            }
        }
    }
    return 0;
}

}  // namespace
}  // namespace vrel

int main(int argc, char** argv) { return vrel::run(argc, argv); }
