/*
 * Turns a scene argument into a description with its OBJ models read, and judges whether a scene
 * of a given size fits in memory. chooseScene tries the argument as a generator's name first and
 * as a path second; only a path leads on through loadSceneFile and readSceneModels.
 * sceneBuildBytes turns sphere and triangle counts into a byte estimate, the kind of figure
 * fitsInMemory holds against the platform's headroom. Refusals come back as false with one line in
 * the error string.
 */
#include "app/scene_loader.h"

#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "app/generated_scenes.h"
#include "app/obj_model.h"
#include "app/regular_file.h"
#include "app/scene_file.h"
#include "app/scene_world.h"
#include "core/large_block.h"
#include "platform/memory_headroom.h"
#include "platform/process_heap.h"

namespace vrel {

namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
// The process before its scene: code, libraries, the start-up heap, a frame or two.
constexpr std::uint64_t kProcessBaseBytes = 32 * kMiB;
// See sceneBuildBytes for the measurements these leave room over.
constexpr std::uint64_t kBytesPerSphere = 640;
constexpr std::uint64_t kBytesPerTriangle = 1024;
// Address space a rendering thread takes beyond its share of the scene: its stack (8 MiB by
// default) and the C library's allocator arena it may reserve (64 MiB on 64-bit glibc).
constexpr std::uint64_t kThreadAddressSpace = 72 * kMiB;

// Looks at the path itself, not at a link's target, so a dangling link counts as something there
// and goes on to the reader. The error_code overload keeps a failed lookup from throwing.
bool anythingAt(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

// Whole mebibytes: what is needed rounded up, what there is rounded down, so that the two never
// read alike.
std::string mebibytesUp(std::uint64_t bytes) { return std::to_string(bytes / kMiB + (bytes % kMiB != 0)) + " MiB"; }
// A need of 100.5 MiB against 100.25 MiB at hand reads 101 and 100; rounding both down would print
// 100 twice.
std::string mebibytesDown(std::uint64_t bytes) { return std::to_string(bytes / kMiB) + " MiB"; }

}  // namespace

bool chooseScene(const std::string& argument, SceneChoice& choice, std::string& error) {
    SceneRecipe recipe;
    std::string notAGenerator;
    // A generator's name wins over a file of the same name. The parser's reason is dropped,
    // because an argument it refuses may still be a path.
    if (parseSceneName(argument, recipe, notAGenerator)) {
        choice.description = describeGenerated(recipe);
        choice.name = sceneName(recipe);
        choice.isDemo = recipe.isDemo();
        return true;
    }
    // This message is for arguments that name nothing at all. Anything that exists, a directory
    // included, goes on to loadSceneFile, which gives its own reason for refusing it.
    if (argument.empty() || !anythingAt(argument)) {
        error = "'" + printable(argument) + "' is neither a scene file nor a generator: give a " +
                "scene file, cluster:D (D from 0 to " + std::to_string(kMaxClusterDepth) +
                "), random:N[:SEED] (N from 1 to " + std::to_string(kMaxRandomSpheres) +
                "), mesh:sphere:S (S from 0 to " + std::to_string(kMaxMeshSphereSubdivisions) +
                "), mesh:grid:N (N from 1 to " + std::to_string(kMaxMeshGridCells) +
                ") or mesh:scatter:K:S";
        return false;
    }
    // Everything is read into locals and moved into the choice only after both readers succeed, so
    // a failure leaves the choice as it was.
    SceneDescription description;
    if (!loadSceneFile(argument, description, error, checkGeneratorName)) return false;
    SceneModels models;
    std::vector<std::string> warnings;
    if (!readSceneModels(description, models, warnings, error)) return false;
    choice.description = std::move(description);
    choice.name = argument;
    choice.isDemo = false;
    choice.models = std::move(models);
    choice.warnings = std::move(warnings);
    return true;
}

bool readSceneModels(const SceneDescription& description, SceneModels& models, std::vector<std::string>& warnings,
                     std::string& error) {
    for (const ModelEntry& entry : description.models) {
        // The material index must be in range, as it is used here unchecked.
        auto model = std::make_unique<SceneModel>(description.materials[static_cast<std::size_t>(entry.material)].material);
        ObjLoadReport report;
        // Models and warnings gathered before a failure stay in the caller's vectors; chooseScene
        // passes locals, so there they are discarded.
        if (!loadObjModel(entry.file, entry.transform, model->mesh, report, error)) return false;
        const std::string warning = degenerateWarning(entry.file, report);
        if (!warning.empty()) warnings.push_back(warning);
        // Only the pointer moves, so the mesh and the material its triangles point at keep their
        // addresses when the vector grows.
        models.push_back(std::move(model));
    }
    return true;
}

std::size_t sphereCount(const SceneChoice& choice) { return sphereCount(choice.description); }

std::size_t triangleCount(const SceneChoice& choice) {
    // The description yields only the generator's triangles; those of OBJ models are known once
    // their files have been read into the choice.
    std::size_t count = generatedTriangleCount(choice.description);
    for (const auto& model : choice.models) count += model->mesh.triangles().size();
    return count;
}

KdBuildMethod defaultBuildMethod(const SceneChoice& choice) {
    // The name decides, not the content: a scene file that describes the same cluster has isDemo
    // false and gets SurfaceArea.
    return choice.isDemo ? KdBuildMethod::Search : KdBuildMethod::SurfaceArea;
}

std::uint64_t sceneBuildBytes(std::size_t spheres, std::size_t triangles) {
    // Widened before multiplying, so that a 32-bit size_t cannot wrap. A million spheres give
    // 33,554,432 + 640,000,000 = 673,554,432 bytes, shown as 643 MiB when rounded up.
    return kProcessBaseBytes + static_cast<std::uint64_t>(spheres) * kBytesPerSphere +
           static_cast<std::uint64_t>(triangles) * kBytesPerTriangle;
}

bool fitsInMemory(const std::string& name, std::uint64_t bytes, int threads, std::string& error) {
    const platform::MemoryHeadroom headroom = platform::memoryHeadroom();
    // One thread adds nothing, and a count of zero or less is treated the same way. Eight threads
    // add 7 * 72 = 504 MiB of address space.
    const std::uint64_t extraThreads = threads > 1 ? static_cast<std::uint64_t>(threads - 1) : 0;
    const std::uint64_t addressSpace = bytes + extraThreads * kThreadAddressSpace;
    std::uint64_t have = 0;
    std::uint64_t need = 0;
    // The threads' share is left out here because it is reserved address space, not memory in use.
    // A need equal to the headroom still fits, and when both limits are exceeded the message gives
    // the memory figures.
    if (bytes > headroom.memory) {
        have = headroom.memory;
        need = bytes;
    } else if (addressSpace > headroom.addressSpace) {
        have = headroom.addressSpace;
        need = addressSpace;
    } else {
        return true;
    }
    error = printable(name) + " needs about " + mebibytesUp(need) + " of memory, more than the " +
            mebibytesDown(have) + " this process can still have; choose a smaller scene" +
            (threads > 1 ? " or fewer threads" : "");
    return false;
}

void useLargeBlocksInHugePages() {
    useLargeBlockSource({platform::allocateLargeBlock, platform::releaseLargeBlock});
}

}  // namespace vrel
