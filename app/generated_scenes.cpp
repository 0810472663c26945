#include "app/generated_scenes.h"

#include <algorithm>

#include "core/fatal.h"

namespace vrel {

namespace {

constexpr char kClusterPrefix[] = "cluster:";
constexpr char kRandomPrefix[] = "random:";
constexpr int kDemoDepth = 2;  // the demo grows its cluster two generations below the root

// Names are echoed in error messages; a control character must not break the single line.
std::string printable(const std::string& text) {
    std::string out(text);
    for (char& c : out) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    }
    return out;
}

bool startsWith(const std::string& text, const char* prefix, std::string& rest) {
    const std::string p(prefix);
    if (text.compare(0, p.size(), p) != 0) return false;
    rest = text.substr(p.size());
    return true;
}

// Plain decimal digits, no sign, no leading zero (except "0" itself), at most `max`.
bool parseDecimal(const std::string& text, std::uint64_t max, std::uint64_t& value) {
    if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
    value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (max - digit) / 10) return false;
        value = value * 10 + digit;
    }
    return true;
}

bool parseCluster(const std::string& rest, SceneRecipe& recipe) {
    std::uint64_t depth;
    if (!parseDecimal(rest, kMaxClusterDepth, depth)) return false;
    recipe.kind = SceneRecipe::Kind::Cluster;
    recipe.depth = static_cast<int>(depth);
    return true;
}

bool parseRandom(const std::string& rest, SceneRecipe& recipe) {
    const std::size_t colon = rest.find(':');
    std::uint64_t count;
    if (!parseDecimal(rest.substr(0, colon), kMaxRandomSpheres, count) || count == 0) return false;
    std::uint64_t seed = kDefaultRandomSeed;
    if (colon != std::string::npos && !parseDecimal(rest.substr(colon + 1), UINT64_MAX, seed)) {
        return false;
    }
    recipe.kind = SceneRecipe::Kind::Random;
    recipe.count = static_cast<std::uint32_t>(count);
    recipe.seed = seed;
    return true;
}

}  // namespace

bool parseSceneName(const std::string& name, SceneRecipe& recipe, std::string& error) {
    std::string rest;
    SceneRecipe parsed;
    if ((startsWith(name, kClusterPrefix, rest) && parseCluster(rest, parsed)) ||
        (startsWith(name, kRandomPrefix, rest) && parseRandom(rest, parsed))) {
        recipe = parsed;
        return true;
    }
    if (startsWith(name, kMeshScenePrefix, rest)) {
        if (!parseMeshSceneName(name, parsed.mesh, error)) return false;
        parsed.kind = SceneRecipe::Kind::Mesh;
        recipe = parsed;
        return true;
    }
    error = "'" + printable(name) + "' is not a scene: give cluster:D (D from 0 to " +
            std::to_string(kMaxClusterDepth) + ") or random:N[:SEED] (N from 1 to " +
            std::to_string(kMaxRandomSpheres) + "), or a mesh: scene";
    return false;
}

std::string sceneName(const SceneRecipe& recipe) {
    if (recipe.kind == SceneRecipe::Kind::Cluster) return kClusterPrefix + std::to_string(recipe.depth);
    if (recipe.kind == SceneRecipe::Kind::Mesh) return meshSceneName(recipe.mesh);
    return kRandomPrefix + std::to_string(recipe.count) + ':' + std::to_string(recipe.seed);
}

std::size_t sphereCount(const SceneRecipe& recipe) {
    if (recipe.kind == SceneRecipe::Kind::Random) return recipe.count;
    if (recipe.kind == SceneRecipe::Kind::Mesh) return 0;
    // The root grows six children; every later sphere grows five, never back to its parent.
    std::size_t generation = 6;
    std::size_t total = 1;
    for (int g = 1; g <= recipe.depth; ++g, generation *= 5) total += generation;
    return total;
}

float randomSphereRadius(std::uint32_t count) {
    const double x = 37.0 / static_cast<double>(count);
    // Newton's steps for y^3 = x from above the root (max(1, x) is), where they fall
    // monotonically; a fixed number of them, far more than convergence needs from any x of
    // the accepted counts, so the result depends on nothing but IEEE double arithmetic.
    double y = std::max(1.0, x);
    for (int step = 0; step < 100; ++step) y = (2.0 * y + x / (y * y)) / 3.0;
    return static_cast<float>(0.9 * y);
}

float randomCoordinate(std::uint64_t bits) {
    const auto k = static_cast<std::int32_t>(bits >> 40);  // the top 24 bits
    return static_cast<float>(k - (std::int32_t{1} << 23)) * 0x1p-21f;
}

void generateSpheres(const SceneRecipe& recipe, const std::function<void(const SphereDef&, int)>& visit) {
    if (recipe.kind == SceneRecipe::Kind::Mesh) return;
    if (recipe.kind == SceneRecipe::Kind::Cluster) {
        // The demo's root sphere: radius 0.75 * 2 at the origin.
        growSphereCluster(recipe.depth, {0.0f, 0.0f, 0.0f}, 2.0f, -1, 0,
                          [&visit](const SphereDef& def, int depth) { visit(def, std::min(depth, kDemoDepth)); });
        return;
    }
    SplitMix64 random(recipe.seed);
    const float radius = randomSphereRadius(recipe.count);
    for (std::uint32_t i = 0; i < recipe.count; ++i) {
        // Coordinates drawn x, then y, then z.
        const float x = randomCoordinate(random.next());
        const float y = randomCoordinate(random.next());
        const float z = randomCoordinate(random.next());
        visit(SphereDef{radius, {x, y, z}}, kDemoDepth - static_cast<int>(i % 3));
    }
}

GeneratedScene::GeneratedScene(const SceneRecipe& recipe)
    : scene(0.0f, false), lights{demoLight(0), demoLight(1), demoLight(2)} {
    for (Light& light : lights) {
        if (!scene.addLight(&light)) dieOutOfMemory("building the scene");
    }
    // Generation g is used by spheres with 2 - g generations still to grow below them.
    for (int g = 0; g < 3; ++g) materials[kDemoDepth - g] = demoMaterial(g);
    spheres.reserve(sphereCount(recipe));
    generateSpheres(recipe, [this](const SphereDef& def, int materialIndex) {
        spheres.emplace_back(def, &materials[materialIndex]);
    });
    // Newest first, as the demo hands them over: the scene's list then reads in creation order.
    if (recipe.kind == SceneRecipe::Kind::Mesh) {
        const Material* const slots[3] = {&materials[0], &materials[1], &materials[2]};
        meshes = std::make_unique<GeneratedMeshes>(recipe.mesh, slots);
        meshes->addTo(scene);
    }
    for (auto it = spheres.rbegin(); it != spheres.rend(); ++it) {
        if (!scene.addObject(&*it)) dieOutOfMemory("building the scene");
    }
    computeLightPaths(paths);
}

GeneratedScene::~GeneratedScene() { scene.tree.clear(); }

void GeneratedScene::moveLights(double t) {
    for (int i = 0; i < kDemoLightCount; ++i) lights[i].position = lightPosition(paths[i], t);
}

int GeneratedScene::creationIndex(const void* shape) const {
    // Compared as addresses, so that a pointer from elsewhere is answered -1 without arithmetic
    // on unrelated objects.
    const auto address = reinterpret_cast<std::uintptr_t>(shape);
    const auto first = reinterpret_cast<std::uintptr_t>(spheres.data());
    const auto end = reinterpret_cast<std::uintptr_t>(spheres.data() + spheres.size());
    if (address < first || address >= end || (address - first) % sizeof(Sphere) != 0) {
        if (meshes == nullptr) return -1;
        const int triangle = meshes->creationIndex(shape);
        return triangle < 0 ? -1 : static_cast<int>(spheres.size()) + triangle;
    }
    return static_cast<int>((address - first) / sizeof(Sphere));
}

}  // namespace vrel
