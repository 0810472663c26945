#pragma once

// Generated scenes made of triangle meshes, for tests and benchmarks, so that no large model
// needs to live in the repository. Each keeps the demo's lights, start camera and attenuation,
// and fills most of the start camera's view:
//
//   mesh:sphere:S       an icosphere of S subdivisions (20 * 4^S triangles), radius 3 at the
//                       origin, in the demo's generation-1 material (half white, half mirror).
//   mesh:grid:N         a wavy N x N terrain (2 N^2 triangles), 8 units square, tilted back so
//                       that the start camera sees it from above at an angle; the same material.
//   mesh:scatter:K:S    K icospheres of S subdivisions where random:K puts its spheres (the
//                       same centres, radii and materials), so rays pass through several
//                       surfaces.
//
// Every scene stays within kMaxGeneratedTriangles, which bounds the memory a name can ask for.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "geometry/mesh.h"
#include "render/material.h"
#include "render/scene.h"

namespace vrel {

inline constexpr char kMeshScenePrefix[] = "mesh:";
// About 2 million triangles: mesh:grid:1024, mesh:sphere:8, and some 300 MB of scene and tree.
inline constexpr std::size_t kMaxGeneratedTriangles = std::size_t{1} << 21;
inline constexpr int kMaxMeshSphereSubdivisions = 8;
inline constexpr int kMaxMeshGridCells = 1024;
inline constexpr std::uint32_t kMaxMeshScatterCount = 100000;

// What a mesh scene's name asks for.
struct MeshRecipe {
    enum class Kind { Sphere, Grid, Scatter };

    Kind kind = Kind::Sphere;
    int subdivisions = 0;     // sphere, scatter: subdivisions of each icosphere
    int cells = 0;            // grid: quads along each side
    std::uint32_t count = 0;  // scatter: icospheres
};

// Reads a name that starts with kMeshScenePrefix; false, with a one-line reason in `error`,
// for anything but the three forms above within their limits.
bool parseMeshSceneName(const std::string& name, MeshRecipe& recipe, std::string& error);

// The name that reads back as the recipe.
std::string meshSceneName(const MeshRecipe& recipe);

std::size_t meshTriangleCount(const MeshRecipe& recipe);

// The meshes of a recipe, made in the constructor. `materials` are the demo's three, indexed
// as its material array ([2] the root's generation, [1] its children's, [0] the rest); they
// must outlive the meshes.
class GeneratedMeshes {
public:
    GeneratedMeshes(const MeshRecipe& recipe, const Material* const materials[3]);

    // Adds every triangle to the scene, so that the scene's list reads in creation order.
    // Ends the process (dieOutOfMemory) without the pool's nodes.
    void addTo(Scene& scene) const;

    std::size_t triangleCount() const;

    // The triangle's index in creation order, or -1 for a shape not of these meshes.
    int creationIndex(const void* shape) const;

    std::vector<std::unique_ptr<Mesh>> meshes;  // in creation order
};

}  // namespace vrel
