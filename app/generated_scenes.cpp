#include "app/generated_scenes.h"

#include <algorithm>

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
    error = "'" + printable(name) + "' is not a scene: give cluster:D (D from 0 to " +
            std::to_string(kMaxClusterDepth) + ") or random:N[:SEED] (N from 1 to " +
            std::to_string(kMaxRandomSpheres) + ")";
    return false;
}

std::string sceneName(const SceneRecipe& recipe) {
    if (recipe.kind == SceneRecipe::Kind::Cluster) return kClusterPrefix + std::to_string(recipe.depth);
    return kRandomPrefix + std::to_string(recipe.count) + ':' + std::to_string(recipe.seed);
}

std::size_t sphereCount(const SceneRecipe& recipe) {
    if (recipe.kind == SceneRecipe::Kind::Random) return recipe.count;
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

SceneDescription describeGenerated(const SceneRecipe& recipe) {
    SceneDescription description;
    // Generation g is used by spheres with 2 - g generations still to grow below them, so
    // generator slot s takes the material of generation 2 - s.
    const char* const names[3] = {"root", "child", "grandchild"};
    for (int g = 0; g < 3; ++g) {
        description.materials.push_back({names[g], demoMaterial(g)});
        description.generator.materials[kDemoDepth - g] = g;
    }
    description.hasGenerator = true;
    description.generator.name = sceneName(recipe);

    LightPath paths[kDemoLightCount];
    computeLightPaths(paths);
    for (int i = 0; i < kDemoLightCount; ++i) {
        const Light start = demoLight(i);
        description.lights.push_back({start.color, true, start.position, paths[i]});
    }

    // The demo's start camera; the turn rate stays the scenes' own, per second.
    const FlyCamera demo = demoStartCamera();
    description.camera.position = demo.position;
    description.camera.viewPlane = demo.viewPlane;
    description.camera.angles = demo.angles;
    description.camera.damping = demo.damping;
    description.camera.thrust = demo.thrust;
    description.attenuationBase = 1.0f;  // the demo scene absorbs nothing: 1 - 0
    description.aspectMode = Expand;
    return description;
}

bool checkGeneratorName(const std::string& name, std::string& reason) {
    SceneRecipe ignored;
    return parseSceneName(name, ignored, reason);
}

}  // namespace vrel
