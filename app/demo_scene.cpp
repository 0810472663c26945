/*
 * Builds the demo world and moves its lights. The constructor makes the materials first, since
 * each sphere is created with a pointer to one, then grows the cluster into a newest-first list,
 * hands the spheres to the scene, finalizes it and computes the light paths that moveLights reads.
 * DemoScene owns the spheres and materials and frees them itself; the lights are stored inside it.
 */
#include "app/demo_scene.h"

#include <cmath>
#include <new>

#include "core/fatal.h"
#include "core/palette.h"
#include "geometry/sphere.h"
#include "render/material.h"

namespace vrel {

namespace {

constexpr Vec3 kLightStart{-5.0f, 10.0f, 7.0f};  // replaced before the first frame

// Each light parameter comes from one integer of this table, in the order: light 1's
// frequencies x, y, z, its phases, its amplitudes, then light 2, then light 3.
constexpr int kLightPathTable[kDemoLightCount][3][3] = {
    {{35, 29739, 3374}, {11141, 31308, 7870}, {5253, 2445, 26706}},
    {{3992, 6001, 28056}, {11771, 16503, 31113}, {31351, 14895, 7860}},
    {{1166, 23923, 9560}, {16410, 6640, 18892}, {3855, 23032, 7572}},
};
constexpr float kUnitStep = 1.0f / 32767.0f;  // 3.05185094e-05

constexpr Color kLightColours[kDemoLightCount] = {Cyan, Yellow, Magenta};

Material* newMaterial(int generation) {
    auto* material = new (std::nothrow) Material(demoMaterial(generation));
    if (material == nullptr) dieOutOfMemory("building the demo scene");
    return material;
}

// For r from 0 to 32767 the result runs from 0.5 to 1.5; the table's 35 gives about 0.501.
float frequencyOf(int r) { return static_cast<float>(r) * kUnitStep + 0.5f; }
float phaseOf(int r) { return static_cast<float>(r) * kUnitStep * 100.0f; }
float amplitudeOf(int r) {
    const float root = static_cast<float>(r) * kUnitStep * 4.0f + 1.0f;
    return root * root;
}

}  // namespace

Material demoMaterial(int generation) {
    // v halves with each generation (1, 0.5, 0.25) while ambientScale rises (0, 0.25, 0.375).
    const float v = static_cast<float>(std::pow(0.5, generation));
    const float ambientScale = 0.5f * (1.0f - v);
    return Material{{White.r * v, White.g * v, White.b * v},
                    {Black.r * ambientScale, Black.g * ambientScale, Black.b * ambientScale},
                    generation == 0 ? 1.0f : generation == 1 ? 0.5f : 0.0f};
}

Light demoLight(int index) { return Light(kLightStart, kLightColours[index]); }

void addSphereCluster(ListNode*& list, Material* const materials[3], int depth, Vec3 centre,
                      float size, int axis, int sign) {
    growSphereCluster(depth, centre, size, axis, sign, [&](const SphereDef& def, int d) {
        // d runs from `depth` down to 0 and indexes three materials, so `depth` may be at most 2.
        // The non-throwing new returns null on failure, which then ends in the same call as a
        // failed pushFront.
        auto* sphere = new (std::nothrow) Sphere(def, materials[d]);
        if (sphere == nullptr || !pushFront(list, sphere)) dieOutOfMemory("building the demo scene");
    });
}

void growSphereCluster(int depth, Vec3 centre, float size, int axis, int sign,
                       const ClusterVisit& visit) {
    // Visiting before recursing puts a parent ahead of its descendants in creation order. `depth`
    // must not be negative, as only exactly 0 ends the recursion.
    visit(SphereDef{0.75f * size, centre}, depth);
    if (depth == 0) return;

    // From size 2 the root has radius 1.5 and its children radius 0.75 at distance 2, so they
    // overlap it; their own children have radius 0.375 at distance 1.
    const float childSize = 0.5f * size;
    // The root's axis of -1 matches no i, so it grows six children and every other sphere five:
    // depth 2 makes 1 + 6 + 30 = 37.
    for (int i = 0; i < 3; ++i) {
        // Along its own axis a sphere continues only away from its parent.
        if (!(i == axis && sign == +1)) {
            Vec3 c = centre;
            c[i] += -1.0f * size;
            growSphereCluster(depth - 1, c, childSize, i, -1, visit);
        }
        if (!(i == axis && sign == -1)) {
            Vec3 c = centre;
            c[i] += +1.0f * size;
            growSphereCluster(depth - 1, c, childSize, i, +1, visit);
        }
    }
}

FlyCamera demoStartCamera() {
    return FlyCamera({0.0f, 0.0f, -10.0f},    // position
                     {0.05f, 0.05f, 0.066f},  // view plane: width, height, distance
                     {0.0f, 0.0f, 0.0f},      // angles: pitch, yaw, roll
                     0.25f,                   // damping: velocity kept after one second
                     {10.0f, 10.0f, 10.0f},   // thrust
                     {0.08f, 0.08f, 0.08f},   // turn rate, radians per update
                     {0.0f, 0.0f, 0.0f});     // velocity
}

void computeLightPaths(LightPath paths[kDemoLightCount]) {
    for (int light = 0; light < kDemoLightCount; ++light) {
        const auto& r = kLightPathTable[light];
        for (int a = 0; a < 3; ++a) {
            paths[light].frequency[a] = frequencyOf(r[0][a]);
            paths[light].phase[a] = phaseOf(r[1][a]);
            paths[light].amplitude[a] = amplitudeOf(r[2][a]);
        }
    }
}

Vec3 lightPosition(const LightPath& path, double t) {
    Vec3 p;
    for (int a = 0; a < 3; ++a) {
        // The sum, product and sine are computed in double, and only the result is narrowed to
        // float, so a large t loses little precision.
        p[a] = static_cast<float>(std::sin((t + path.phase[a]) * path.frequency[a]) *
                                  path.amplitude[a]);
    }
    return p;
}

DemoScene::DemoScene()
    : scene(0.0f, false),
      lights{demoLight(0), demoLight(1), demoLight(2)},
      materials{},
      spheres(nullptr) {
    for (Light& light : lights) {
        // The scene gets addresses inside this object, and moveLights later writes to those same
        // elements.
        if (!scene.addLight(&light)) dieOutOfMemory("building the demo scene");
    }
    // Generation g is used by spheres with 2 - g generations still to grow below them.
    for (int g = 0; g < 3; ++g) materials[2 - g] = newMaterial(g);
    addSphereCluster(spheres, materials, 2, {0.0f, 0.0f, 0.0f}, 2.0f, -1, 0);
    // The list is newest first, so the scene receives the spheres in reverse creation order.
    for (ListNode* node = spheres; node != nullptr; node = node->next) {
        if (!scene.addObject(static_cast<Shape*>(node->value))) {
            dieOutOfMemory("building the demo scene");
        }
    }
    scene.finalize();
    computeLightPaths(paths);
}

DemoScene::~DemoScene() {
    // The tree is emptied while the spheres still exist.
    scene.tree.clear();
    for (ListNode* node = spheres; node != nullptr; node = node->next) {
        delete static_cast<Sphere*>(node->value);
    }
    // The list goes only after the loop above has walked its nodes, and the materials after the
    // spheres that were created with them.
    clearList(spheres);
    for (Material* material : materials) delete material;
}

void DemoScene::moveLights(double t) {
    for (int i = 0; i < kDemoLightCount; ++i) lights[i].position = lightPosition(paths[i], t);
}

int DemoScene::creationIndex(const void* shape) const {
    int fromNewest = 0;
    for (const ListNode* node = spheres; node != nullptr; node = node->next, ++fromNewest) {
        // With 37 spheres the head of the list gives 36 and the tail, the root, gives 37 - 1 - 36
        // = 0.
        if (node->value == shape) return countList(spheres) - 1 - fromNewest;
    }
    return -1;
}

}  // namespace vrel
