#pragma once

// The demo's world: a cluster of 37 spheres grown from a root sphere at the origin, three
// materials (one per generation) and three coloured lights that wander on sine paths.

#include <cstddef>
#include <functional>

#include "core/node_pool.h"
#include "core/vec3.h"
#include "render/camera.h"
#include "render/light.h"
#include "render/material.h"
#include "render/scene.h"

namespace vrel {

struct SphereDef;

// Animation of one light: coordinate a of its position is
// sin((t + phase[a]) * frequency[a]) * amplitude[a].
struct LightPath {
    Vec3 frequency;  // radians per second
    Vec3 phase;      // seconds
    Vec3 amplitude;  // world units
};

inline constexpr int kDemoLightCount = 3;
// Fresh memory the demo's start-up touches, nearly all of it in the kd-tree build (about
// 12 MiB): what the programs ask the platform to back before building the scene.
inline constexpr std::size_t kDemoStartupHeapBytes = std::size_t{16} << 20;
inline constexpr int kDemoSphereCount = 37;

// The cluster rule: calls visit(def, depth) for one sphere and, recursively, for its
// descendants, in creation order (depth first, children -x, +x, -y, +y, -z, +z). `depth` is
// the number of generations still to grow below the sphere. `axis` (0..2, or -1 for the root)
// and `sign` (-1 or +1) say where the sphere lies from its parent, so no child grows back
// towards it. The recursion is `depth` levels deep.
using ClusterVisit = std::function<void(const SphereDef& def, int depth)>;
void growSphereCluster(int depth, Vec3 centre, float size, int axis, int sign,
                       const ClusterVisit& visit);

// Creates the spheres of growSphereCluster, pushing each at the front of `list`. `materials`
// is indexed by the generations still to grow below a sphere.
void addSphereCluster(ListNode*& list, Material* const materials[3], int depth, Vec3 centre,
                      float size, int axis, int sign);

// The material of cluster generation g (0 the root, 1 its children, 2 theirs).
Material demoMaterial(int generation);

// Light i (0, 1, 2: cyan, yellow, magenta) at its start position, which the first frame
// replaces.
Light demoLight(int index);

// The demo camera at rest before the first frame: 10 units in front of the cluster, looking
// along +z at its centre.
FlyCamera demoStartCamera();

// The three light paths from the demo's fixed table of integers.
void computeLightPaths(LightPath paths[kDemoLightCount]);

// A light's position t seconds into the animation.
Vec3 lightPosition(const LightPath& path, double t);

// The demo scene, built in the fixed order that makes every run identical.
class DemoScene {
public:
    DemoScene();
    DemoScene(const DemoScene&) = delete;
    DemoScene& operator=(const DemoScene&) = delete;
    ~DemoScene();

    // Moves the three lights to their positions t seconds into the animation.
    void moveLights(double t);

    // The spheres in creation order: index 0 is the root, then depth first as
    // addSphereCluster creates them.
    int creationIndex(const void* shape) const;

    Scene scene;
    Light lights[kDemoLightCount];
    Material* materials[3];  // indexed by depth: [2] root, [1] children, [0] grandchildren
    ListNode* spheres;       // newest first
    LightPath paths[kDemoLightCount];
};

}  // namespace vrel
