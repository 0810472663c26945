// Mesh scenes made from a name: the names read (the refused ones are in the table of
// generated_scenes_test.cpp, with every generator's), the triangles each makes, the index of a
// triangle in creation order, and that each fills most of the start camera's view.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "app/demo_scene.h"
#include "app/generated_scenes.h"
#include "app/mesh_generators.h"
#include "app/scene_world.h"
#include "core/constants.h"
#include "kdtree/kd_build_method.h"

namespace vrel {
namespace {

struct MeshNameCase {
    const char* name;
    MeshRecipe::Kind kind;
    int subdivisions;
    int cells;
    std::uint32_t count;
    std::size_t triangles;
};

const MeshNameCase kValidNames[] = {
    {"mesh:sphere:0", MeshRecipe::Kind::Sphere, 0, 0, 0, 20},
    {"mesh:sphere:5", MeshRecipe::Kind::Sphere, 5, 0, 0, 20480},
    {"mesh:sphere:8", MeshRecipe::Kind::Sphere, 8, 0, 0, 1310720},
    {"mesh:grid:1", MeshRecipe::Kind::Grid, 0, 1, 0, 2},
    {"mesh:grid:708", MeshRecipe::Kind::Grid, 0, 708, 0, 1002528},
    {"mesh:grid:1024", MeshRecipe::Kind::Grid, 0, 1024, 0, 2097152},
    {"mesh:scatter:1:0", MeshRecipe::Kind::Scatter, 0, 0, 1, 20},
    {"mesh:scatter:100:4", MeshRecipe::Kind::Scatter, 4, 0, 100, 512000},
    {"mesh:scatter:100000:0", MeshRecipe::Kind::Scatter, 0, 0, 100000, 2000000},
};

TEST(MeshSceneNames, ValidNamesGiveTheirRecipeTheirTrianglesAndReadBack) {
    for (const MeshNameCase& c : kValidNames) {
        SCOPED_TRACE(c.name);
        SceneRecipe recipe;
        std::string error;
        ASSERT_TRUE(parseSceneName(c.name, recipe, error)) << error;
        EXPECT_EQ(recipe.kind, SceneRecipe::Kind::Mesh);
        EXPECT_EQ(recipe.mesh.kind, c.kind);
        EXPECT_EQ(recipe.mesh.subdivisions, c.subdivisions);
        EXPECT_EQ(recipe.mesh.cells, c.cells);
        EXPECT_EQ(recipe.mesh.count, c.count);
        EXPECT_EQ(meshTriangleCount(recipe.mesh), c.triangles);
        EXPECT_EQ(sphereCount(recipe), 0u);
        EXPECT_EQ(sceneName(recipe), c.name);
        EXPECT_FALSE(recipe.isDemo());
    }
}

// The scene holds every triangle once, in creation order; their indices run after the
// (absent) spheres; the scatter uses random:K's three materials.
TEST(MeshScenes, TheSceneListsEveryTriangleInCreationOrder) {
    for (const char* name : {"mesh:sphere:2", "mesh:grid:5", "mesh:scatter:7:1"}) {
        SCOPED_TRACE(name);
        SceneRecipe recipe;
        std::string error;
        ASSERT_TRUE(parseSceneName(name, recipe, error)) << error;
        SceneWorld generated(describeGenerated(recipe));
        ASSERT_NE(generated.generatedMeshes, nullptr);
        EXPECT_TRUE(generated.spheres.empty());
        EXPECT_EQ(generated.triangleCount(), meshTriangleCount(recipe.mesh));
        int index = 0;
        for (const ListNode* node = generated.scene.objects; node != nullptr; node = node->next, ++index) {
            ASSERT_EQ(generated.creationIndex(node->value), index);
        }
        EXPECT_EQ(static_cast<std::size_t>(index), meshTriangleCount(recipe.mesh));
        EXPECT_EQ(generated.creationIndex(&generated), -1);
        for (const auto& mesh : generated.generatedMeshes->meshes) {
            EXPECT_TRUE(mesh->material == &generated.materials[0] || mesh->material == &generated.materials[1] ||
                        mesh->material == &generated.materials[2]);
        }
    }
}

// Rays of the start camera through a grid of points of its view plane: most meet the scene.
TEST(MeshScenes, EachFillsMostOfTheStartView) {
    for (const char* name : {"mesh:sphere:3", "mesh:grid:30", "mesh:scatter:100:1"}) {
        SCOPED_TRACE(name);
        SceneRecipe recipe;
        std::string error;
        ASSERT_TRUE(parseSceneName(name, recipe, error)) << error;
        SceneWorld generated(describeGenerated(recipe));
        generated.scene.finalize(KdBuildMethod::SurfaceArea);
        const FlyCamera camera = demoStartCamera();
        int hits = 0, rays = 0;
        for (int j = 0; j < 24; ++j) {
            for (int i = 0; i < 32; ++i) {
                Ray ray;
                camera.rayThrough((static_cast<float>(i) + 0.5f) / 32.0f, (static_cast<float>(j) + 0.5f) / 24.0f, ray);
                Color colour;
                hits += generated.scene.trace(ray, colour, 1) < kFltMax;
                ++rays;
            }
        }
        EXPECT_GT(hits * 2, rays) << hits << " of " << rays;
        EXPECT_LT(hits, rays) << "the view should show the scene's edges too";
    }
}

}  // namespace
}  // namespace vrel
