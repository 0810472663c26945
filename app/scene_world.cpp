#include "app/scene_world.h"

#include <cassert>
#include <cstdint>
#include <string>
#include <utility>

#include "app/generated_scenes.h"
#include "core/fatal.h"

namespace vrel {

namespace {

// The generator's recipe; the reader checked its name when it read the description.
bool generatorRecipe(const SceneDescription& description, SceneRecipe& recipe) {
    if (!description.hasGenerator) return false;
    std::string ignored;
    return parseSceneName(description.generator.name, recipe, ignored);
}

// Hands the triangles to the scene newest first, as the spheres are handed over.
void addNewestFirst(const Mesh& mesh, Scene& scene) {
    const std::vector<Triangle>& triangles = mesh.triangles();
    for (auto it = triangles.rbegin(); it != triangles.rend(); ++it) {
        if (!scene.addObject(const_cast<Triangle*>(&*it))) dieOutOfMemory("building the scene");
    }
}

// The triangle's index among the mesh's, or -1 when it is not one of them; compared as
// addresses, so that a pointer from elsewhere is answered without arithmetic on unrelated
// objects.
int indexIn(const Mesh& mesh, const void* shape) {
    const std::vector<Triangle>& triangles = mesh.triangles();
    const auto address = reinterpret_cast<std::uintptr_t>(shape);
    const auto first = reinterpret_cast<std::uintptr_t>(triangles.data());
    const auto end = reinterpret_cast<std::uintptr_t>(triangles.data() + triangles.size());
    if (address < first || address >= end || (address - first) % sizeof(Triangle) != 0) return -1;
    return static_cast<int>((address - first) / sizeof(Triangle));
}

}  // namespace

std::size_t sphereCount(const SceneDescription& description) {
    SceneRecipe recipe;
    const std::size_t generated = generatorRecipe(description, recipe) ? sphereCount(recipe) : 0;
    return generated + description.spheres.size();
}

std::size_t generatedTriangleCount(const SceneDescription& description) {
    SceneRecipe recipe;
    return generatorRecipe(description, recipe) ? triangleCount(recipe) : 0;
}

SceneWorld::SceneWorld(const SceneDescription& description, SceneModels readModels)
    : scene(0.0f, false),
      lightEntries(description.lights),
      models(std::move(readModels)),
      camera(description.camera),
      aspectMode(description.aspectMode) {
    assert(models.size() == description.models.size());
    scene.attenuationBase = description.attenuationBase;
    for (const NamedMaterial& named : description.materials) materials.push_back(named.material);

    lights.reserve(description.lights.size());
    for (const LightEntry& entry : description.lights) lights.emplace_back(entry.position, entry.color);
    for (Light& light : lights) {
        if (!scene.addLight(&light)) dieOutOfMemory("building the scene");
    }
    moveLights(0.0);

    spheres.reserve(sphereCount(description));
    SceneRecipe recipe;
    if (generatorRecipe(description, recipe)) {
        const GeneratorEntry& generator = description.generator;
        generateSpheres(recipe, [&](const SphereDef& def, int slot) {
            spheres.emplace_back(def, &materials[static_cast<std::size_t>(generator.materials[slot])]);
        });
    }
    for (const SphereEntry& entry : description.spheres) {
        spheres.emplace_back(entry.def, &materials[static_cast<std::size_t>(entry.material)]);
    }
    if (recipe.kind == SceneRecipe::Kind::Mesh) {
        const int* const slots = description.generator.materials;
        const Material* const slotMaterials[3] = {&materials[static_cast<std::size_t>(slots[0])],
                                                  &materials[static_cast<std::size_t>(slots[1])],
                                                  &materials[static_cast<std::size_t>(slots[2])]};
        generatedMeshes = std::make_unique<GeneratedMeshes>(recipe.mesh, slotMaterials);
    }
    // Newest first, as the demo hands them over: the scene's list then reads in creation order.
    for (auto model = models.rbegin(); model != models.rend(); ++model) {
        addNewestFirst((*model)->mesh, scene);
    }
    if (generatedMeshes != nullptr) {
        for (auto mesh = generatedMeshes->meshes.rbegin(); mesh != generatedMeshes->meshes.rend(); ++mesh) {
            addNewestFirst(**mesh, scene);
        }
    }
    for (auto it = spheres.rbegin(); it != spheres.rend(); ++it) {
        if (!scene.addObject(&*it)) dieOutOfMemory("building the scene");
    }
}

SceneWorld::~SceneWorld() { scene.tree.clear(); }

void SceneWorld::moveLights(double t) {
    for (std::size_t i = 0; i < lights.size(); ++i) {
        if (lightEntries[i].wanders) lights[i].position = lightPosition(lightEntries[i].path, t);
    }
}

int SceneWorld::creationIndex(const void* shape) const {
    // Compared as addresses, so that a pointer from elsewhere is answered -1 without arithmetic
    // on unrelated objects.
    const auto address = reinterpret_cast<std::uintptr_t>(shape);
    const auto first = reinterpret_cast<std::uintptr_t>(spheres.data());
    const auto end = reinterpret_cast<std::uintptr_t>(spheres.data() + spheres.size());
    if (address >= first && address < end && (address - first) % sizeof(Sphere) == 0) {
        return static_cast<int>((address - first) / sizeof(Sphere));
    }
    std::size_t before = spheres.size();
    if (generatedMeshes != nullptr) {
        const int triangle = generatedMeshes->creationIndex(shape);
        if (triangle >= 0) return static_cast<int>(before) + triangle;
        before += generatedMeshes->triangleCount();
    }
    for (const auto& model : models) {
        const int triangle = indexIn(model->mesh, shape);
        if (triangle >= 0) return static_cast<int>(before) + triangle;
        before += model->mesh.triangles().size();
    }
    return -1;
}

std::size_t SceneWorld::triangleCount() const {
    std::size_t count = generatedMeshes != nullptr ? generatedMeshes->triangleCount() : 0;
    for (const auto& model : models) count += model->mesh.triangles().size();
    return count;
}

FlyCamera SceneWorld::startCamera() const {
    return FlyCamera(camera.position, camera.viewPlane, camera.angles, camera.damping, camera.thrust,
                     camera.turnRate, {0.0f, 0.0f, 0.0f});
}

}  // namespace vrel
