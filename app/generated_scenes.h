#pragma once

// Scenes made from a short name: the demo's cluster grown to any depth, and uniformly scattered
// spheres from a seed. Both keep the demo's materials, lights, start camera and attenuation,
// so only the spheres differ; a scene file may also name one to make its spheres.
//
//   cluster:D         D from 0 to 9: the demo's cluster rule grown D generations below the
//                     root (radius 1.5 at the origin). cluster:2 is the demo scene itself.
//   random:N[:SEED]   N from 1 to 10,000,000 spheres, SEED a 64-bit whole number (default 1).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/demo_scene.h"
#include "app/scene_description.h"
#include "geometry/sphere.h"

namespace vrel {

inline constexpr int kMaxClusterDepth = 9;
inline constexpr std::uint32_t kMaxRandomSpheres = 10000000;
inline constexpr std::uint64_t kDefaultRandomSeed = 1;

// What a scene name asks for.
struct SceneRecipe {
    enum class Kind { Cluster, Random };

    Kind kind = Kind::Cluster;
    int depth = 2;                         // cluster: generations grown below the root
    std::uint32_t count = 0;               // random: number of spheres
    std::uint64_t seed = kDefaultRandomSeed;  // random: the generator's seed

    // The demo scene: cluster:2.
    bool isDemo() const { return kind == Kind::Cluster && depth == 2; }
};

// Reads a scene name; false, with a one-line reason in `error`, for anything but the two forms
// above (numbers in plain decimal digits, without a sign or leading zeros).
bool parseSceneName(const std::string& name, SceneRecipe& recipe, std::string& error);

// The name that reads back as the recipe, with the seed of a random scene spelled out.
std::string sceneName(const SceneRecipe& recipe);

// How many spheres the recipe makes: 1 + 6 (5^D - 1) / 4 for a cluster.
std::size_t sphereCount(const SceneRecipe& recipe);

// The random scenes' generator: SplitMix64, whose whole state is one 64-bit integer, so the
// same seed gives the same numbers on every build.
class SplitMix64 {
public:
    explicit SplitMix64(std::uint64_t seed) : state(seed) {}

    std::uint64_t next() {
        state += 0x9e3779b97f4a7c15ull;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }

private:
    std::uint64_t state;
};

// A random scene's sphere radius for `count` spheres: 0.9 * cbrt(37 / count), the demo
// cluster's filled volume spread over the cube, as the float nearest to a double computed with
// the basic operations only (no library cube root, whose last bit may differ between C
// libraries).
float randomSphereRadius(std::uint32_t count);

// One centre coordinate from a generator output: the top 24 bits k give (k - 2^23) / 2^21,
// uniform over [-4, 4) in steps of 2^-21, exact in a float.
float randomCoordinate(std::uint64_t bits);

// Calls visit(def, materialIndex) for every sphere of the recipe in creation order;
// materialIndex indexes the demo's material array (2 the root's generation, 1 its children's,
// 0 the grandchildren's). A cluster sphere takes min(generations still to grow below it, 2);
// random sphere i takes generation i mod 3, so the three cycle in the order the demo makes them.
void generateSpheres(const SceneRecipe& recipe, const std::function<void(const SphereDef&, int)>& visit);

// A generated scene as a description (app/scene_world.h builds it): the demo's three materials
// (named "root", "child" and "grandchild", the order the demo makes them in), its three
// wandering lights, its start camera, attenuation and aspect mode, and the recipe as the
// generator, whose material slots map to the demo's materials as the demo's array does. Built,
// cluster:2 is the demo scene itself. The camera turns at the scenes' rate per second
// (CameraSettings), not the demo's step per frame.
SceneDescription describeGenerated(const SceneRecipe& recipe);

// The scene-file reader's check of a generator's name (a GeneratorNameCheck): the names
// parseSceneName reads.
bool checkGeneratorName(const std::string& name, std::string& reason);

}  // namespace vrel
