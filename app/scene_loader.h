#pragma once

// What the programs' scene argument names, made ready to build: a generator's name (cluster:D,
// random:N[:SEED]) or the path of a scene file. Both give a SceneDescription; SceneWorld
// builds it. Also the choices the programs make alike for every scene: which build makes its
// tree, and whether the machine has the memory for it.

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/scene_description.h"
#include "kdtree/kd_build_method.h"

namespace vrel {

// A scene argument that names no readable scene, or a scene that cannot be built as asked.
inline constexpr int kBadSceneExit = 2;

struct SceneChoice {
    SceneDescription description;
    std::string name;     // for messages and the statistics: the generator's full name, or the path
    bool isDemo = false;  // the demo's own cluster by its generator's name, cluster:2
};

// A generator's name when `argument` reads as one; otherwise the scene file at that path.
// False, with one line in `error`, for a file that cannot be read as a scene, and for an
// argument that is neither a generator's name nor the path of anything.
bool chooseScene(const std::string& argument, SceneChoice& choice, std::string& error);

// The demo's cluster is built by the search, which gives the demo's own tree; every other
// scene by the surface area heuristic, as the search's work grows steeply with the number of
// overlapping spheres.
KdBuildMethod defaultBuildMethod(const SceneChoice& choice);

// What making and building a scene of `spheres` spheres with `method` is expected to take at
// its peak, in bytes, the process's own start-up included: measured peaks are some 920 bytes a
// sphere for random:1000000 and 1,000 for random:100000 and cluster:7 with the surface area
// heuristic, so 1 KiB a sphere. The search's plans are not counted: they are bounded by its
// budget, and the search is only the default for the demo (20 MB all told).
std::uint64_t sceneBuildBytes(std::size_t spheres);

// Whether `bytes` more (and the stacks and allocator reservations of `threads` threads in all)
// fit in what the process can still have (platform/memory_headroom.h); false, with one line in
// `error` naming the scene, both figures and what to do, when they do not.
bool fitsInMemory(const std::string& name, std::uint64_t bytes, int threads, std::string& error);

}  // namespace vrel
