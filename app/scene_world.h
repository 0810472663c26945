#pragma once

// A scene built from its description: the materials, the lights and their paths, the spheres
// and the Scene that refers to them, all owned here for as long as the scene is shown. The
// demo's own scene described this way (describeGenerated of cluster:2, or scenes/demo.toml)
// gives the demo's spheres in the demo's order, its materials, lights and attenuation, so the
// same tree and the same frames.

#include <cstddef>
#include <vector>

#include "app/demo_scene.h"
#include "app/scene_description.h"
#include "geometry/sphere.h"
#include "render/camera.h"
#include "render/light.h"
#include "render/material.h"
#include "render/scene.h"

namespace vrel {

// The spheres a description makes: its generator's and its listed ones.
std::size_t sphereCount(const SceneDescription& description);

class SceneWorld {
public:
    // Makes everything the description holds and hands it to the scene: the lights in the
    // description's order; the generator's spheres, then the listed ones, newest first, as the
    // demo hands its spheres over, so the scene's list reads in creation order. Wandering
    // lights stand where their paths start. The tree is not built until the caller finalizes
    // the scene, so that making the spheres and building the tree can be timed apart. The
    // description must be valid as the scene-file reader leaves it (the generator's name
    // parses, every material index is in range).
    explicit SceneWorld(const SceneDescription& description);
    SceneWorld(const SceneWorld&) = delete;
    SceneWorld& operator=(const SceneWorld&) = delete;
    ~SceneWorld();

    // Moves the wandering lights to their positions t seconds into their paths; lights that
    // stand still stay.
    void moveLights(double t);

    // The sphere's index in creation order (the generator's first), or -1 for a shape not of
    // this scene. Constant time.
    int creationIndex(const void* shape) const;

    // The camera at rest where the description starts it.
    FlyCamera startCamera() const;

    Scene scene;
    std::vector<Material> materials;  // the description's, in its order
    std::vector<Light> lights;        // the description's, in its order; never reallocated
    std::vector<LightEntry> lightEntries;  // whether and how each light wanders
    std::vector<Sphere> spheres;      // creation order; never reallocated once made
    CameraSettings camera;
    int aspectMode;                   // an AspectMode
};

}  // namespace vrel
