// What the programs' scene argument becomes: a generator's name or a scene file read into a
// description with its OBJ models, and the world SceneWorld builds from it (the generator's
// spheres first, then the listed ones, then the triangles; lights that wander or stand still,
// the file's camera, attenuation and aspect); the demo written out builds the demo's cluster
// exactly; the memory check's refusal.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "app/generated_scenes.h"
#include "app/scene_file.h"
#include "app/scene_loader.h"
#include "app/scene_world.h"
#include "core/node_pool.h"
#include "geometry/mesh.h"
#include "geometry/sphere.h"
#include "geometry/triangle.h"
#include "render/light.h"
#include "tests/core/pool_test_support.h"

namespace vrel {
namespace {

const std::string kScenesDir = std::string(VREL_SOURCE_DIR) + "/scenes";

SceneChoice choose(const std::string& argument) {
    SceneChoice choice;
    std::string error;
    EXPECT_TRUE(chooseScene(argument, choice, error)) << error;
    return choice;
}

SceneDescription describe(const std::string& text) {
    SceneDescription description;
    std::string error;
    EXPECT_TRUE(parseScene(text, "test.toml", description, error, checkGeneratorName)) << error;
    return description;
}

const Sphere& sphereAt(const ListNode* list, int index) {
    for (int i = 0; i < index; ++i) list = list->next;
    return *static_cast<const Sphere*>(list->value);
}

TEST(SceneWorld, TheDemoWrittenOutBuildsTheDemosCluster) {
    SceneWorld file(choose(kScenesDir + "/demo.toml").description);
    SceneWorld named(choose("cluster:2").description);
    ASSERT_EQ(file.spheres.size(), 37u);
    ASSERT_EQ(file.spheres.size(), named.spheres.size());
    for (std::size_t i = 0; i < file.spheres.size(); ++i) {
        SCOPED_TRACE(i);
        const Sphere& a = file.spheres[i];
        const Sphere& b = named.spheres[i];
        EXPECT_EQ(a.center, b.center);
        EXPECT_EQ(a.radius, b.radius);
        EXPECT_EQ(a.material()->diffuse, b.material()->diffuse);
        EXPECT_EQ(a.material()->ambient, b.material()->ambient);
        EXPECT_EQ(a.material()->reflectivity, b.material()->reflectivity);
    }
    for (const double t : {0.0, 2.5, 1000.0}) {
        file.moveLights(t);
        named.moveLights(t);
        ASSERT_EQ(file.lights.size(), named.lights.size());
        for (std::size_t i = 0; i < file.lights.size(); ++i) {
            EXPECT_EQ(file.lights[i].position, named.lights[i].position) << t;
            EXPECT_EQ(file.lights[i].color, named.lights[i].color);
        }
    }
    const FlyCamera a = file.startCamera();
    const FlyCamera b = named.startCamera();
    EXPECT_EQ(a.position, b.position);
    EXPECT_EQ(a.viewPlane, b.viewPlane);
    EXPECT_EQ(a.angles, b.angles);
    EXPECT_EQ(a.damping, b.damping);
    EXPECT_EQ(a.thrust, b.thrust);
    EXPECT_EQ(a.turnRate, b.turnRate);
    EXPECT_EQ(file.aspectMode, named.aspectMode);
    EXPECT_EQ(file.scene.attenuationBase, named.scene.attenuationBase);

    file.scene.finalize(KdBuildMethod::Search);
    named.scene.finalize(KdBuildMethod::Search);
    EXPECT_EQ(file.scene.leafCount, 372);
    EXPECT_EQ(file.scene.elementCount, 251);
    EXPECT_EQ(file.scene.averageDepth, named.scene.averageDepth);
}

// A file may fill its scene from a generator and list more spheres: the generator's come first,
// each with the material of its slot, then the listed ones in the file's order; the scene's list
// reads in creation order and creationIndex counts along it.
TEST(SceneWorld, GeneratorSpheresComeFirstThenTheListedOnes) {
    const SceneWorld world(describe(R"(format = "vrel-scene"
version = 1
materials = [ { name = "big", diffuse = [1, 0, 0] }, { name = "middle", diffuse = [0, 1, 0] },
              { name = "small", diffuse = [0, 0, 1] } ]
spheres = [ { center = [9, 0, 0], radius = 1, material = "small" },
            { center = [-9, 0, 0], radius = 2, material = "big" } ]
[generator]
name = "cluster:1"
materials = ["big", "middle", "small"]
)"));
    ASSERT_EQ(world.spheres.size(), 9u);
    ASSERT_EQ(countList(world.scene.objects), 9);
    std::vector<SphereDef> generated;
    std::vector<int> slots;
    SceneRecipe recipe;
    std::string error;
    ASSERT_TRUE(parseSceneName("cluster:1", recipe, error)) << error;
    generateSpheres(recipe, [&](const SphereDef& def, int slot) {
        generated.push_back(def);
        slots.push_back(slot);
    });
    ASSERT_EQ(generated.size(), 7u);
    // cluster:1's root has one generation below it (the middle slot), its children none.
    const Material* const bySlot[3] = {&world.materials[2], &world.materials[1], &world.materials[0]};
    for (int i = 0; i < 9; ++i) {
        SCOPED_TRACE(i);
        const Sphere& sphere = sphereAt(world.scene.objects, i);
        EXPECT_EQ(&sphere, &world.spheres[static_cast<std::size_t>(i)]);
        EXPECT_EQ(world.creationIndex(&sphere), i);
        if (i < 7) {
            EXPECT_EQ(sphere.center, generated[static_cast<std::size_t>(i)].center);
            EXPECT_EQ(sphere.radius, generated[static_cast<std::size_t>(i)].radius);
            EXPECT_EQ(sphere.material(), bySlot[slots[static_cast<std::size_t>(i)]]);
        }
    }
    EXPECT_EQ(slots[0], 1);
    EXPECT_EQ(world.spheres[7].center, (Vec3{9, 0, 0}));
    EXPECT_EQ(world.spheres[7].material(), &world.materials[2]);
    EXPECT_EQ(world.spheres[8].center, (Vec3{-9, 0, 0}));
    EXPECT_EQ(world.spheres[8].material(), &world.materials[0]);
    EXPECT_EQ(sphereCount(describe(R"(format = "vrel-scene"
version = 1
materials = [ { name = "m", diffuse = [1, 1, 1] } ]
spheres = [ { center = [0, 0, 0], radius = 1, material = "m" } ]
generator = { name = "cluster:3", materials = ["m", "m", "m"] }
)")), 188u);
}

// Lights that stand still stay where the file puts them; wandering ones start where their
// paths start and follow them. Attenuation, aspect and camera come from the file.
TEST(SceneWorld, LightsCameraAttenuationAndAspectComeFromTheFile) {
    SceneWorld world(describe(R"(format = "vrel-scene"
version = 1
attenuation_base = 0.8
aspect = "stretch"
[camera]
position = [1, 2, -3]
angles = [0.1, -0.2, 0.3]
turn_rate = [0.5, 0.6, 0.7]
[[lights]]
color = [1, 0, 0]
position = [3, 4, 5]
[[lights]]
color = [0, 1, 0]
path = { frequency = [0.5, 1, 1.5], phase = [1, 2, 3], amplitude = [2, 3, 4] }
)"));
    ASSERT_EQ(world.lights.size(), 2u);
    LightPath path{{0.5f, 1.0f, 1.5f}, {1.0f, 2.0f, 3.0f}, {2.0f, 3.0f, 4.0f}};
    EXPECT_EQ(world.lights[1].position, lightPosition(path, 0.0)) << "before the first frame";
    world.moveLights(7.25);
    EXPECT_EQ(world.lights[0].position, (Vec3{3, 4, 5}));
    EXPECT_EQ(world.lights[1].position, lightPosition(path, 7.25));
    EXPECT_EQ(world.lights[1].color, (Color{0, 1, 0}));
    // The scene shades with the newest light first, as the demo's does.
    EXPECT_EQ(world.scene.lights->value, &world.lights[1]);
    EXPECT_EQ(world.scene.attenuationBase, 0.8f);
    EXPECT_EQ(world.aspectMode, Stretch);
    const FlyCamera camera = world.startCamera();
    EXPECT_EQ(camera.position, (Vec3{1, 2, -3}));
    EXPECT_EQ(camera.angles, (Vec3{0.1f, -0.2f, 0.3f}));
    EXPECT_EQ(camera.turnRate, (Vec3{0.5f, 0.6f, 0.7f}));
    EXPECT_EQ(camera.velocity, (Vec3{0, 0, 0}));
}

TEST(SceneWorld, DestructionReturnsEveryPoolNode) {
    const long before = test::nodesInUse();
    {
        SceneWorld world(choose(kScenesDir + "/mirror-room.toml").description);
        world.scene.finalize(KdBuildMethod::SurfaceArea);
        EXPECT_GT(test::nodesInUse(), before);
    }
    EXPECT_EQ(test::nodesInUse(), before);
}

// ---- The scene argument ----

struct Argument {
    const char* argument;  // "{scenes}" stands for the example scenes' folder
    const char* name;      // the choice's name; null: refused
    bool isDemo;
    const char* said;      // part of the refusal
};

const Argument kArguments[] = {
    {"cluster:2", "cluster:2", true, nullptr},
    {"cluster:4", "cluster:4", false, nullptr},
    {"random:20", "random:20:1", false, nullptr},
    {"mesh:grid:5", "mesh:grid:5", false, nullptr},
    {"{scenes}/demo.toml", "{scenes}/demo.toml", false, nullptr},
    {"{scenes}/one-sphere.toml", "{scenes}/one-sphere.toml", false, nullptr},
    {"cluster:10", nullptr, false, "'cluster:10' is neither a scene file nor a generator"},
    {"random:0", nullptr, false, "'random:0' is neither"},
    {"mesh:sphere:9", nullptr, false, "'mesh:sphere:9' is neither"},
    {"", nullptr, false, "'' is neither"},
    {"{scenes}/missing.toml", nullptr, false, "/scenes/missing.toml' is neither"},
    {"{scenes}", nullptr, false, "cannot read "},
    {"name\nwith a break", nullptr, false, "'name\\x0awith a break' is neither"},
};

std::string expand(const char* text) {
    std::string out = text;
    const std::size_t at = out.find("{scenes}");
    if (at != std::string::npos) out.replace(at, 8, kScenesDir);
    return out;
}

TEST(SceneArgument, AGeneratorsNameOrAFileElseOneLine) {
    for (const Argument& c : kArguments) {
        SCOPED_TRACE(c.argument);
        SceneChoice choice;
        std::string error;
        const bool chosen = chooseScene(expand(c.argument), choice, error);
        ASSERT_EQ(chosen, c.name != nullptr) << error;
        if (chosen) {
            EXPECT_EQ(choice.name, expand(c.name));
            EXPECT_EQ(choice.isDemo, c.isDemo);
            EXPECT_EQ(defaultBuildMethod(choice), c.isDemo ? KdBuildMethod::Search : KdBuildMethod::SurfaceArea);
        } else {
            EXPECT_NE(error.find(c.said), std::string::npos) << error;
            EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        }
    }
}

// A file's own refusal names the file, the line and column and the field; a generator the
// programs do not know is refused there too.
TEST(SceneArgument, AFileThatFailsToReadSaysWhereAndWhy) {
    const std::string path = std::filesystem::temp_directory_path().string() + "/vrel-loader-bad.toml";
    std::ofstream(path) << "format = \"vrel-scene\"\nversion = 1\n[generator]\nname = \"cluster:12\"\n"
                           "materials = [\"a\", \"a\", \"a\"]\n";
    SceneChoice choice;
    std::string error;
    EXPECT_FALSE(chooseScene(path, choice, error));
    std::filesystem::remove(path);
    EXPECT_EQ(error.rfind(path + ":4:8: generator.name: ", 0), 0u) << error;
}

TEST(SceneMemory, ASceneBeyondTheHeadroomIsRefusedInOneLine) {
    std::string error;
    EXPECT_TRUE(fitsInMemory("cluster:2", sceneBuildBytes(37), 1, error)) << error;
    const std::uint64_t huge = std::uint64_t{1} << 62;
    ASSERT_FALSE(fitsInMemory("random:9", huge, 1, error));
    EXPECT_EQ(error.rfind("random:9 needs about 4398046511104 MiB of memory, more than the ", 0), 0u) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos);
    EXPECT_EQ(error.find("fewer threads"), std::string::npos) << "one thread already";
    ASSERT_FALSE(fitsInMemory("random:9", huge, 4, error));
    EXPECT_NE(error.find("or fewer threads"), std::string::npos) << error;
    // Each sphere and each triangle is counted, on top of the process itself.
    EXPECT_EQ(sceneBuildBytes(1000000) - sceneBuildBytes(0), 1000000u * 640u);
    EXPECT_EQ(sceneBuildBytes(0, 1000000) - sceneBuildBytes(0), 1000000u * 1024u);
}

// ---- Triangles: mesh generators and OBJ models ----

// A folder of its own with a scene file and the OBJ files it places, removed afterwards.
class ModelScene : public ::testing::Test {
protected:
    void SetUp() override {
        folder = std::filesystem::temp_directory_path() /
                 ("vrel-loader-models-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    std::string write(const std::string& name, const std::string& text) const {
        const std::string path = (folder / name).string();
        std::ofstream(path) << text;
        return path;
    }

    // A scene of one listed sphere, an icosphere generator (20 triangles) and the model `obj`,
    // found beside the scene file.
    std::string sceneWith(const std::string& obj) const {
        return write("scene.toml", "format = \"vrel-scene\"\nversion = 1\n"
                                   "materials = [ { name = \"a\", diffuse = [0.1, 0.2, 0.3] },\n"
                                   "  { name = \"b\", diffuse = [0.4, 0.5, 0.6], reflectivity = 0.5 } ]\n"
                                   "spheres = [ { center = [0, 0, 5], radius = 1, material = \"a\" } ]\n"
                                   "[generator]\nname = \"mesh:sphere:0\"\nmaterials = [\"a\", \"a\", \"a\"]\n"
                                   "[[models]]\nfile = \"" + obj + "\"\nmaterial = \"b\"\n"
                                   "translation = [0, 0, -5]\n");
    }

    std::filesystem::path folder;
};

// The scene's list reads in creation order (the sphere, the generator's triangles, the model's)
// and creationIndex agrees with it; the model's triangles take the material the file names; a
// model that lost a triangle without area says so in one warning line.
TEST_F(ModelScene, SpheresThenGeneratedThenModelTrianglesInCreationOrder) {
    // A quad (two triangles) and a triangle with two corners the same.
    write("quad.obj", "v -1 -1 0\nv 1 -1 0\nv 1 1 0\nv -1 1 0\nf 1 2 3 4\nf 1 1 2\n");
    SceneChoice choice = choose(sceneWith("quad.obj"));
    ASSERT_EQ(choice.models.size(), 1u);
    EXPECT_EQ(sphereCount(choice), 1u);
    EXPECT_EQ(triangleCount(choice), 22u);
    ASSERT_EQ(choice.warnings.size(), 1u);
    EXPECT_NE(choice.warnings[0].find("quad.obj: 1 triangle without area dropped"), std::string::npos)
        << choice.warnings[0];

    SceneWorld world(choice.description, std::move(choice.models));
    ASSERT_NE(world.generatedMeshes, nullptr);
    ASSERT_EQ(world.models.size(), 1u);
    EXPECT_EQ(world.triangleCount(), 22u);
    const Mesh* const generated = world.generatedMeshes->meshes.at(0).get();
    const Mesh* const model = &world.models[0]->mesh;
    int index = 0;
    for (const ListNode* node = world.scene.objects; node != nullptr; node = node->next, ++index) {
        SCOPED_TRACE(index);
        ASSERT_EQ(world.creationIndex(node->value), index);
        const auto* shape = static_cast<const Shape*>(node->value);
        if (index == 0) {
            EXPECT_EQ(shape->kind, Shape::Kind::Sphere);
            continue;
        }
        ASSERT_EQ(shape->kind, Shape::Kind::Triangle);
        const auto* triangle = static_cast<const Triangle*>(shape);
        EXPECT_EQ(triangle->mesh, index <= 20 ? generated : model);
        const Material& expected = world.materials[index <= 20 ? 0 : 1];
        EXPECT_EQ(triangle->material()->diffuse, expected.diffuse);
        EXPECT_EQ(triangle->material()->reflectivity, expected.reflectivity);
    }
    EXPECT_EQ(index, 23);
    EXPECT_EQ(world.creationIndex(&world), -1);

    // The model stands where the file moves it, in front of the icosphere (radius 3 at the
    // origin): the tree's walk meets it at z = -5.
    ASSERT_TRUE(world.scene.finalize(KdBuildMethod::SurfaceArea));
    const Ray ray{{0.25f, 0.25f, -10.0f}, {0.0f, 0.0f, 1.0f}};
    Color colour;
    EXPECT_EQ(world.scene.trace(ray, colour, 1), 5.0f);
}

// A model the reader refuses refuses the whole scene, with the model's own line (its file and
// line); so does a model that is not there.
TEST_F(ModelScene, AModelThatCannotBeReadRefusesTheScene) {
    write("broken.obj", "v 0 0 0\nv 1 0 0\nf 1 2 3\n");
    struct Case {
        const char* obj;
        const char* said;
    };
    const Case cases[] = {
        {"broken.obj", "broken.obj:3: corner 3 names no vertex"},
        {"absent.obj", "absent.obj"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.obj);
        SceneChoice choice;
        std::string error;
        EXPECT_FALSE(chooseScene(sceneWith(c.obj), choice, error));
        EXPECT_NE(error.find(c.said), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        EXPECT_TRUE(choice.models.empty());
    }
}

}  // namespace
}  // namespace vrel
