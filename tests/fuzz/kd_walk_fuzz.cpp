// Fuzz target: a kd-tree built over arbitrary spheres, walked by arbitrary rays.
//
// The input decodes into a sphere set and a list of rays (format below). For every input, and
// for the tree of each construction (the search, then the surface area heuristic):
//   - the build terminates: the search within its plan budget or refused, the surface-area build
//     always (libFuzzer's -timeout catches a hang; a build slower than a second is reported on
//     standard error, and the input saved when VREL_FUZZ_SLOW_DIR is set);
//   - every walk ends within the leaf count (a longer walk, or one that comes back to a leaf it
//     left, is a hang in the making and traps);
//   - Scene::findClosestHit, the walk ray casting does, gives exactly what the recorded walk of
//     walk_check.h gives;
//   - the nearest hit agrees with testing every sphere, or the difference is one of the named
//     by-design cases of walk_check.h; anything else traps with the ray in hexadecimal.
//
// Built two ways: with clang's -fsanitize=fuzzer (scripts/fuzz.sh), and with any compiler as a
// replayer of a corpus directory (replay_main.cpp), which CTest runs over tests/fuzz/corpus.
//
// Input format, little-endian, read front to back; a missing byte reads as 0:
//   byte  sphere count (0..255)
//   per sphere: byte encoding, then its fields
//     encoding % 4 == 0: four raw floats, radius then centre (any bit pattern)
//     encoding % 4 == 1: grid: int8 radius in halves (|r|), three int8 centre coordinates in halves
//     encoding % 4 == 2: scaled: int8 mantissa for radius and centre, int8 binary exponent, so
//                        2^e * small integers: tiny (2^-126) to huge (2^127) spheres
//     encoding % 4 == 3: a copy of an earlier sphere (byte index), moved by int8 halves on one
//                        axis (coincident when 0) and scaled by (1 + byte/64)
//   byte  ray count (0..255)
//   per ray: byte encoding, then its fields
//     encoding % 4 == 0: six raw floats, origin then direction
//     encoding % 4 == 1: from a grid origin (three int8 halves) towards a sphere's centre (byte
//                        index), offset by int8 sixteenths of its radius on each axis
//     encoding % 4 == 2: axis-parallel (byte: axis and sign) from a grid origin, with the other
//                        two coordinates taken from a sphere's centre or its bound (byte)
//     encoding % 4 == 3: from a sphere's surface point along a grid direction (three int8)
// Non-finite or non-positive radii, non-finite centres and non-finite rays are dropped before
// anything is made from them: the sphere does not validate its definition, and the renderer
// never casts a non-finite ray.

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/vec3.h"
#include "geometry/sphere.h"
#include "kdtree/kd_cursor.h"
#include "render/scene.h"
#include "walk_check.h"

namespace {

using namespace vrel;

class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::int8_t int8() { return static_cast<std::int8_t>(byte()); }
    float rawFloat() {
        std::uint32_t bits = 0;
        for (int k = 0; k < 4; ++k) bits |= static_cast<std::uint32_t>(byte()) << (8 * k);
        float value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    float halves() { return 0.5f * static_cast<float>(int8()); }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

bool finite(Vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

void decodeSpheres(Reader& in, std::vector<SphereDef>& defs) {
    const int count = in.byte();
    for (int i = 0; i < count; ++i) {
        SphereDef def{};
        switch (in.byte() % 4) {
            case 0:
                def.radius = in.rawFloat();
                def.center = {in.rawFloat(), in.rawFloat(), in.rawFloat()};
                break;
            case 1:
                def.radius = std::fabs(in.halves());
                def.center = {in.halves(), in.halves(), in.halves()};
                break;
            case 2: {
                const float r = static_cast<float>(in.int8());
                const Vec3 c{static_cast<float>(in.int8()), static_cast<float>(in.int8()),
                             static_cast<float>(in.int8())};
                const int e = in.int8();
                def.radius = std::ldexp(std::fabs(r), e);
                def.center = {std::ldexp(c.x, e), std::ldexp(c.y, e), std::ldexp(c.z, e)};
                break;
            }
            default: {
                const std::uint8_t index = in.byte();
                const std::uint8_t axisByte = in.byte();
                const float shift = in.halves();
                const float scale = 1.0f + static_cast<float>(in.byte()) / 64.0f;
                if (defs.empty()) continue;
                def = defs[index % defs.size()];
                def.center[axisByte % 3] += shift;
                def.radius *= scale;
                break;
            }
        }
        if (!(def.radius > 0.0f) || !std::isfinite(def.radius) || !finite(def.center)) continue;
        defs.push_back(def);
    }
}

void decodeRays(Reader& in, const std::vector<SphereDef>& defs, std::vector<Ray>& rays) {
    const int count = in.byte();
    for (int i = 0; i < count; ++i) {
        Ray ray{};
        const int encoding = in.byte() % 4;
        if (encoding == 0) {
            ray.origin = {in.rawFloat(), in.rawFloat(), in.rawFloat()};
            ray.direction = {in.rawFloat(), in.rawFloat(), in.rawFloat()};
        } else {
            const std::uint8_t index = in.byte();
            const Vec3 grid{in.halves(), in.halves(), in.halves()};
            const std::uint8_t mode = in.byte();
            if (defs.empty()) continue;
            const SphereDef& s = defs[index % defs.size()];
            if (encoding == 1) {
                const Vec3 offset{static_cast<float>(in.int8()), static_cast<float>(in.int8()),
                                  static_cast<float>(in.int8())};
                ray.origin = grid;
                ray.direction = s.center + offset * (s.radius / 16.0f) - grid;
                (void)mode;
            } else if (encoding == 2) {
                const int axis = mode % 3;
                ray.origin = grid;
                ray.direction = {0.0f, 0.0f, 0.0f};
                ray.direction[axis] = (mode & 4) != 0 ? -1.0f : 1.0f;
                for (int a = 0; a < 3; ++a) {
                    if (a == axis) continue;
                    const int pick = (mode >> (3 + 2 * (a % 2))) & 3;
                    ray.origin[a] = pick == 0 ? s.center[a]
                                    : pick == 1 ? s.center[a] + s.radius
                                    : pick == 2 ? s.center[a] - s.radius
                                                : grid[a];
                }
            } else {
                // A point on the surface along the grid direction, leaving along `grid`.
                const float length = std::sqrt(dot(grid, grid));
                const Vec3 n = length > 0.0f ? grid * (1.0f / length) : Vec3{0.0f, 1.0f, 0.0f};
                ray.origin = s.center + n * s.radius;
                ray.direction = (mode & 1) != 0 ? n : grid;
            }
        }
        if (!finite(ray.origin) || !finite(ray.direction)) continue;
        rays.push_back(ray);
    }
}

[[noreturn]] void fail(const char* what, const Ray& ray, const std::string& detail) {
    std::fprintf(stderr, "kd_walk_fuzz: %s\n  origin %s\n  direction %s\n%s\n", what,
                 walkcheck::hexVec(ray.origin).c_str(), walkcheck::hexVec(ray.direction).c_str(),
                 detail.c_str());
    std::abort();
}

void reportSlowBuild(double seconds, std::size_t spheres, const std::uint8_t* data, std::size_t size) {
    std::fprintf(stderr, "kd_walk_fuzz: slow build: %.2f s for %zu spheres\n", seconds, spheres);
    const char* dir = std::getenv("VREL_FUZZ_SLOW_DIR");
    if (dir == nullptr) return;
    char name[512];
    std::snprintf(name, sizeof name, "%s/slow-%zu-spheres-%.0fms", dir, spheres, seconds * 1000.0);
    if (std::FILE* out = std::fopen(name, "wb")) {
        std::fwrite(data, 1, size, out);
        std::fclose(out);
    }
}

// Every ray against the scene's tree: the recorded walk, ray casting's walk and brute force.
void checkWalks(const Scene& scene, const std::vector<std::unique_ptr<Sphere>>& spheres, const std::vector<Ray>& rays) {
    const std::vector<const KdNode*> leaves = test::leavesOf(scene.tree);
    for (const Ray& ray : rays) {
        // Recorded walk first: it stops itself after more steps than there are leaves, so a
        // walk that would not end is caught here instead of hanging in findClosestHit.
        const walkcheck::WalkResult w = walkcheck::walk(scene.tree, ray, leaves.size());
        if (w.runaway || w.revisited) {
            fail(w.runaway ? "the walk did not end" : "the walk came back to a leaf it had left",
                 ray, std::to_string(w.visited.size()) + " steps over " + std::to_string(leaves.size()) + " leaves");
        }

        KdCursor cursor(scene.tree.root);
        cursor.locate(ray.origin);
        if (!cursor.node->isLeaf() || !cursor.node->refs.contains(ray.origin)) {
            fail("locate ended outside the origin's leaf", ray, "");
        }
        float t;
        int steps = 0;
        const Shape* hit = Scene::findClosestHit(ray, t, cursor, &steps);
        if (hit != w.shape || (hit != nullptr && t != w.t)) {
            fail("findClosestHit differs from the recorded walk", ray, "");
        }

        const walkcheck::BruteResult b = walkcheck::bruteForce(spheres, ray);
        const walkcheck::Verdict verdict = walkcheck::classify(leaves, ray, w, b);
        if (verdict.outcome == walkcheck::Outcome::Unexplained) {
            std::string detail = "  " + verdict.why + "\n  brute force t=" + std::to_string(b.t) +
                                 ", walk " + (w.shape ? "hit t=" + std::to_string(w.t) : std::string("no hit"));
            if (b.shape != nullptr) {
                const auto* nearest = static_cast<const Sphere*>(b.shape);
                detail += "\n  nearest sphere r=" + walkcheck::hexVec({nearest->radius, 0, 0}) +
                          " c=" + walkcheck::hexVec(nearest->center);
            }
            fail("walk and brute force disagree outside the named cases", ray, detail);
        }
        if (const char* verbose = std::getenv("VREL_FUZZ_VERBOSE"); verbose != nullptr && verdict.outcome != walkcheck::Outcome::Agree) {
            std::fprintf(stderr, "kd_walk_fuzz: %s\n", walkcheck::outcomeName(verdict.outcome));
        }
    }
}

}  // namespace

// The search's budget here: far below the programs' (kSearchPlanBudget), so that an input
// whose search would run for minutes is refused in well under a second and fuzzing goes on.
// Every seed of the corpus builds within it.
constexpr std::size_t kFuzzSearchPlanBudget = std::size_t{1} << 18;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader in(data, size);
    std::vector<SphereDef> defs;
    decodeSpheres(in, defs);
    std::vector<Ray> rays;
    decodeRays(in, defs, rays);

    std::vector<std::unique_ptr<Sphere>> spheres;
    Scene scene(0.0f, false);
    for (const SphereDef& def : defs) {
        spheres.push_back(std::make_unique<Sphere>(def, nullptr));
        if (!scene.addObject(spheres.back().get())) std::abort();
    }

    // Both constructions, each checked on every ray. A search past its budget is an outcome,
    // not a hang: the surface-area tree still gets the rays.
    for (const KdBuildMethod method : {KdBuildMethod::Search, KdBuildMethod::SurfaceArea}) {
        const auto start = std::chrono::steady_clock::now();
        const bool built = scene.finalize(method, kFuzzSearchPlanBudget);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (seconds > 1.0) reportSlowBuild(seconds, spheres.size(), data, size);
        if (built) checkWalks(scene, spheres, rays);
    }
    return 0;
}
