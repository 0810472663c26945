// Fuzz target: the scene-file reader on arbitrary bytes, as a file's contents.
//
// For every input, parseScene returns (libFuzzer and the sanitizers catch a crash, a stack
// overflow, a leak or a hang), and then:
//   - a refusal is one non-empty line that begins with the file's name;
//   - an accepted scene keeps every promise the format makes to the code that builds from it:
//     every number finite and within +-1e6, radii above 0 as floats, colours, ambient colours
//     and reflectivity at least 0, damping and the attenuation base from 0 to 1, a view plane
//     above 0 in each component, a known aspect mode, unique material names, and every
//     material index (spheres, generator slots) inside the material list.
// Anything else traps with the input's reading described on standard error.
//
// Built two ways, as the kd-tree walk target: with clang's -fsanitize=fuzzer (scripts/fuzz.sh
// with FUZZ_TARGET=scene_file_fuzz), and with any compiler as a replayer of corpus directories
// (replay_main.cpp), which CTest runs over scenes/ and tests/fuzz/scene-corpus/.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "app/scene_file.h"

namespace {

using namespace vrel;

[[noreturn]] void broken(const char* promise, const std::string& detail) {
    std::fprintf(stderr, "scene_file_fuzz: %s: %s\n", promise, detail.c_str());
    std::abort();
}

void check(bool kept, const char* promise, const std::string& detail = "") {
    if (!kept) broken(promise, detail);
}

bool inRange(float v, float low, float high) { return std::isfinite(v) && v >= low && v <= high; }

constexpr float kMax = static_cast<float>(kMaxSceneNumber);

void checkAll(const float* v, int count, float low, const char* promise) {
    for (int i = 0; i < count; ++i) check(inRange(v[i], low, kMax), promise, std::to_string(v[i]));
}
void checkPoint(Vec3 v, const char* promise) { checkAll(&v.x, 3, -kMax, promise); }
void checkColour(Color c, const char* promise) { checkAll(&c.r, 3, 0.0f, promise); }

void checkMaterialIndex(int index, const SceneDescription& scene, const char* promise) {
    check(index >= 0 && static_cast<std::size_t>(index) < scene.materials.size(), promise,
          std::to_string(index));
}

void checkScene(const SceneDescription& scene) {
    std::set<std::string> names;
    for (const NamedMaterial& m : scene.materials) {
        check(names.insert(m.name).second, "material names are unique", m.name);
        checkColour(m.material.diffuse, "diffuse colours are 0 to 1e6");
        checkColour(m.material.ambient, "ambient colours are 0 to 1e6");
        checkAll(&m.material.reflectivity, 1, 0.0f, "reflectivity is 0 to 1e6");
    }
    for (const SphereEntry& s : scene.spheres) {
        checkPoint(s.def.center, "centres lie within 1e6");
        check(s.def.radius > 0.0f && s.def.radius <= kMax, "radii are above 0, at most 1e6",
              std::to_string(s.def.radius));
        checkMaterialIndex(s.material, scene, "spheres name a listed material");
    }
    for (const LightEntry& l : scene.lights) {
        checkColour(l.color, "light colours are 0 to 1e6");
        if (l.wanders) {
            checkPoint(l.path.frequency, "path numbers lie within 1e6");
            checkPoint(l.path.phase, "path numbers lie within 1e6");
            checkPoint(l.path.amplitude, "path numbers lie within 1e6");
        } else {
            checkPoint(l.position, "light positions lie within 1e6");
        }
    }
    const CameraSettings& c = scene.camera;
    checkPoint(c.position, "the camera lies within 1e6");
    checkPoint(c.angles, "camera angles lie within 1e6");
    checkPoint(c.thrust, "camera thrust lies within 1e6");
    checkPoint(c.turnRate, "camera turn rates lie within 1e6");
    for (int a = 0; a < 3; ++a) {
        check(c.viewPlane[a] > 0.0f && c.viewPlane[a] <= kMax, "the view plane is above 0",
              std::to_string(c.viewPlane[a]));
    }
    check(inRange(c.damping, 0.0f, 1.0f), "damping is 0 to 1", std::to_string(c.damping));
    check(inRange(scene.attenuationBase, 0.0f, 1.0f), "the attenuation base is 0 to 1",
          std::to_string(scene.attenuationBase));
    check(scene.aspectMode == Expand || scene.aspectMode == Stretch || scene.aspectMode == Crop,
          "the aspect mode is known", std::to_string(scene.aspectMode));
    if (scene.hasGenerator) {
        for (int index : scene.generator.materials) {
            checkMaterialIndex(index, scene, "generator slots name a listed material");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    SceneDescription scene;
    std::string error;
    if (parseScene(text, "fuzz.toml", scene, error)) {
        check(error.empty(), "an accepted scene has no message", error);
        checkScene(scene);
    } else {
        check(error.rfind("fuzz.toml", 0) == 0, "a refusal names the file", error);
        check(error.find('\n') == std::string::npos && error.find('\r') == std::string::npos,
              "a refusal is one line", error);
    }
    return 0;
}
