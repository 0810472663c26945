// How vrel's kd-tree builds and frames scale with the number of shapes, against a library BVH
// over the same shapes with vrel's shading (one thread each): spheres as a user geometry
// running vrel's own sphere test, triangles as the library's own triangle geometry in its
// robust (watertight) mode. Every measurement runs in a child process of its own, so that its
// peak resident memory is its own; the children of one scene run one after another,
// interleaved over the scenes' order.
//
//   vrel-scaling-bench [--scenes NAME,NAME,...] [--reps N] [--rounds N] [--search-seconds S]
//                      [--search-spheres N] [--width W] [--height H] [--time T] [--bunny OBJ]
//
// The library's child and vrel's surface-area child of a scene run in turns, --rounds times
// (default 3), both children of a round kept to one processor and the rounds to each processor
// in turn; each figure is the median over the rounds, the frame ratio the median of each
// round's own ratio. On a shared host a slow processor or a slow minute then weighs on one
// round of both tracers rather than on one of them. The search, slow and unchanging, runs once.
//
// A scene is a generated scene's name, or `bunny`: the OBJ model (scenes/models/bunny.obj, which
// scripts/setup.sh makes) in the demo's generation-1 material, lights and camera.
//
// Prints one table row per scene and builder: build ms, build ns per N log2 N, peak resident
// MiB of the whole child (scene, tree and frame), tree bytes per shape, median frame ms, and
// the pixels in which the frame differs from the BVH library's.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "app/demo_scene.h"
#include "app/generated_scenes.h"
#include "app/scene_loader.h"
#include "app/scene_world.h"
#include "bench/embree_tracer.h"
#include "kdtree/kd_leaf_record.h"
#include "kdtree/kd_node.h"
#include "platform/process_heap.h"
#include "platform/processor_choice.h"
#include "render/pixel_loop.h"
#include "tools/demo_frame.h"

namespace vrel {
namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

enum class Builder { Sah, Search, Library };

const char* builderName(Builder builder) {
    switch (builder) {
        case Builder::Sah: return "vrel sah";
        case Builder::Search: return "vrel search";
        case Builder::Library: return "BVH library";
    }
    return "?";
}

struct Settings {
    std::vector<std::string> scenes{"cluster:2", "cluster:3", "cluster:4", "cluster:5", "cluster:6",
                                    "cluster:7", "cluster:8", "random:1000", "random:10000",
                                    "random:100000", "random:1000000", "bunny", "mesh:sphere:5",
                                    "mesh:sphere:7", "mesh:grid:100", "mesh:grid:300", "mesh:grid:708",
                                    "mesh:scatter:100:4"};
    std::string bunny = "scenes/models/bunny.obj";
    int reps = 3;
    int rounds = 3;
    int searchSeconds = 30;      // the search's build is given up after this long
    std::size_t searchSpheres = 1000;  // and not tried beyond this many spheres
    int width = 640;
    int height = 480;
    double time = 0.0;
};

// What a child reports through its pipe, followed by the frame's words.
struct Measurement {
    double buildMs = 0.0;
    double frameMs = 0.0;
    double treeBytes = 0.0;  // vrel: nodes, leaf lists and the walk's block; BVH: resident growth
    int leaves = 0;
    int elements = 0;
    float depth = 0.0f;
};

struct Outcome {
    bool finished = false;
    bool refused = false;  // the search gave up past its plan budget
    int status = 0;        // the child's, as wait4 gives it
    Measurement m;
    double peakMiB = 0.0;
    std::vector<std::uint32_t> image;
};

double residentBytes() {
    long pages = 0, resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(statm);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

// Median of `reps` timed frames, each after an untimed one.
template <class Render>
double timeFrames(int reps, Render render) {
    std::vector<double> ms;
    for (int rep = 0; rep < reps; ++rep) {
        render();
        const Clock::time_point start = Clock::now();
        render();
        ms.push_back(millisecondsSince(start));
    }
    return median(ms);
}

void writeAll(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = write(fd, bytes, size);
        if (n <= 0) std::_Exit(4);
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
}

bool readAll(int fd, void* data, std::size_t size) {
    auto* bytes = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = read(fd, bytes, size);
        if (n <= 0) return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

constexpr char kBunny[] = "bunny";

// What a row measures: a generated scene, or the bunny model with the demo's lights.
struct BenchScene {
    std::string name;
    SceneRecipe recipe;  // unless the bunny

    bool isBunny() const { return name == kBunny; }
    bool hasTriangles() const { return isBunny() || recipe.kind == SceneRecipe::Kind::Mesh; }
};

// The bunny: 9.7 units tall, scaled to 5.8 and stood on its middle at the origin, facing the
// camera, in the demo's generation-1 material ("child"), under the demo's lights.
SceneDescription describeBunny(const std::string& path) {
    SceneDescription description = describeGenerated(SceneRecipe{});
    description.hasGenerator = false;
    constexpr int kChild = 1;
    description.models.push_back({path, ModelTransform{0.6f, {0.0f, 3.14159265f, 0.0f}, {0.0f, -2.9f, 0.0f}}, kChild});
    return description;
}

// A child's exit code when the search gives up past the programs' plan budget.
constexpr int kRefused = 5;

// The child: makes the scene, builds, renders, reports. Never returns; ends with exit 2 when
// the bunny's model cannot be read.
[[noreturn]] void measure(const BenchScene& bench, Builder builder, const Settings& settings, int fd) {
    const SceneDescription description = bench.isBunny() ? describeBunny(settings.bunny) : describeGenerated(bench.recipe);
    SceneModels models;
    std::vector<std::string> warnings;
    std::string error;
    if (!readSceneModels(description, models, warnings, error)) {
        std::fprintf(stderr, "vrel-scaling-bench: %s\n", error.c_str());
        std::_Exit(2);
    }
    // As vrel-render does, before the scene is made; for the library's child too, whose build
    // then meets the same memory.
    platform::prepareHeap(kDemoStartupHeapBytes);
    useLargeBlocksInHugePages();
    SceneWorld world(description, std::move(models));
    world.moveLights(settings.time);
    const DemoView view(settings.width, settings.height);
    std::vector<std::uint32_t> image(static_cast<std::size_t>(settings.width) * settings.height);
    Measurement m;
    const double residentBefore = residentBytes();
    if (builder == Builder::Library) {
        const Clock::time_point start = Clock::now();
        EmbreeTracer tracer(world.scene);
        m.buildMs = millisecondsSince(start);
        m.elements = countList(world.scene.objects);  // the scene's shapes
        m.treeBytes = residentBytes() - residentBefore;
        // The library at its strongest here: primary rays in the widest packets it and the
        // processor run, the rest one ray at a time (as the peer table finds fastest).
        int lanes = 1;
        for (const int width : {8, 16}) {
            if (tracer.packetsAvailable(width)) lanes = width;
        }
        m.frameMs = timeFrames(settings.reps, [&] {
            tracer.frame(lanes, EmbreeTracer::Bounce::Single, view.camera, view.stepX, view.stepY, image.data(),
                         settings.width, settings.height);
        });
    } else {
        if (builder == Builder::Search) alarm(static_cast<unsigned>(settings.searchSeconds));
        const Clock::time_point start = Clock::now();
        const bool built = world.scene.finalize(
            builder == Builder::Search ? KdBuildMethod::Search : KdBuildMethod::SurfaceArea, kSearchPlanBudget);
        if (!built) std::_Exit(kRefused);
        m.buildMs = millisecondsSince(start);
        alarm(0);
        const Scene& scene = world.scene;
        m.leaves = scene.leafCount;
        m.elements = scene.elementCount;
        m.depth = scene.averageDepth;
        m.treeBytes = static_cast<double>(2 * scene.leafCount - 1) * sizeof(KdNode) +
                      static_cast<double>(scene.elementCount) * sizeof(ListNode) +
                      static_cast<double>(scene.tree.walkBytes());
        m.frameMs = timeFrames(settings.reps, [&] {
            traceFrame(scene, view.camera, view.stepX, view.stepY, image.data(), settings.width, settings.height);
        });
    }
    writeAll(fd, &m, sizeof m);
    writeAll(fd, image.data(), image.size() * sizeof(std::uint32_t));
    std::_Exit(0);
}

// Measures in a child process, kept to `processor` where that is not -1.
Outcome run(const BenchScene& recipe, Builder builder, const Settings& settings, int processor = -1) {
    Outcome outcome;
    int fds[2];
    if (pipe(fds) != 0) return outcome;
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        if (processor >= 0) platform::keepToProcessor(processor);
        measure(recipe, builder, settings, fds[1]);
    }
    close(fds[1]);
    if (child < 0) {
        close(fds[0]);
        return outcome;
    }
    outcome.image.resize(static_cast<std::size_t>(settings.width) * settings.height);
    const bool read = readAll(fds[0], &outcome.m, sizeof outcome.m) &&
                      readAll(fds[0], outcome.image.data(), outcome.image.size() * sizeof(std::uint32_t));
    close(fds[0]);
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    outcome.status = status;
    outcome.finished = read && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    outcome.refused = WIFEXITED(status) && WEXITSTATUS(status) == kRefused;
    outcome.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
    return outcome;
}

// The processors this process may run on; -1 alone (no keeping) where the system does not say.
std::vector<int> processorsForRounds() {
    std::vector<int> processors = platform::allowedProcessors();
    if (processors.empty()) processors.push_back(-1);
    return processors;
}

// One tracer's rounds as one outcome: the first round's, with the medians of the build and
// frame times and of the peak memory over the rounds; or the first round that did not finish.
Outcome medianOfRounds(const std::vector<Outcome>& rounds) {
    std::vector<double> build, frame, peak;
    for (const Outcome& round : rounds) {
        if (!round.finished) return round;
        build.push_back(round.m.buildMs);
        frame.push_back(round.m.frameMs);
        peak.push_back(round.peakMiB);
    }
    Outcome outcome = rounds.front();
    outcome.m.buildMs = median(build);
    outcome.m.frameMs = median(frame);
    outcome.peakMiB = median(peak);
    return outcome;
}

// The median over the rounds of the ratio of each round's frame times, where both finished.
double medianRatio(const std::vector<Outcome>& rounds, const std::vector<Outcome>& against) {
    std::vector<double> ratios;
    for (std::size_t i = 0; i < rounds.size() && i < against.size(); ++i) {
        if (rounds[i].finished && against[i].finished) ratios.push_back(rounds[i].m.frameMs / against[i].m.frameMs);
    }
    return ratios.empty() ? 0.0 : median(ratios);
}

// A table cell for a child that reported no measurement. A child that could not make its scene
// has said why on stderr already.
std::string whyUnfinished(const Outcome& outcome, const Settings& settings) {
    const int status = outcome.status;
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) {
        return "did not finish in " + std::to_string(settings.searchSeconds) + " s";
    }
    if (WIFSIGNALED(status)) return std::string("ended by signal ") + strsignal(WTERMSIG(status));
    if (WIFEXITED(status) && WEXITSTATUS(status) == 2) return "could not make the scene (see the line above)";
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0) return "failed with exit code " + std::to_string(WEXITSTATUS(status));
    return "reported no measurement";
}

std::vector<std::string> splitList(const std::string& text) {
    std::vector<std::string> items;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find(',', start), text.size());
        if (end > start) items.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return items;
}

int usage() {
    std::fprintf(stderr,
                 "usage: vrel-scaling-bench [--scenes NAME,...] [--reps N] [--rounds N] [--search-seconds S]\n"
                 "                          [--search-spheres N] [--width W] [--height H] [--time T]\n"
                 "                          [--bunny OBJ]\n");
    return 2;
}

int main(int argc, char** argv) {
    Settings settings;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) return usage();
        const char* value = argv[++i];
        if (arg == "--scenes") {
            settings.scenes = splitList(value);
        } else if (arg == "--reps") {
            settings.reps = std::max(1, std::atoi(value));
        } else if (arg == "--rounds") {
            settings.rounds = std::max(1, std::atoi(value));
        } else if (arg == "--search-seconds") {
            settings.searchSeconds = std::max(1, std::atoi(value));
        } else if (arg == "--search-spheres") {
            settings.searchSpheres = static_cast<std::size_t>(std::max(0, std::atoi(value)));
        } else if (arg == "--width") {
            settings.width = std::atoi(value);
        } else if (arg == "--height") {
            settings.height = std::atoi(value);
        } else if (arg == "--time") {
            settings.time = std::atof(value);
        } else if (arg == "--bunny") {
            settings.bunny = value;
        } else {
            return usage();
        }
    }
    if (!isRenderableSize(settings.width, settings.height)) return usage();
    std::vector<BenchScene> recipes;
    for (const std::string& name : settings.scenes) {
        BenchScene bench{name, {}};
        std::string error;
        if (!bench.isBunny() && !parseSceneName(name, bench.recipe, error)) {
            std::fprintf(stderr, "vrel-scaling-bench: %s\n", error.c_str());
            return 2;
        }
        if (!bench.isBunny()) bench.name = sceneName(bench.recipe);
        recipes.push_back(bench);
    }

    const std::vector<int> processors = processorsForRounds();
    std::printf("| scene | shapes | builder | build ms | build ns / (N log2 N) | peak MiB | tree bytes / shape "
                "| %dx%d frame ms | frame vs library | pixels differing from the library | vrel tree |\n",
                settings.width, settings.height);
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|\n");
    for (const BenchScene& recipe : recipes) {
        std::vector<Outcome> libraryRounds, sahRounds;
        for (int round = 0; round < settings.rounds; ++round) {
            // Both children of a round on one processor, the rounds on each in turn: the host
            // slows one processor or another for minutes at a time.
            const int processor = processors[static_cast<std::size_t>(round) % processors.size()];
            libraryRounds.push_back(run(recipe, Builder::Library, settings, processor));
            sahRounds.push_back(run(recipe, Builder::Sah, settings, processor));
        }
        const Outcome library = medianOfRounds(libraryRounds);
        // Spheres, or triangles (the bunny's as its child counted them: the library's row
        // carries the count in its tree statistics).
        const double n = recipe.isBunny() ? static_cast<double>(library.m.elements)
                                          : static_cast<double>(sphereCount(recipe.recipe) + triangleCount(recipe.recipe));
        const double nLogN = n * std::max(1.0, std::log2(n));
        for (const Builder builder : {Builder::Library, Builder::Sah, Builder::Search}) {
            // The search is the demo's build; it gives up on meshes of any size.
            if (builder == Builder::Search && (n > static_cast<double>(settings.searchSpheres) || recipe.hasTriangles())) {
                continue;
            }
            const Outcome outcome = builder == Builder::Library ? library
                                    : builder == Builder::Sah       ? medianOfRounds(sahRounds)
                                                                    : run(recipe, builder, settings);
            std::printf("| %s | %.0f | %s ", recipe.name.c_str(), n, builderName(builder));
            if (outcome.refused) {
                std::printf("| gave up past %zu plans | | | | | | | |\n", kSearchPlanBudget);
                std::fflush(stdout);
                continue;
            }
            if (!outcome.finished) {
                std::printf("| %s | | | | | | | |\n", whyUnfinished(outcome, settings).c_str());
                std::fflush(stdout);
                continue;
            }
            const Measurement& m = outcome.m;
            std::size_t differing = 0;
            if (library.finished) {
                for (std::size_t i = 0; i < outcome.image.size(); ++i) differing += outcome.image[i] != library.image[i];
            }
            const double ratio = !library.finished           ? 0.0
                                 : builder == Builder::Sah ? medianRatio(sahRounds, libraryRounds)
                                                           : m.frameMs / library.m.frameMs;
            std::printf("| %.1f | %.1f | %.0f | %.0f | %.1f | %.2f | %zu |", m.buildMs, m.buildMs * 1e6 / nLogN,
                        outcome.peakMiB, m.treeBytes / n, m.frameMs, ratio, differing);
            if (builder == Builder::Library) {
                std::printf(" |\n");
            } else {
                std::printf(" %dn/%de/%.2fd |\n", m.leaves, m.elements, static_cast<double>(m.depth));
            }
            std::fflush(stdout);
        }
    }
    std::printf("\none thread each; the library's and vrel's surface-area children ran in %d rounds, in turns,\n"
                "both children of a round on one processor and the rounds on each processor in turn; their\n"
                "figures are medians over the rounds, the frame ratio the median of the rounds' own ratios (the\n"
                "search ran once); frame ms are medians of %d timed frames, each after an untimed one; each\n"
                "child first backs the heap the programs back at start-up (%zu MiB), as vrel-render does; peak\n"
                "MiB is the resident peak of a process that did so, made the scene, built the tree and rendered;\n"
                "vrel's tree bytes are its nodes and leaf lists, which the build makes, and the block the walk\n"
                "reads (leaf records, the leaves' runs of shapes, walk nodes); the library's the growth of\n"
                "resident memory over its build (its device's own set-up included, which dominates small\n"
                "scenes)\n",
                settings.rounds, settings.reps, kDemoStartupHeapBytes >> 20);
    return 0;
}

}  // namespace
}  // namespace vrel

int main(int argc, char** argv) { return vrel::main(argc, argv); }
