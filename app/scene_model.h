#pragma once

// An OBJ model of a scene, read from its file (app/scene_loader.h reads a scene's models with
// the scene) and then handed to the SceneWorld that shows it.

#include <memory>
#include <vector>

#include "geometry/mesh.h"
#include "render/material.h"

namespace vrel {

struct SceneModel {
    explicit SceneModel(const Material& sceneMaterial) : material(sceneMaterial), mesh(&material) {}
    SceneModel(const SceneModel&) = delete;
    SceneModel& operator=(const SceneModel&) = delete;

    // The scene's material for the model, copied: a model is read before the world that owns
    // the scene's materials exists, and its mesh needs an address that stays.
    const Material material;
    Mesh mesh;  // its triangles point at it: the model stays where it was made
};

// A scene's models in the order its description lists them.
using SceneModels = std::vector<std::unique_ptr<SceneModel>>;

}  // namespace vrel
