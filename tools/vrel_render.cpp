// vrel-render: renders the demo scene, a generated one or a scene file, headless from the
// camera's start pose, optionally times it, and writes the frame and the kd-tree to files. See
// --help.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "app/demo_scene.h"
#include "app/regular_file.h"
#include "app/scene_loader.h"
#include "app/scene_world.h"
#include "core/fatal.h"
#include "platform/process_heap.h"
#include "platform/processor_choice.h"
#include "render/lane_kernels.h"
#include "render/pixel_loop.h"
#include "render/row_workers.h"
#include "render/scene.h"
#include "tools/demo_frame.h"
#include "tools/image_writer.h"
#include "tools/render_options.h"
#include "tools/tree_dump.h"

namespace vrel {
namespace {

constexpr int kUsageExit = 2;  // bad arguments, or an output that cannot be written
// The frame that compares the processors: about a millisecond of the demo's work.
constexpr int kSampleWidth = 96;
constexpr int kSampleHeight = 72;

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

int fail(const std::string& reason, int exitCode = kUsageExit) {
    std::fprintf(stderr, "vrel-render: %s\n", reason.c_str());
    return exitCode;
}

// The files a run writes, opened before any rendering so that a bad path costs no frame.
struct Outputs {
    AtomicFile image;
    AtomicFile treeDump;
};

bool openOutputs(const RenderOptions& options, Outputs& outputs, std::string& error) {
    if (!options.outPath.empty() && !outputs.image.open(options.outPath, error)) return false;
    if (!options.treeDumpPath.empty() && !outputs.treeDump.open(options.treeDumpPath, error)) {
        return false;
    }
    return true;
}

// "N spheres", "N triangles", or both with "and": a sphere scene's line reads as it always has.
std::string shapeCounts(const SceneWorld& world) {
    const std::string spheres = std::to_string(world.spheres.size()) + " spheres";
    const std::string triangles = std::to_string(world.triangleCount()) + " triangles";
    if (world.triangleCount() == 0) return spheres;
    return world.spheres.empty() ? triangles : spheres + " and " + triangles;
}

void printStatistics(const SceneChoice& choice, const SceneWorld& world, double sceneMs,
                     double buildMs) {
    const Scene& scene = world.scene;
    std::printf("%dn/%de/%.2fd\n", scene.leafCount, scene.elementCount,
                static_cast<double>(scene.averageDepth));
    std::printf("scene: %s, %s, %.3f ms\n", printable(choice.name).c_str(), shapeCounts(world).c_str(),
                sceneMs);
    std::printf("build: %.3f ms (kd-tree)\n", buildMs);
}

// The walk's vector form: the one --lanes names, else the default (VREL_LANES, else the
// widest this processor runs). False, with the reason, when --lanes names one that does not
// run here.
bool chooseLanes(const RenderOptions& options, std::string& error) {
    if (options.lanes.empty()) return true;
    LanePath path;
    if (!lanePathFromName(options.lanes, path) || !useLanePath(path)) {
        error = "--lanes: " + options.lanes + " is not built into this program or not run by this processor";
        return false;
    }
    return true;
}

// The form the frames are walked in, and what chose it; a VREL_LANES that was passed over is
// reported on stderr.
void printLanes(const RenderOptions& options, const Scene& scene) {
    const LaneKernels& kernels = activeLaneKernels();
    const char* requested = std::getenv("VREL_LANES");
    const bool fromEnvironment = requested != nullptr && *requested != '\0' && laneChoiceNote().empty();
    const char* why = !options.lanes.empty() ? "--lanes"
                      : fromEnvironment      ? "VREL_LANES"
                                             : "the widest that runs here";
    std::printf("lanes: %s, %d rays %s (%s)\n", lanePathName(kernels.path), kernels.lanes,
                tracesWholePackets(scene) ? "per packet" : "together through the empty leaves", why);
    if (options.lanes.empty() && !laneChoiceNote().empty()) {
        std::fprintf(stderr, "vrel-render: %s; walking in %s lanes\n", laneChoiceNote().c_str(),
                     lanePathName(kernels.path));
    }
}

void renderOnce(Scene& scene, const DemoView& view, Tracer tracer, FrameImage& frame,
                const RenderOptions& options, RowWorkers& workers) {
    const Clock::time_point start = Clock::now();
    renderSceneFrame(scene, view, tracer, frame, nullptr, &workers);
    std::printf("frame: %dx%d at t = %g s, %.3f ms\n", options.width, options.height,
                options.time, millisecondsSince(start));
}

// Timed frames on one thread: keeps it to the processor where a small frame of the same work
// runs fastest (platform/processor_choice.h), so that a run's times do not depend on which
// processor the system started it on.
void settleOnFastestProcessor(Scene& scene, Tracer tracer) {
    FrameImage sampleFrame;
    if (!allocateFrameImage(sampleFrame, kSampleWidth, kSampleHeight)) return;
    const DemoView sampleView(kSampleWidth, kSampleHeight);
    auto sample = [&] { renderSceneFrame(scene, sampleView, tracer, sampleFrame); };
    const platform::ProcessorChoice choice = platform::settleOnFastestProcessor(sample);
    if (choice.chosen >= 0) {
        std::printf("processor: %d, the fastest of %d for a %dx%d frame (%.3f ms; slowest %.3f ms)\n",
                    choice.chosen, choice.probed, kSampleWidth, kSampleHeight, choice.fastestMs,
                    choice.slowestMs);
    } else if (choice.probed > 1) {
        std::printf("processor: any, %d alike for a %dx%d frame (%.3f ms; slowest %.3f ms)\n",
                    choice.probed, kSampleWidth, kSampleHeight, choice.fastestMs,
                    choice.slowestMs);
    }
}

// Times `frames` identical frames, then renders one more with the ray counters on, so that
// counting never slows a timed frame.
void renderTimed(Scene& scene, const DemoView& view, Tracer tracer, FrameImage& frame,
                 const RenderOptions& options, RowWorkers& workers) {
    std::vector<double> ms(static_cast<std::size_t>(options.frames));
    for (double& each : ms) {
        const Clock::time_point start = Clock::now();
        renderSceneFrame(scene, view, tracer, frame, nullptr, &workers);
        each = millisecondsSince(start);
    }
    RayCounts counts;
    renderSceneFrame(scene, view, tracer, frame, &counts);

    std::sort(ms.begin(), ms.end());
    const std::size_t n = ms.size();
    const double median = n % 2 == 1 ? ms[n / 2] : 0.5 * (ms[n / 2 - 1] + ms[n / 2]);
    // Rays per microsecond are millions of rays per second.
    const auto mrays = [median](std::uint64_t rays) {
        return static_cast<double>(rays) / (median * 1000.0);
    };
    std::printf("frames: %d at %dx%d, t = %g s, %s, %d thread%s\n", options.frames,
                options.width, options.height, options.time,
                tracer == Tracer::BruteForce ? "brute force" : "kd-tree", options.threads,
                options.threads == 1 ? "" : "s");
    std::printf("ms per frame: median %.3f, min %.3f; %.1f fps\n", median, ms.front(),
                1000.0 / median);
    std::printf("rays per frame: %llu primary, %llu reflection, %llu shadow, %llu total\n",
                static_cast<unsigned long long>(counts.primary),
                static_cast<unsigned long long>(counts.reflection),
                static_cast<unsigned long long>(counts.shadow),
                static_cast<unsigned long long>(counts.total()));
    std::printf("Mrays/s: %.2f (primary %.2f, reflection %.2f, shadow %.2f)\n",
                mrays(counts.total()), mrays(counts.primary), mrays(counts.reflection),
                mrays(counts.shadow));
}

bool writeOutputs(const SceneWorld& world, const FrameImage& frame, Outputs& outputs,
                  std::string& error) {
    if (AtomicFile& image = outputs.image; image.stream() != nullptr) {
        const bool written = isPpmPath(image.path()) ? writePpm(image.stream(), frame, error)
                                                     : writePng(image.stream(), frame, error);
        if (!written || !image.commit(error)) return false;
    }
    if (AtomicFile& dump = outputs.treeDump; dump.stream() != nullptr) {
        const std::string text = formatTreeDump(
            world.scene.tree, [&world](const void* shape) { return world.creationIndex(shape); });
        if (std::fwrite(text.data(), 1, text.size(), dump.stream()) != text.size()) {
            error = "cannot write " + dump.path();
            return false;
        }
        if (!dump.commit(error)) return false;
    }
    return true;
}

int run(const RenderOptions& options) {
    std::string error;
    if (!chooseLanes(options, error)) return fail(error);
    Outputs outputs;
    if (!openOutputs(options, outputs, error)) return fail(error);
    SceneChoice choice;
    if (!chooseScene(options.sceneArgument(), choice, error)) return fail(error);
    for (const std::string& warning : choice.warnings) std::fprintf(stderr, "vrel-render: %s\n", warning.c_str());
    // Refused before anything is built: the system may promise memory it cannot give, and a
    // build that runs out of it half-way cannot stop cleanly.
    const std::uint64_t frameBytes = std::uint64_t{4} * static_cast<std::uint64_t>(options.width) *
                                     static_cast<std::uint64_t>(options.height);
    if (!fitsInMemory(choice.name, sceneBuildBytes(sphereCount(choice), triangleCount(choice)) + frameBytes,
                      options.threads, error)) {
        return fail(error, kOutOfMemoryExit);
    }
    FrameImage frame;
    if (!allocateFrameImage(frame, options.width, options.height)) {
        return fail("not enough memory for a " + std::to_string(options.width) + "x" +
                    std::to_string(options.height) + " frame");
    }

    platform::prepareHeap(kDemoStartupHeapBytes);
    useLargeBlocksInHugePages();
    const Clock::time_point sceneStart = Clock::now();
    SceneWorld world(choice.description, std::move(choice.models));
    const double sceneMs = millisecondsSince(sceneStart);
    // From the sphere list to a tree ready to walk, leaf records and statistics included.
    const Clock::time_point buildStart = Clock::now();
    if (!world.scene.finalize(options.buildMethod(choice), kSearchPlanBudget)) {
        return fail("the search build of " + printable(choice.name) + " gave up after " +
                    std::to_string(kSearchPlanBudget) + " plans; build it with --build sah");
    }
    const double buildMs = millisecondsSince(buildStart);
    world.scene.showCost = options.cost;
    world.moveLights(options.time);
    printStatistics(choice, world, sceneMs, buildMs);
    printLanes(options, world.scene);

    Scene& scene = world.scene;
    const DemoView view(world.startCamera(), options.width, options.height, world.aspectMode);
    const Tracer tracer = options.bruteForce ? Tracer::BruteForce : Tracer::KdTree;
    if (options.frames > 0 && options.threads == 1) settleOnFastestProcessor(scene, tracer);
    // The same helpers draw every frame, so a timed frame does not start threads.
    RowWorkers workers(tracer == Tracer::KdTree ? options.threads : 1);
    if (options.frames > 0) {
        renderTimed(scene, view, tracer, frame, options, workers);
    } else {
        renderOnce(scene, view, tracer, frame, options, workers);
    }
    std::fflush(stdout);

    if (!writeOutputs(world, frame, outputs, error)) return fail(error);
    return 0;
}

}  // namespace
}  // namespace vrel

int main(int argc, char** argv) {
    vrel::RenderOptions options;
    std::string error;
    switch (vrel::parseRenderOptions(argc, argv, options, error)) {
        case vrel::ParseResult::Help:
            std::fputs(vrel::renderUsage(), stdout);
            return 0;
        case vrel::ParseResult::Error:
            return vrel::fail(error);
        case vrel::ParseResult::Run:
            break;
    }
    try {
        return vrel::run(options);
    } catch (const std::bad_alloc&) {
        // The framebuffer is checked up front; this is the rest (the tree text, the timings).
        std::fputs("vrel-render: out of memory\n", stderr);
        return vrel::kOutOfMemoryExit;
    }
}
