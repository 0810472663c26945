#pragma once

// A scene built from its description: the materials, the lights and their paths, the spheres,
// the triangle meshes and the Scene that refers to them, all owned here for as long as the
// scene is shown. The
// demo's own scene described this way (describeGenerated of cluster:2, or scenes/demo.toml)
// gives the demo's spheres in the demo's order, its materials, lights and attenuation, so the
// same tree and the same frames.

#include <cstddef>
#include <memory>
#include <vector>

#include "app/demo_scene.h"
#include "app/mesh_generators.h"
#include "app/scene_description.h"
#include "app/scene_model.h"
#include "geometry/sphere.h"
#include "render/camera.h"
#include "render/light.h"
#include "render/material.h"
#include "render/scene.h"

namespace vrel {

// The spheres a description makes: its generator's and its listed ones.
std::size_t sphereCount(const SceneDescription& description);
// The triangles its generator makes (a mesh scene's); its models' are known once they are read.
std::size_t generatedTriangleCount(const SceneDescription& description);

class SceneWorld {
public:
    // Makes everything the description holds and hands it to the scene: the lights in the
    // description's order; the shapes in creation order (the generator's spheres, the listed
    // spheres, the generator's triangles, then the models' triangles), handed over newest
    // first, as the demo hands its spheres over, so the scene's list reads in creation order.
    // Wandering lights stand where their paths start. The tree is not built until the caller
    // finalizes the scene, so that making the shapes and building the tree can be timed apart.
    // The description must be valid as the scene-file reader leaves it (the generator's name
    // parses, every material index is in range), and `readModels` must be its models as read
    // (one per entry, in its order; chooseScene reads them).
    explicit SceneWorld(const SceneDescription& description, SceneModels readModels = {});
    SceneWorld(const SceneWorld&) = delete;
    SceneWorld& operator=(const SceneWorld&) = delete;
    ~SceneWorld();

    // Moves the wandering lights to their positions t seconds into their paths; lights that
    // stand still stay.
    void moveLights(double t);

    // The shape's index in creation order (see the constructor), or -1 for a shape not of
    // this scene. Constant time for a sphere; a triangle's takes a step per mesh.
    int creationIndex(const void* shape) const;

    // The triangles of the generator's meshes and of the models.
    std::size_t triangleCount() const;

    // The camera at rest where the description starts it.
    FlyCamera startCamera() const;

    Scene scene;
    std::vector<Material> materials;  // the description's, in its order
    std::vector<Light> lights;        // the description's, in its order; never reallocated
    std::vector<LightEntry> lightEntries;  // whether and how each light wanders
    std::vector<Sphere> spheres;      // creation order; never reallocated once made
    std::unique_ptr<GeneratedMeshes> generatedMeshes;  // a mesh generator's triangles; else null
    SceneModels models;               // the description's OBJ models, in its order
    CameraSettings camera;
    int aspectMode;                   // an AspectMode
};

}  // namespace vrel
