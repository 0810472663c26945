/*
 * Builds a description's materials, lights and spheres and links them into a Scene by address.
 * Each array is therefore complete before pointers into it are handed out. Afterwards moveLights
 * changes light positions in place, and creationIndex turns a sphere's address back into its place
 * in the array.
 */
#include "app/scene_world.h"

#include <cstdint>
#include <string>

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

}  // namespace

std::size_t sphereCount(const SceneDescription& description) {
    SceneRecipe recipe;
    const std::size_t generated = generatorRecipe(description, recipe) ? sphereCount(recipe) : 0;
    return generated + description.spheres.size();
}

SceneWorld::SceneWorld(const SceneDescription& description)
    : scene(0.0f, false),
      lightEntries(description.lights),
      camera(description.camera),
      aspectMode(description.aspectMode) {
    scene.attenuationBase = description.attenuationBase;
    // Filled before any sphere is made: push_back may reallocate, which would leave the spheres'
    // material pointers dangling.
    for (const NamedMaterial& named : description.materials) materials.push_back(named.material);

    lights.reserve(description.lights.size());
    for (const LightEntry& entry : description.lights) lights.emplace_back(entry.position, entry.color);
    for (Light& light : lights) {
        if (!scene.addLight(&light)) dieOutOfMemory("building the scene");
    }
    // Puts wandering lights at the start of their paths, replacing the listed position.
    moveLights(0.0);

    // Sized for generated and listed spheres together, so the array is allocated once.
    spheres.reserve(sphereCount(description));
    SceneRecipe recipe;
    if (generatorRecipe(description, recipe)) {
        const GeneratorEntry& generator = description.generator;
        generateSpheres(recipe, [&](const SphereDef& def, int slot) {
            // The generator names a slot, and the description maps that slot to an index into the
            // materials.
            spheres.emplace_back(def, &materials[static_cast<std::size_t>(generator.materials[slot])]);
        });
    }
    for (const SphereEntry& entry : description.spheres) {
        spheres.emplace_back(entry.def, &materials[static_cast<std::size_t>(entry.material)]);
    }
    // Newest first, as the demo hands them over: the scene's list then reads in creation order.
    for (auto it = spheres.rbegin(); it != spheres.rend(); ++it) {
        if (!scene.addObject(&*it)) dieOutOfMemory("building the scene");
    }
}

// Members are destroyed in reverse order of declaration, spheres before the scene, so the tree is
// emptied while its shapes still exist.
SceneWorld::~SceneWorld() { scene.tree.clear(); }

void SceneWorld::moveLights(double t) {
    for (std::size_t i = 0; i < lights.size(); ++i) {
        // Both arrays follow the description's order, so index i is the same light in each. The
        // position is computed from t alone, not from the previous one.
        if (lightEntries[i].wanders) lights[i].position = lightPosition(lightEntries[i].path, t);
    }
}

int SceneWorld::creationIndex(const void* shape) const {
    // Compared as addresses, so that a pointer from elsewhere is answered -1 without arithmetic
    // on unrelated objects.
    const auto address = reinterpret_cast<std::uintptr_t>(shape);
    const auto first = reinterpret_cast<std::uintptr_t>(spheres.data());
    const auto end = reinterpret_cast<std::uintptr_t>(spheres.data() + spheres.size());
    // The range test comes first, so the unsigned subtraction cannot wrap. An address inside a
    // sphere but not at its start gives -1, and so does any address when there are no spheres.
    if (address < first || address >= end || (address - first) % sizeof(Sphere) != 0) return -1;
    return static_cast<int>((address - first) / sizeof(Sphere));
}

FlyCamera SceneWorld::startCamera() const {
    return FlyCamera(camera.position, camera.viewPlane, camera.angles, camera.damping, camera.thrust,
                     camera.turnRate, {0.0f, 0.0f, 0.0f});
}

}  // namespace vrel
