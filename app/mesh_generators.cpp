/*
 * Turns the name of a mesh scene into a recipe and the recipe into triangle meshes.
 * parseMeshSceneName checks the numbers and the total triangle count before anything is built; the
 * GeneratedMeshes constructor then fills one mesh, or three for a scatter, and addTo passes the
 * address of every triangle to a scene. Those addresses point into the vectors the meshes own, so
 * the GeneratedMeshes object must outlive the scene's use of them, and its meshes must not grow
 * after addTo.
 */
#include "app/mesh_generators.h"

#include "app/generated_scenes.h"
#include "core/fatal.h"
#include "geometry/mesh_shapes.h"

namespace vrel {

namespace {

// Each form keeps its closing colon, so what remains after the prefix is the arguments alone.
constexpr char kSphereForm[] = "sphere:";
constexpr char kGridForm[] = "grid:";
constexpr char kScatterForm[] = "scatter:";

constexpr float kSphereRadius = 3.0f;  // world units: most of the start camera's view
// The terrain: a square of this many units, its middle on the camera's eye line,
// tilted back so that the start camera looks down on it at about 35 degrees.
constexpr float kTerrainSize = 8.0f;
// 0.6 radians is about 34.4 degrees. The start camera looks level along +z, so the tilt alone sets
// the viewing angle.
constexpr float kTerrainTilt = 0.6f;        // radians about +x
constexpr float kTerrainAmplitude = 0.35f;  // world units
constexpr Vec3 kTerrainCentre{0.0f, 0.0f, 0.0f};
// The material slot of the demo's generation 1: half white, half mirror.
constexpr int kMeshMaterial = 1;

bool startsWith(const std::string& text, const char* prefix, std::string& rest) {
    const std::string p(prefix);
    // compare clamps the length to the text, so a text shorter than the prefix is simply unequal.
    // `rest` is written only on a match.
    if (text.compare(0, p.size(), p) != 0) return false;
    rest = text.substr(p.size());
    return true;
}

// Plain decimal digits, no sign, no leading zero (except "0" itself), from `min` to `max`.
bool parseNumber(const std::string& text, std::uint64_t min, std::uint64_t max, std::uint64_t& value) {
    // Nineteen digits reach at most 10^19 - 1, below 2^64 (about 1.8 * 10^19), so the loop needs
    // no overflow check and the range can wait until the end. `value` may hold a partial number
    // after a failure.
    if (text.empty() || text.size() > 19 || (text.size() > 1 && text[0] == '0')) return false;
    value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return min <= value && value <= max;
}

// Names are echoed in error messages; a control character must not break the single line.
std::string printable(const std::string& text) {
    std::string out(text);
    for (char& c : out) {
        // The cast keeps bytes of 0x80 and above from comparing as negative, so UTF-8 text passes
        // through unchanged.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    }
    return out;
}

// Reads what follows the scene prefix. Each branch checks all its numbers before it writes to
// `recipe`, and the limits checked make the narrowing casts exact.
bool parseForms(const std::string& rest, MeshRecipe& recipe) {
    std::string args;
    std::uint64_t a = 0, b = 0;
    if (startsWith(rest, kSphereForm, args)) {
        if (!parseNumber(args, 0, kMaxMeshSphereSubdivisions, a)) return false;
        recipe.kind = MeshRecipe::Kind::Sphere;
        recipe.subdivisions = static_cast<int>(a);
        return true;
    }
    if (startsWith(rest, kGridForm, args)) {
        if (!parseNumber(args, 1, kMaxMeshGridCells, a)) return false;
        recipe.kind = MeshRecipe::Kind::Grid;
        recipe.cells = static_cast<int>(a);
        return true;
    }
    if (startsWith(rest, kScatterForm, args)) {
        // Both numbers are required. The split is at the first colon, so a further one lands in
        // the second number and is refused as a non-digit.
        const std::size_t colon = args.find(':');
        if (colon == std::string::npos || !parseNumber(args.substr(0, colon), 1, kMaxMeshScatterCount, a) ||
            !parseNumber(args.substr(colon + 1), 0, kMaxMeshSphereSubdivisions, b)) {
            return false;
        }
        recipe.kind = MeshRecipe::Kind::Scatter;
        recipe.count = static_cast<std::uint32_t>(a);
        recipe.subdivisions = static_cast<int>(b);
        return true;
    }
    return false;
}

}  // namespace

bool parseMeshSceneName(const std::string& name, MeshRecipe& recipe, std::string& error) {
    std::string rest;
    // Parsing goes into a local, so the caller's recipe is untouched when the name is refused.
    MeshRecipe parsed;
    if (startsWith(name, kMeshScenePrefix, rest) && parseForms(rest, parsed)) {
        // The separate limits do not bound the product of a scatter's two numbers, so the total is
        // checked as well, with an error of its own.
        if (meshTriangleCount(parsed) <= kMaxGeneratedTriangles) {
            recipe = parsed;
            return true;
        }
        error = "'" + printable(name) + "' makes " + std::to_string(meshTriangleCount(parsed)) +
                " triangles, more than " + std::to_string(kMaxGeneratedTriangles);
        return false;
    }
    error = "'" + printable(name) + "' is not a mesh scene: give mesh:sphere:S (S from 0 to " +
            std::to_string(kMaxMeshSphereSubdivisions) + "), mesh:grid:N (N from 1 to " +
            std::to_string(kMaxMeshGridCells) + ") or mesh:scatter:K:S (K from 1 to " +
            std::to_string(kMaxMeshScatterCount) + ")";
    return false;
}

// Writes the form that parseForms reads: a grid recipe with 64 cells ends in "grid:64". The
// concatenation starts from a std::string because two character arrays cannot be added.
std::string meshSceneName(const MeshRecipe& recipe) {
    switch (recipe.kind) {
        case MeshRecipe::Kind::Sphere: return std::string(kMeshScenePrefix) + kSphereForm + std::to_string(recipe.subdivisions);
        case MeshRecipe::Kind::Grid: return std::string(kMeshScenePrefix) + kGridForm + std::to_string(recipe.cells);
        case MeshRecipe::Kind::Scatter: break;
    }
    return std::string(kMeshScenePrefix) + kScatterForm + std::to_string(recipe.count) + ':' +
           std::to_string(recipe.subdivisions);
}

// Works from the recipe alone, which lets parseMeshSceneName refuse a scene before any mesh is
// allocated.
std::size_t meshTriangleCount(const MeshRecipe& recipe) {
    switch (recipe.kind) {
        case MeshRecipe::Kind::Sphere: return icosphereTriangleCount(recipe.subdivisions);
        case MeshRecipe::Kind::Grid: return terrainTriangleCount(recipe.cells);
        case MeshRecipe::Kind::Scatter: break;
    }
    return recipe.count * icosphereTriangleCount(recipe.subdivisions);
}

GeneratedMeshes::GeneratedMeshes(const MeshRecipe& recipe, const Material* const materials[3]) {
    switch (recipe.kind) {
        case MeshRecipe::Kind::Sphere: {
            meshes.push_back(std::make_unique<Mesh>(materials[kMeshMaterial]));
            // Room for the exact counts is set aside first, so that filling the mesh need not
            // reallocate.
            meshes.back()->reserve(icosphereVertexCount(recipe.subdivisions), icosphereTriangleCount(recipe.subdivisions));
            addIcosphere(*meshes.back(), {0.0f, 0.0f, 0.0f}, kSphereRadius, recipe.subdivisions);
            break;
        }
        case MeshRecipe::Kind::Grid: {
            meshes.push_back(std::make_unique<Mesh>(materials[kMeshMaterial]));
            meshes.back()->reserve(terrainVertexCount(recipe.cells), terrainTriangleCount(recipe.cells));
            addTerrain(*meshes.back(), {recipe.cells, kTerrainSize, kTerrainCentre, kTerrainTilt, kTerrainAmplitude});
            break;
        }
        case MeshRecipe::Kind::Scatter: {
            // random:K's spheres, each as an icosphere in its material's mesh: one mesh per
            // material, the icospheres of each in creation order.
            for (int slot = 0; slot < 3; ++slot) meshes.push_back(std::make_unique<Mesh>(materials[slot]));
            // Rounded up, because generateSpheres deals the spheres out in turn, starting with
            // slot 2. A count of 10 gives 4 per slot: slot 2 receives 4 icospheres, slots 1 and 0
            // receive 3 each.
            const std::size_t perSlot = (recipe.count + 2) / 3;
            for (const auto& mesh : meshes) {
                mesh->reserve(perSlot * icosphereVertexCount(recipe.subdivisions),
                              perSlot * icosphereTriangleCount(recipe.subdivisions));
            }
            // The seed keeps its default, so the centres and radii are those of the random scene
            // with the same count and no seed given.
            SceneRecipe spheres;
            spheres.kind = SceneRecipe::Kind::Random;
            spheres.count = recipe.count;
            generateSpheres(spheres, [&](const SphereDef& def, int materialIndex) {
                addIcosphere(*meshes[static_cast<std::size_t>(materialIndex)], def.center, def.radius, recipe.subdivisions);
            });
            break;
        }
    }
}

// Only adds objects; finalizing the scene is left to the caller, once everything is in.
void GeneratedMeshes::addTo(Scene& scene) const {
    // Newest first, as the demo hands its spheres over: the scene's list then reads in
    // creation order.
    for (auto mesh = meshes.rbegin(); mesh != meshes.rend(); ++mesh) {
        const std::vector<Triangle>& triangles = (*mesh)->triangles();
        for (auto it = triangles.rbegin(); it != triangles.rend(); ++it) {
            // triangles() gives const access while addObject takes a non-const pointer, hence the
            // cast. The pointer refers to the element inside the mesh's vector, which is also what
            // creationIndex recognises.
            if (!scene.addObject(const_cast<Triangle*>(&*it))) dieOutOfMemory("building the scene");
        }
    }
}

std::size_t GeneratedMeshes::triangleCount() const {
    std::size_t count = 0;
    for (const auto& mesh : meshes) count += mesh->triangles().size();
    return count;
}

// Indices run through the meshes in order. In a scatter all triangles of slot 0 therefore come
// first, although the first sphere belongs to slot 2.
int GeneratedMeshes::creationIndex(const void* shape) const {
    // Compared as addresses, so that a pointer from elsewhere is answered -1 without arithmetic
    // on unrelated objects.
    const auto address = reinterpret_cast<std::uintptr_t>(shape);
    std::size_t before = 0;
    for (const auto& mesh : meshes) {
        const std::vector<Triangle>& triangles = mesh->triangles();
        const auto first = reinterpret_cast<std::uintptr_t>(triangles.data());
        const auto end = reinterpret_cast<std::uintptr_t>(triangles.data() + triangles.size());
        // The remainder test refuses an address in the middle of a triangle. An empty mesh, as in
        // a scatter of one sphere, has first equal to end and matches nothing.
        if (address >= first && address < end && (address - first) % sizeof(Triangle) == 0) {
            // If the first mesh holds 80 triangles, element 5 of the second gives 80 + 5 = 85.
            return static_cast<int>(before + (address - first) / sizeof(Triangle));
        }
        before += triangles.size();
    }
    return -1;
}

}  // namespace vrel
