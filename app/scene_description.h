#pragma once

// A scene as plain values: what a scene file says, before anything is built from it. Spheres
// name their material by index; lights either stand still or wander on the demo's kind of sine
// path. Every float holds the value the scene gives, narrowed once from double, so a scene
// that spells out the demo's numbers holds exactly the demo's floats.

#include <string>
#include <vector>

#include "app/demo_scene.h"
#include "core/vec3.h"
#include "geometry/sphere.h"
#include "render/material.h"
#include "render/view_plane_fit.h"

namespace vrel {

struct NamedMaterial {
    std::string name;  // unique within the scene
    Material material;
};

struct SphereEntry {
    SphereDef def;
    int material;  // index into SceneDescription::materials
};

struct LightEntry {
    Color color;
    bool wanders;    // true: the position follows `path`; false: it stays at `position`
    Vec3 position;   // world units; the fixed position, used when the light does not wander
    LightPath path;  // used when the light wanders
};

// The camera at rest before the first frame, as FlyCamera's constructor takes it.
struct CameraSettings {
    Vec3 position{0.0f, 0.0f, -10.0f};
    Vec3 viewPlane{0.05f, 0.05f, 0.066f};  // width, height, distance from the eye; world units
    Vec3 angles{0.0f, 0.0f, 0.0f};         // pitch, yaw, roll in radians
    float damping = 0.25f;                 // fraction of the velocity kept after one second
    Vec3 thrust{10.0f, 10.0f, 10.0f};      // units per second squared along right, up, forward
    // Radians per SECOND per unit of input: a scene turns by rate times the frame's time, so
    // it turns alike at any frame rate (the demo alone turns by a fixed amount per update).
    Vec3 turnRate{2.4f, 2.4f, 2.4f};
};

// Spheres a named generator makes (cluster:D, random:N[:SEED]), before the listed ones. The
// generator gives each sphere one of three material slots, numbered as the demo's material
// array: a cluster sphere takes min(generations still to grow below it, 2), so slot 0 holds the
// smallest spheres, 1 their parents and 2 every larger one; random spheres take 2, 1, 0, 2, 1,
// 0, ... in creation order. `materials` maps each slot to an index into
// SceneDescription::materials.
struct GeneratorEntry {
    std::string name;
    int materials[3];
};

struct SceneDescription {
    std::vector<NamedMaterial> materials;
    std::vector<SphereEntry> spheres;  // in the order the scene creates them
    std::vector<LightEntry> lights;
    CameraSettings camera;
    float attenuationBase = 1.0f;  // light travelling distance d is scaled by this to the power d
    int aspectMode = Expand;
    bool hasGenerator = false;
    GeneratorEntry generator{};
};

}  // namespace vrel
