#pragma once

// What the programs' scene argument names, made ready to build: a generator's name (cluster:D,
// random:N[:SEED], mesh:...) or the path of a scene file, whose OBJ models are read with it.
// Both give a SceneDescription; SceneWorld builds it. Also the choices the programs make alike
// for every scene: which build makes its tree, and whether the machine has the memory for it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/scene_description.h"
#include "app/scene_model.h"
#include "kdtree/kd_build_method.h"

namespace vrel {

// A scene argument that names no readable scene, or a scene that cannot be built as asked.
inline constexpr int kBadSceneExit = 2;

struct SceneChoice {
    SceneDescription description;
    std::string name;     // for messages and the statistics: the generator's full name, or the path
    bool isDemo = false;  // the demo's own cluster by its generator's name, cluster:2
    SceneModels models;   // the description's OBJ models, read: for SceneWorld
    std::vector<std::string> warnings;  // one line each (models that lost triangles without area)
};

// A generator's name when `argument` reads as one; otherwise the scene file at that path, and
// the OBJ models it places. False, with one line in `error`, for a file that cannot be read as
// a scene, a model that cannot be read (app/obj_model.h: the line names the model's file and
// line), and an argument that is neither a generator's name nor the path of anything.
bool chooseScene(const std::string& argument, SceneChoice& choice, std::string& error);

// Reads each of the description's OBJ models (app/obj_model.h) into a model of its own, in the
// description's order, appending to `models`; a model that lost triangles without area adds
// one line to `warnings`. False, with the first refusal's line in `error`.
bool readSceneModels(const SceneDescription& description, SceneModels& models, std::vector<std::string>& warnings,
                     std::string& error);

// The spheres and the triangles the chosen scene makes, its models' included.
std::size_t sphereCount(const SceneChoice& choice);
std::size_t triangleCount(const SceneChoice& choice);

// The demo's cluster is built by the search, which gives the demo's own tree; every other
// scene by the surface area heuristic, as the search's work grows steeply with the number of
// overlapping spheres.
KdBuildMethod defaultBuildMethod(const SceneChoice& choice);

// What making and building a scene of `spheres` spheres with `method` is expected to take at
// its peak, in bytes, the process's own start-up included. Measured peaks of the address space
// with the surface area heuristic, beyond the start-up, are 345-380 bytes a sphere (cluster:8,
// cluster:9, random:1000000) and 345-570 a triangle (mesh:grid:708, mesh:sphere:8, the deepest
// tree): a sphere is counted at 640 bytes and a triangle at 1,024, its mesh's share and the
// tree's, some 1.6 times the most measured. The search's plans are not counted: they are
// bounded by its budget, and the search is only the default for the demo (20 MB all told).
std::uint64_t sceneBuildBytes(std::size_t spheres, std::size_t triangles = 0);

// Whether `bytes` more (and the stacks and allocator reservations of `threads` threads in all)
// fit in what the process can still have (platform/memory_headroom.h); false, with one line in
// `error` naming the scene, both figures and what to do, when they do not.
bool fitsInMemory(const std::string& name, std::uint64_t bytes, int threads, std::string& error);

// Gives the kd-tree's large arrays (core/large_block.h) the platform's blocks, backed in huge
// pages where the system offers them: large scenes build and render faster, and nothing else
// changes. Once, at the program's start, before any tree is built.
void useLargeBlocksInHugePages();

}  // namespace vrel
