// Fuzz target: a kd-tree built over arbitrary spheres and triangles, walked by arbitrary rays.
//
// The input decodes into a sphere set, a list of rays, a triangle mesh and a list of rays aimed
// at its triangles (format below). For every input, and
// for the tree of each construction (the search, then the surface area heuristic):
//   - the build terminates: the search within its plan budget or refused, the surface-area build
//     always (libFuzzer's -timeout catches a hang; a build slower than a second is reported on
//     standard error, and the input saved when VREL_FUZZ_SLOW_DIR is set);
//   - every walk ends within the leaf count (a longer walk, or one that comes back to a leaf it
//     left, is a hang in the making and traps);
//   - Scene::findClosestHit, the walk ray casting does, gives exactly what the recorded walk of
//     walk_check.h gives;
//   - the nearest hit agrees with testing every shape, or the difference is one of the named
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
// Then, added later, so that older inputs (which end here) read as having no triangles:
//   byte  triangle count (0..255), all in one mesh
//   per triangle: byte encoding, then its fields
//     encoding % 4 == 0: nine raw floats, three corners
//     encoding % 4 == 1: grid: nine int8 coordinates in halves
//     encoding % 4 == 2: on a sphere (byte index): three int8 directions, each corner the centre
//                        plus the direction scaled to the radius
//     encoding % 4 == 3: a neighbour of an earlier triangle (byte index) across one of its
//                        edges (byte), sharing that edge's two vertices, its third corner the
//                        edge's middle moved by three int8 halves (flat with it when 0)
//   byte  count of rays at triangles (0..255)
//   per ray: byte triangle index, three int8 halves for the origin, byte mode: the target is a
//            corner (mode % 4 == 0), an edge's middle (1), the centroid (2) or a point by two
//            more weight bytes (3); bit 4 of the mode makes the ray axis-parallel through the
//            target from the origin's side (its axis the mode's bits 5 and 6)
// Non-finite or non-positive radii, non-finite centres and non-finite rays are dropped before
// anything is made from them: the sphere does not validate its definition, and the renderer
// never casts a non-finite ray. The mesh drops triangles without area itself.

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
#include "geometry/mesh.h"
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

void decodeTriangles(Reader& in, const std::vector<SphereDef>& defs, Mesh& mesh) {
    const int count = in.byte();
    for (int i = 0; i < count; ++i) {
        std::uint32_t corner[3];
        const int encoding = in.byte() % 4;
        if (encoding == 3) {
            const std::uint8_t index = in.byte();
            const int edge = in.byte() % 3;
            const Vec3 lift{in.halves(), in.halves(), in.halves()};
            if (mesh.triangles().empty()) continue;
            const Triangle& earlier = mesh.triangles()[index % mesh.triangles().size()];
            // The shared edge the other way round, as a consistently wound neighbour has it.
            corner[0] = earlier.corners[(edge + 1) % 3];
            corner[1] = earlier.corners[edge];
            const Vec3 middle = (mesh.positions()[corner[0]] + mesh.positions()[corner[1]]) * 0.5f;
            corner[2] = mesh.addVertex(middle + lift);
        } else {
            Vec3 p[3];
            if (encoding == 0) {
                for (Vec3& v : p) v = {in.rawFloat(), in.rawFloat(), in.rawFloat()};
            } else if (encoding == 1) {
                for (Vec3& v : p) v = {in.halves(), in.halves(), in.halves()};
            } else {
                const std::uint8_t index = in.byte();
                for (Vec3& v : p) v = {static_cast<float>(in.int8()), static_cast<float>(in.int8()), static_cast<float>(in.int8())};
                if (defs.empty()) continue;
                const SphereDef& sphere = defs[index % defs.size()];
                for (Vec3& v : p) {
                    const float length = std::sqrt(dot(v, v));
                    v = length > 0.0f ? sphere.center + v * (sphere.radius / length) : sphere.center;
                }
            }
            for (int k = 0; k < 3; ++k) corner[k] = mesh.addVertex(p[k]);
        }
        mesh.addTriangle(corner[0], corner[1], corner[2]);
    }
}

void decodeTriangleRays(Reader& in, const Mesh& mesh, std::vector<Ray>& rays) {
    const int count = in.byte();
    for (int i = 0; i < count; ++i) {
        const std::uint8_t index = in.byte();
        const Vec3 origin{in.halves(), in.halves(), in.halves()};
        const std::uint8_t mode = in.byte();
        const std::uint8_t w1 = in.byte(), w2 = in.byte();
        if (mesh.triangles().empty()) continue;
        const Triangle& t = mesh.triangles()[index % mesh.triangles().size()];
        Vec3 target;
        switch (mode % 4) {
            case 0: target = t.corner(w1 % 3); break;
            case 1: target = (t.corner(w1 % 3) + t.corner((w1 + 1) % 3)) * 0.5f; break;
            case 2: target = (t.corner(0) + t.corner(1) + t.corner(2)) * (1.0f / 3.0f); break;
            default: {
                const float a = static_cast<float>(w1) / 255.0f, b = static_cast<float>(w2) / 255.0f * (1.0f - a);
                target = t.corner(0) * (1.0f - a - b) + t.corner(1) * a + t.corner(2) * b;
                break;
            }
        }
        Ray ray{origin, target - origin};
        if ((mode & 16) != 0) {
            const int axis = (mode >> 5) % 3;
            ray.direction = {0.0f, 0.0f, 0.0f};
            ray.direction[axis] = origin[axis] <= target[axis] ? 1.0f : -1.0f;
            ray.origin = target;
            ray.origin[axis] = origin[axis];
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

void reportSlowBuild(double seconds, std::size_t shapes, const std::uint8_t* data, std::size_t size) {
    std::fprintf(stderr, "kd_walk_fuzz: slow build: %.2f s for %zu shapes\n", seconds, shapes);
    const char* dir = std::getenv("VREL_FUZZ_SLOW_DIR");
    if (dir == nullptr) return;
    char name[512];
    std::snprintf(name, sizeof name, "%s/slow-%zu-shapes-%.0fms", dir, shapes, seconds * 1000.0);
    if (std::FILE* out = std::fopen(name, "wb")) {
        std::fwrite(data, 1, size, out);
        std::fclose(out);
    }
}

// Every ray against the scene's tree: the recorded walk, ray casting's walk and brute force.
void checkWalks(const Scene& scene, const std::vector<const Shape*>& shapes, const std::vector<Ray>& rays) {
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
        if (!cursor.node()->isLeaf() || !cursor.node()->refs.contains(ray.origin)) {
            fail("locate ended outside the origin's leaf", ray, "");
        }
        float t;
        int steps = 0;
        const Shape* hit = Scene::findClosestHit(ray, t, cursor, &steps);
        if (hit != w.shape || (hit != nullptr && t != w.t)) {
            fail("findClosestHit differs from the recorded walk", ray, "");
        }

        const walkcheck::BruteResult b = walkcheck::bruteForce(shapes, ray);
        const walkcheck::Verdict verdict = walkcheck::classify(leaves, ray, w, b);
        if (verdict.outcome == walkcheck::Outcome::Unexplained) {
            std::string detail = "  " + verdict.why + "\n  brute force t=" + std::to_string(b.t) +
                                 ", walk " + (w.shape ? "hit t=" + std::to_string(w.t) : std::string("no hit"));
            if (b.shape != nullptr && b.shape->kind == Shape::Kind::Sphere) {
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
// With triangles a plan costs far more (each asks triangles to clip themselves to cells in
// double): a sixteenth of the budget keeps such inputs within seconds under the sanitizers.
constexpr std::size_t kFuzzSearchPlanBudgetWithTriangles = kFuzzSearchPlanBudget / 16;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader in(data, size);
    std::vector<SphereDef> defs;
    decodeSpheres(in, defs);
    std::vector<Ray> rays;
    decodeRays(in, defs, rays);
    Mesh mesh(nullptr);
    decodeTriangles(in, defs, mesh);
    decodeTriangleRays(in, mesh, rays);

    std::vector<std::unique_ptr<Sphere>> spheres;
    std::vector<const Shape*> shapes;
    Scene scene(0.0f, false);
    for (const SphereDef& def : defs) {
        spheres.push_back(std::make_unique<Sphere>(def, nullptr));
        shapes.push_back(spheres.back().get());
        if (!scene.addObject(spheres.back().get())) std::abort();
    }
    // The mesh is complete: its triangles stay where they are from here on.
    for (const Triangle& triangle : mesh.triangles()) {
        shapes.push_back(&triangle);
        if (!scene.addObject(const_cast<Triangle*>(&triangle))) std::abort();
    }

    // Both constructions, each checked on every ray. A search past its budget is an outcome,
    // not a hang: the surface-area tree still gets the rays.
    for (const KdBuildMethod method : {KdBuildMethod::Search, KdBuildMethod::SurfaceArea}) {
        const auto start = std::chrono::steady_clock::now();
        const bool built = scene.finalize(
            method, mesh.triangles().empty() ? kFuzzSearchPlanBudget : kFuzzSearchPlanBudgetWithTriangles);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (seconds > 1.0) reportSlowBuild(seconds, shapes.size(), data, size);
        if (built) checkWalks(scene, shapes, rays);
    }
    return 0;
}
