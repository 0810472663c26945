// Scene files: what a valid file reads as, the one line a faulty file gets (with its file, line,
// column and field), and the demo written out as a file, which must read as exactly the demo's
// floats and render the demo's frames word for word.

#include "app/scene_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/demo_scene.h"
#include "geometry/sphere.h"
#include "render/light.h"
#include "render/pixel_loop.h"
#include "render/scene.h"
#include "render/view_plane_fit.h"

namespace vrel {
namespace {

// Feeds scene texts to the parser and compares the resulting description with expected values,
// floats by their bit patterns. Good texts go through parsed(), while faulty ones come from the
// badFiles() table, whose rows also say where the message must point. The example scenes are then
// read from the source tree. Finally demo.toml is turned into a BuiltScene and rendered by
// frameOf() next to the DemoScene, and both must have their lights moved to the same time before
// their frames are compared.
const std::string kScenesDir = std::string(VREL_SOURCE_DIR) + "/scenes";
const std::string kHeader = "format = \"vrel-scene\"\nversion = 1\n";  // two lines

// Copying the bytes with memcpy is the defined way to see a float's representation; reading it
// through a cast pointer would break the aliasing rules.
std::uint32_t bitsOf(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Bit-exact: 0.0 and -0.0 differ here, as they may in the arithmetic that follows.
::testing::AssertionResult sameFloats(const float* a, const float* b, int count) {
    // Stops at the first component that differs and reports its index. The printed decimals can
    // look alike even so, because stream output rounds to six significant digits by default.
    for (int i = 0; i < count; ++i) {
        if (bitsOf(a[i]) != bitsOf(b[i])) {
            return ::testing::AssertionFailure()
                   << "component " << i << ": " << a[i] << " against " << b[i];
        }
    }
    return ::testing::AssertionSuccess();
}
::testing::AssertionResult same(Vec3 a, Vec3 b) {
    // Reads three floats starting at x, which relies on x, y and z lying next to each other in
    // that order without padding. The Color overload relies on the same for r, g and b.
    return sameFloats(&a.x, &b.x, 3);
}
::testing::AssertionResult same(Color a, Color b) {
    return sameFloats(&a.r, &b.r, 3);
}
::testing::AssertionResult same(float a, float b) {
    return sameFloats(&a, &b, 1);
}

// Stands in for the program's list of generators, so these tests do not depend on which ones
// exist. The reason it fills in is the text that the "cluster:99" row expects to find in the
// parser's message.
bool acceptOnlyCluster1(const std::string& name, std::string& reason) {
    if (name == "cluster:1") return true;
    reason = "unknown generator \"" + name + "\"";
    return false;
}

// Uses EXPECT because a fatal ASSERT cannot be used in a function that returns a value. After a
// failed parse the caller therefore still gets a description and goes on, with the parser's error
// already reported.
SceneDescription parsed(const std::string& text) {
    SceneDescription scene;
    std::string error;
    EXPECT_TRUE(parseScene(text, "t.toml", scene, error, acceptOnlyCluster1)) << error;
    return scene;
}

// ---- files that read ----

TEST(SceneFile, HeaderAloneGivesTheDefaults) {
    const SceneDescription scene = parsed(kHeader);
    EXPECT_TRUE(scene.materials.empty());
    EXPECT_TRUE(scene.spheres.empty());
    EXPECT_TRUE(scene.lights.empty());
    EXPECT_FALSE(scene.hasGenerator);
    EXPECT_TRUE(same(scene.attenuationBase, 1.0f));
    EXPECT_EQ(scene.aspectMode, Expand);
    // The demo's start camera, with a turn rate per second.
    const FlyCamera demo = demoStartCamera();
    // The expected values come from demoStartCamera() itself, so a change to the demo's camera
    // fails here until the description's defaults follow it.
    EXPECT_TRUE(same(scene.camera.position, demo.position));
    EXPECT_TRUE(same(scene.camera.viewPlane, demo.viewPlane));
    EXPECT_TRUE(same(scene.camera.angles, demo.angles));
    EXPECT_TRUE(same(scene.camera.damping, demo.damping));
    EXPECT_TRUE(same(scene.camera.thrust, demo.thrust));
    EXPECT_TRUE(same(scene.camera.turnRate, Vec3{2.4f, 2.4f, 2.4f}));
}

// A list of tables reads the same whether written as [[name]] sections or inline.
TEST(SceneFile, SectionsAndInlineTablesReadAlike) {
    const SceneDescription sections = parsed(kHeader + R"(
[[materials]]
name = "red"
diffuse = [1, 0, 0]
[[materials]]
name = "mirror"
diffuse = [0.5, 0.5, 0.5]
ambient = [0.125, 0, 0]
reflectivity = 0.75
[[spheres]]
center = [1, -2, 3.5]
radius = 2
material = "mirror"
[[spheres]]
center = [0, 0, 0]
radius = 0.1
material = "red"
)");
    const SceneDescription inlined = parsed(kHeader + R"(
materials = [
  { name = "red", diffuse = [1, 0, 0] },
  { name = "mirror", diffuse = [0.5, 0.5, 0.5], ambient = [0.125, 0, 0], reflectivity = 0.75 },
]
spheres = [{ center = [1, -2, 3.5], radius = 2, material = "mirror" },
           { center = [0, 0, 0], radius = 0.1, material = "red" }]
)");
    // Both descriptions go through one set of expectations, so neither spelling can drift from the
    // other unnoticed.
    for (const SceneDescription* scene : {&sections, &inlined}) {
        // The size is asserted, not just expected, because the lines below index into the list and
        // would read past its end if it were short.
        ASSERT_EQ(scene->materials.size(), 2u);
        EXPECT_EQ(scene->materials[0].name, "red");
        EXPECT_TRUE(same(scene->materials[0].material.diffuse, Color{1, 0, 0}));
        EXPECT_TRUE(same(scene->materials[0].material.ambient, Color{0, 0, 0}));  // defaults
        EXPECT_TRUE(same(scene->materials[0].material.reflectivity, 0.0f));
        EXPECT_TRUE(same(scene->materials[1].material.ambient, Color{0.125f, 0, 0}));
        EXPECT_TRUE(same(scene->materials[1].material.reflectivity, 0.75f));
        ASSERT_EQ(scene->spheres.size(), 2u);
        EXPECT_TRUE(same(scene->spheres[0].def.center, Vec3{1, -2, 3.5f}));
        EXPECT_TRUE(same(scene->spheres[0].def.radius, 2.0f));  // a whole number is a number
        // A sphere's material name is resolved to a position in the materials list. "mirror" is
        // listed second, so the first sphere gets 1 and the second, which names "red", gets 0. The
        // crossed order shows that the name decides, not the sphere's own position.
        EXPECT_EQ(scene->spheres[0].material, 1);
        EXPECT_TRUE(same(scene->spheres[1].def.radius, 0.1f));  // the nearest float to 0.1
        EXPECT_EQ(scene->spheres[1].material, 0);
    }
}

TEST(SceneFile, LightsStandStillOrWander) {
    const SceneDescription scene = parsed(kHeader + R"(
[[lights]]
color = [1, 1, 1]
position = [-5, 10, 7]
[[lights]]
color = [0, 2, 0.5]
path = { frequency = [0.5, 1, 1.5], phase = [0, 10, 100], amplitude = [1, -2, 25] }
)");
    ASSERT_EQ(scene.lights.size(), 2u);
    // The choice between position and path sets the wanders flag, which moveLights() further down
    // uses to decide which lights to move.
    EXPECT_FALSE(scene.lights[0].wanders);
    EXPECT_TRUE(same(scene.lights[0].position, Vec3{-5, 10, 7}));
    EXPECT_TRUE(scene.lights[1].wanders);
    EXPECT_TRUE(same(scene.lights[1].color, Color{0, 2, 0.5f}));
    EXPECT_TRUE(same(scene.lights[1].path.frequency, Vec3{0.5f, 1, 1.5f}));
    EXPECT_TRUE(same(scene.lights[1].path.phase, Vec3{0, 10, 100}));
    EXPECT_TRUE(same(scene.lights[1].path.amplitude, Vec3{1, -2, 25}));
}

TEST(SceneFile, CameraViewAndGenerator) {
    const SceneDescription scene = parsed(kHeader + R"(
attenuation_base = 0.5
aspect = "crop"
materials = [{ name = "a", diffuse = [1, 1, 1] }, { name = "b", diffuse = [1, 1, 1] },
             { name = "c", diffuse = [1, 1, 1] }]
[camera]
position = [1, 2, 3]
view_plane = [0.1, 0.075, 0.05]
angles = [0.25, -1.5, 3]
damping = 1
thrust = [0, -20, 1e6]
turn_rate = [1, 2, 3]
[generator]
name = "cluster:1"
materials = ["a", "c", "b"]
)");
    EXPECT_TRUE(same(scene.attenuationBase, 0.5f));
    EXPECT_EQ(scene.aspectMode, Crop);
    EXPECT_TRUE(same(scene.camera.position, Vec3{1, 2, 3}));
    EXPECT_TRUE(same(scene.camera.viewPlane, Vec3{0.1f, 0.075f, 0.05f}));
    EXPECT_TRUE(same(scene.camera.angles, Vec3{0.25f, -1.5f, 3}));
    EXPECT_TRUE(same(scene.camera.damping, 1.0f));
    EXPECT_TRUE(same(scene.camera.thrust, Vec3{0, -20, 1e6f}));
    EXPECT_TRUE(same(scene.camera.turnRate, Vec3{1, 2, 3}));
    ASSERT_TRUE(scene.hasGenerator);
    EXPECT_EQ(scene.generator.name, "cluster:1");
    // Listed from the largest spheres down; slot 0 is the smallest spheres'.
    EXPECT_EQ(scene.generator.materials[2], 0);
    EXPECT_EQ(scene.generator.materials[1], 2);
    EXPECT_EQ(scene.generator.materials[0], 1);

    // "crop" was read above, so these two complete the three accepted words. The pairs deduce
    // const char* for the text, which lets strings of different lengths share one list.
    for (const auto& [text, mode] : {std::pair{"expand", Expand}, std::pair{"stretch", Stretch}}) {
        EXPECT_EQ(parsed(kHeader + "aspect = \"" + text + "\"\n").aspectMode, mode) << text;
    }
}

// The edges of the accepted ranges are accepted; a radius far below 1 stays a positive float.
TEST(SceneFile, RangeEdgesRead) {
    // The last coordinate of the first centre is written as a whole number, -1000000, and must
    // meet the same limit as -1e6. Zero is accepted for damping and the attenuation base, whereas
    // radii and view plane sizes must be above it.
    const SceneDescription scene = parsed(kHeader + R"(
materials = [{ name = "m", diffuse = [0, 0, 1e6], reflectivity = 1e6 }]
spheres = [{ center = [1e6, -1e6, -1000000], radius = 1e6, material = "m" },
           { center = [0, 0, 0], radius = 1e-30, material = "m" },
           { center = [0, 0, 0], radius = 1e-44, material = "m" }]
camera = { damping = 0, view_plane = [1e-30, 1e6, 1] }
attenuation_base = 0
)");
    ASSERT_EQ(scene.spheres.size(), 3u);
    EXPECT_TRUE(same(scene.spheres[0].def.center, Vec3{1e6f, -1e6f, -1e6f}));
    EXPECT_TRUE(same(scene.spheres[1].def.radius, 1e-30f));
    // 1e-44 lies below the smallest normal float, about 1.2e-38, but above the smallest subnormal,
    // about 1.4e-45, so it rounds to a small positive value. The fault table has the other side:
    // 1e-50 rounds to zero and is refused.
    EXPECT_GT(scene.spheres[2].def.radius, 0.0f);  // a subnormal float
    EXPECT_TRUE(same(scene.camera.damping, 0.0f));
    EXPECT_TRUE(same(scene.attenuationBase, 0.0f));
}

// ---- files that do not ----

struct BadFile {
    const char* what;
    // The complete file, header included, because some rows are about faults in the header itself.
    std::string text;
    // The message begins "t.toml:LINE:COLUMN: FIELD: ", or "t.toml: " where no place applies
    // (line 0), or "t.toml:LINE: " where only the line is known (column 0).
    int line;
    // Counted from 1 and in characters, not bytes: in the row with the accented letter after a
    // value, "attenuation_base = 1" fills columns 1 to 20 and the letter is reported at 21.
    int column;
    const char* field;     // empty where the message names none
    const char* fragment;  // what the rest of the message must say
};

std::vector<BadFile> badFiles() {
    const std::string h = kHeader;
    const std::string m = h + "materials = [{ name = \"m\", diffuse = [1, 1, 1] }]\n";  // 3 lines
    return {
        // Syntax, and what the file must say first.
        {"a list left open", h + "spheres = [1, 2\nx = 3\n", 4, 1, "", "syntax error: "},
        {"a key given twice", h + "aspect = \"crop\"\naspect = \"crop\"\n", 4, 10, "",
         "syntax error: "},
        {"lists nested deeper than the reader goes",
         h + "aspect = " + std::string(17, '[') + std::string(17, ']') + "\n", 3, 26, "",
         "syntax error: Error while parsing value: exceeded maximum nested value depth of 16"},
        // Letters from U+00A1 to U+0499 where the parser looks for whitespace: its whitespace
        // test for them must answer (no), not run into undefined behaviour.
        {"a Cyrillic letter after a key", h + "aspect \u0458= \"crop\"\n", 3, 8, "",
         "syntax error: "},
        {"an accented letter after a value", h + "attenuation_base = 1\u00e9\n", 3, 21, "",
         "syntax error: "},
        {"an accented letter after a backslash in a string", h + "aspect = \"\"\"\\\u00e9\"\"\"\n",
         3, 14, "", "syntax error: "},
        {"not TOML at all",
         "\x7f"
         "ELF\x01\x02",
         1, 1, "", "syntax error: "},
        {"no format", "version = 1\n", 0, 0, "", "not a vrel scene file"},
        {"an empty file", "", 0, 0, "", "not a vrel scene file"},
        {"another format", "format = \"pov\"\nversion = 1\n", 1, 10, "format",
         "expected \"vrel-scene\", got \"pov\""},
        {"format not a string", "format = 1\nversion = 1\n", 1, 10, "format", "expected a string"},
        {"a later version", "format = \"vrel-scene\"\nversion = 2\n", 2, 11, "version",
         "reads version 1 of the format, not version 2"},
        {"version as a string", "format = \"vrel-scene\"\nversion = \"1\"\n", 2, 11, "version",
         "expected the whole number 1, got a string"},
        {"no version", "format = \"vrel-scene\"\n", 1, 1, "version", "missing"},
        // Fields no one asked for.
        {"an unknown top-level field", h + "aspect = \"crop\"\ncolour = 1\n", 4, 1, "colour",
         "unknown field"},
        {"an unknown sphere field",
         m + "spheres = [{ center = [0, 0, 0], radius = 1, material = \"m\", color = [1, 1, 1] "
             "}]\n",
         4, 62, "spheres[0].color", "unknown field"},
        {"an unknown camera field", h + "[camera]\nfov = 1\n", 4, 1, "camera.fov", "unknown field"},
        {"a top-level field after a section", h + "[camera]\ndamping = 0.5\naspect = \"crop\"\n", 5,
         1, "camera.aspect", "a top-level field must come before the first [section]"},
        {"an unknown path field",
         h + "[[lights]]\ncolor = [1, 1, 1]\npath.frequency = [1, 1, 1]\npath.phase = [1, 1, 1]\n"
             "path.amplitude = [1, 1, 1]\npath.speed = 2\n",
         8, 6, "lights[0].path.speed", "unknown field"},
        // Numbers.
        {"an infinite radius",
         m + "[[spheres]]\ncenter = [0, 0, 0]\nradius = inf\nmaterial = \"m\"\n", 6, 10,
         "spheres[0].radius", "expected a finite number, got inf"},
        {"a NaN coordinate",
         m + "[[spheres]]\ncenter = [0, nan, 0]\nradius = 1\nmaterial = \"m\"\n", 5, 14,
         "spheres[0].center[1]", "expected a finite number"},
        {"a coordinate beyond 1e6",
         m + "spheres = [{ center = [1e6, 0, -1.5e6], radius = 1, material = \"m\" }]\n", 4, 32,
         "spheres[0].center[2]", "expected a number from -1e6 to 1e6, got -1500000"},
        {"a whole-number coordinate beyond 1e6",
         m + "spheres = [{ center = [2000000, 0, 0], radius = 1, material = \"m\" }]\n", 4, 24,
         "spheres[0].center[0]", "got 2000000"},
        {"a radius beyond 1e6",
         m + "spheres = [{ center = [0, 0, 0], radius = 1.5e6, material = \"m\" }]\n", 4, 43,
         "spheres[0].radius", "expected a number above 0, at most 1e6"},
        {"a zero radius", m + "spheres = [{ center = [0, 0, 0], radius = 0, material = \"m\" }]\n",
         4, 43, "spheres[0].radius", "expected a number above 0"},
        {"a negative radius",
         m + "spheres = [{ center = [0, 0, 0], radius = -1, material = \"m\" }]\n", 4, 43,
         "spheres[0].radius", "got -1"},
        {"a radius that rounds to a zero float",
         m + "spheres = [{ center = [0, 0, 0], radius = 1e-50, material = \"m\" }]\n", 4, 43,
         "spheres[0].radius", "which is 0 as a 32-bit float"},
        {"a radius that is a string",
         m + "spheres = [{ center = [0, 0, 0], radius = \"big\", material = \"m\" }]\n", 4, 43,
         "spheres[0].radius", "expected a number, got a string"},
        {"a centre of two numbers",
         m + "spheres = [{ center = [0, 0], radius = 1, material = \"m\" }]\n", 4, 23,
         "spheres[0].center", "expected a list of three numbers, got a list of 2"},
        {"a negative colour", h + "materials = [{ name = \"m\", diffuse = [1, -0.5, 1] }]\n", 3, 42,
         "materials[0].diffuse[1]", "expected a number from 0 to 1e6"},
        {"a negative reflectivity",
         h + "materials = [{ name = \"m\", diffuse = [1, 1, 1], reflectivity = -1 }]\n", 3, 64,
         "materials[0].reflectivity", "from 0 to 1e6"},
        {"a damping above 1", h + "camera = { damping = 1.5 }\n", 3, 22, "camera.damping",
         "expected a number from 0 to 1, got 1.5"},
        {"a flat view plane", h + "camera = { view_plane = [0.05, 0, 0.066] }\n", 3, 32,
         "camera.view_plane[1]", "above 0"},
        {"an attenuation base above 1", h + "attenuation_base = 1.01\n", 3, 20, "attenuation_base",
         "from 0 to 1"},
        // Names and kinds.
        {"an unknown material",
         m + "spheres = [{ center = [0, 0, 0], radius = 1, material = \"gold\" }]\n", 4, 57,
         "spheres[0].material", "no material is named \"gold\""},
        {"a material named twice",
         h + "[[materials]]\nname = \"m\"\ndiffuse = [1, 1, 1]\n[[materials]]\nname = \"m\"\n"
             "diffuse = [0, 0, 0]\n",
         7, 8, "materials[1].name", "\"m\" is already the name of materials[0] (line 4)"},
        {"a sphere without a material", m + "[[spheres]]\ncenter = [0, 0, 0]\nradius = 1\n", 4, 1,
         "spheres[0].material", "missing"},
        {"a material without a colour", h + "[[materials]]\nname = \"m\"\n", 3, 1,
         "materials[0].diffuse", "missing"},
        {"spheres that are not tables", m + "spheres = [1]\n", 4, 12, "spheres[0]",
         "expected a table, got a whole number"},
        {"materials that are not a list", h + "materials = \"m\"\n", 3, 13, "materials",
         "expected a list of tables, got a string"},
        {"a camera that is not a table", h + "camera = 3\n", 3, 10, "camera", "expected a table"},
        {"an unknown aspect", h + "aspect = \"wide\"\n", 3, 10, "aspect",
         "expected \"expand\", \"stretch\" or \"crop\", got \"wide\""},
        {"a light with neither position nor path", h + "[[lights]]\ncolor = [1, 1, 1]\n", 3, 1,
         "lights[0]", "needs a position or a path"},
        {"a light with both",
         h + "[[lights]]\ncolor = [1, 1, 1]\nposition = [0, 0, 0]\n"
             "path = { frequency = [1, 1, 1], phase = [1, 1, 1], amplitude = [1, 1, 1] }\n",
         3, 1, "lights[0]", "has both a position and a path"},
        {"a path without amplitudes",
         h + "[[lights]]\ncolor = [1, 1, 1]\npath = { frequency = [1, 1, 1], phase = [1, 1, 1] }\n",
         5, 8, "lights[0].path.amplitude", "missing"},
        {"a generator the program does not know",
         m + "generator = { name = \"cluster:99\", materials = [\"m\", \"m\", \"m\"] }\n", 4, 22,
         "generator.name", "unknown generator \"cluster:99\""},
        {"a generator with two materials",
         m + "generator = { name = \"cluster:1\", materials = [\"m\", \"m\"] }\n", 4, 47,
         "generator.materials", "expected three material names"},
        {"a generator with an unknown material",
         m + "generator = { name = \"cluster:1\", materials = [\"m\", \"m\", \"n\"] }\n", 4, 58,
         "generator.materials[2]", "no material is named \"n\""},
        // A name from the file cannot break the message into two lines.
        {"a name with a line break",
         m + "spheres = [{ center = [0, 0, 0], radius = 1, material = \"a\\nb\" }]\n", 4, 57,
         "spheres[0].material", "no material is named \"a\\x0ab\""},
        // What the TOML library must not be given.
        {"a deeply dotted key", h + "aspect = \"crop\"\n" + "a.b.c.d.e.f.g.h.i.j = 1\n", 4, 0, "",
         "a dotted key or table header of more than 8 dots"},
    };
}

std::string expectedPrefix(const BadFile& bad) {
    std::string prefix = "t.toml";
    if (bad.line != 0) prefix += ":" + std::to_string(bad.line);
    if (bad.column != 0) prefix += ":" + std::to_string(bad.column);
    prefix += ": ";
    if (*bad.field != '\0') prefix += std::string(bad.field) + ": ";
    return prefix;
}

TEST(SceneFile, FaultsGiveOneLineWithFileLineAndField) {
    for (const BadFile& bad : badFiles()) {
        SCOPED_TRACE(bad.what);
        SceneDescription scene;
        // 0.25 is neither the default of 1 nor a value that a row sets, so a reset to defaults
        // would show up as clearly as a half-applied file.
        scene.attenuationBase = 0.25f;  // a fault leaves the description as it was
        std::string error;
        // If a faulty file is accepted, this ends the whole test and the later rows are not tried.
        // The checks below it are only expected, so one wrong message does not hide the others.
        ASSERT_FALSE(parseScene(bad.text, "t.toml", scene, error, acceptOnlyCluster1));
        // Searching backwards from position 0 can match only at the very start, which makes this a
        // test for the prefix.
        EXPECT_EQ(error.rfind(expectedPrefix(bad), 0), 0u) << error;
        EXPECT_NE(error.find(bad.fragment), std::string::npos) << error;
        // A name quoted from the file may itself contain a line break, as in the row whose message
        // must show it as \x0a.
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        EXPECT_TRUE(same(scene.attenuationBase, 0.25f));
    }
}

TEST(SceneFile, PathInMessagesStaysOnOneLine) {
    SceneDescription scene;
    std::string error;
    // The text has no format line, a fault that carries no line number, so the message starts with
    // the path alone. The line break in that path must come out as the four characters \x0a.
    ASSERT_FALSE(parseScene("version = 1\n", "two\nlines.toml", scene, error));
    EXPECT_EQ(error.rfind("two\\x0alines.toml: ", 0), 0u) << error;
}

// So many values that reading them would take gigabytes: refused before the TOML library
// builds any of them.
TEST(SceneFile, TooManyValuesAreRefusedBeforeParsing) {
    std::string text = kHeader + "x = [";
    // The list consists of bare commas and is never closed, so it is not valid TOML. Getting the
    // size message below instead of a syntax error shows that the count is checked before the
    // parser sees the text.
    text.append(kMaxSceneNodes, ',');
    SceneDescription scene;
    std::string error;
    ASSERT_FALSE(parseScene(text, "t.toml", scene, error));
    EXPECT_EQ(error, "t.toml: too large to read: more than 8388608 keys, values, lists and tables");
}

// ---- the example scenes ----

std::string examplePath(const char* name) {
    return kScenesDir + "/" + name;
}

TEST(SceneFile, EveryExampleSceneReads) {
    int count = 0;
    // Scenes are found by listing the directory, so a newly added .toml file is tested without a
    // change here.
    for (const auto& entry : std::filesystem::directory_iterator(kScenesDir)) {
        if (entry.path().extension() != ".toml") continue;
        SCOPED_TRACE(entry.path().string());
        SceneDescription scene;
        std::string error;
        EXPECT_TRUE(loadSceneFile(entry.path().string(), scene, error)) << error;
        ++count;
    }
    // Without a minimum, a directory with no scenes in it would pass, as the loop would have
    // checked nothing.
    EXPECT_GE(count, 3);
}

// Binary mode keeps the line ends as they are stored. A file that cannot be opened yields an empty
// string, which parsed() then reports as not being a scene file.
std::string exampleText(const char* name) {
    std::ifstream in(examplePath(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A file saved on Windows (CRLF line ends, a byte order mark) reads as the same scene.
TEST(SceneFile, WindowsLineEndsAndByteOrderMarkReadAlike) {
    const std::string unix = exampleText("mirror-room.toml");
    std::string windows = "\xEF\xBB\xBF";
    // Puts a carriage return before each line feed. The stored example must have plain line feeds;
    // one already saved with CRLF would get two carriage returns per line. Both branches build a
    // std::string because the conditional needs one common type.
    for (const char c : unix) windows += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const SceneDescription a = parsed(unix);
    const SceneDescription b = parsed(windows);
    // Asserted because the loop below uses one size to index both lists.
    ASSERT_EQ(a.spheres.size(), b.spheres.size());
    for (std::size_t i = 0; i < a.spheres.size(); ++i) {
        EXPECT_TRUE(same(a.spheres[i].def.center, b.spheres[i].def.center));
        EXPECT_TRUE(same(a.spheres[i].def.radius, b.spheres[i].def.radius));
    }
    ASSERT_EQ(b.materials.size(), a.materials.size());
    EXPECT_EQ(b.materials.back().name, a.materials.back().name);
    EXPECT_EQ(b.aspectMode, a.aspectMode);
}

// The demo written out: the demo's floats, bit for bit, wherever the demo has them.
TEST(SceneFile, DemoFileHoldsTheDemosValues) {
    SceneDescription scene;
    std::string error;
    ASSERT_TRUE(loadSceneFile(examplePath("demo.toml"), scene, error)) << error;
    DemoScene demo;

    std::vector<const Sphere*> created;  // the demo's list is newest first
    for (const ListNode* node = demo.spheres; node != nullptr; node = node->next) {
        // Inserting at the front undoes the newest-first order, so created[i] lines up with the
        // i-th sphere in the file. The cast relies on the demo's list holding nothing but spheres.
        created.insert(created.begin(), static_cast<const Sphere*>(node->value));
    }
    ASSERT_EQ(scene.spheres.size(), created.size());
    for (std::size_t i = 0; i < created.size(); ++i) {
        SCOPED_TRACE(i);
        const SphereEntry& entry = scene.spheres[i];
        EXPECT_TRUE(same(entry.def.center, created[i]->center));
        EXPECT_TRUE(same(entry.def.radius, created[i]->radius));
        // The file refers to materials by position and the demo by pointer, so the two references
        // cannot be compared. What they lead to is compared instead, value by value.
        const Material& expected = *created[i]->material();
        const Material& material =
            scene.materials[static_cast<std::size_t>(entry.material)].material;
        EXPECT_TRUE(same(material.diffuse, expected.diffuse));
        EXPECT_TRUE(same(material.ambient, expected.ambient));
        EXPECT_TRUE(same(material.reflectivity, expected.reflectivity));
    }

    // The demo's lights and paths are indexed up to this count below, so the file must list the
    // same number of lights in the same order.
    ASSERT_EQ(scene.lights.size(), static_cast<std::size_t>(kDemoLightCount));
    for (int i = 0; i < kDemoLightCount; ++i) {
        SCOPED_TRACE(i);
        const LightEntry& light = scene.lights[static_cast<std::size_t>(i)];
        EXPECT_TRUE(light.wanders);
        EXPECT_TRUE(same(light.color, demo.lights[i].color));
        EXPECT_TRUE(same(light.path.frequency, demo.paths[i].frequency));
        EXPECT_TRUE(same(light.path.phase, demo.paths[i].phase));
        EXPECT_TRUE(same(light.path.amplitude, demo.paths[i].amplitude));
    }

    const FlyCamera camera = demoStartCamera();
    EXPECT_TRUE(same(scene.camera.position, camera.position));
    EXPECT_TRUE(same(scene.camera.viewPlane, camera.viewPlane));
    EXPECT_TRUE(same(scene.camera.angles, camera.angles));
    EXPECT_TRUE(same(scene.camera.damping, camera.damping));
    EXPECT_TRUE(same(scene.camera.thrust, camera.thrust));
    EXPECT_TRUE(same(scene.attenuationBase, demo.scene.attenuationBase));
    EXPECT_EQ(scene.aspectMode, Expand);
    EXPECT_FALSE(scene.hasGenerator);
}

// A scene built from a description the way the demo builds its own: the scene receives the
// spheres newest first, so its list reads in creation order, and wandering lights start
// wherever their path puts them.
class BuiltScene {
  public:
    // Spheres are handed pointers into the description's materials, so the description has to
    // outlive this object and its materials list must not be changed meanwhile.
    explicit BuiltScene(const SceneDescription& description)
        : scene(1.0f - description.attenuationBase, false) {
        scene.attenuationBase = description.attenuationBase;
        // Without the reservation, emplace_back could move the lights to new storage and leave the
        // scene pointing at the old one.
        lights.reserve(description.lights.size());  // the scene keeps pointers to them
        for (const LightEntry& light : description.lights) {
            lights.emplace_back(light.position, light.color);
            EXPECT_TRUE(scene.addLight(&lights.back()));
        }
        for (const SphereEntry& entry : description.spheres) {
            const Material* material =
                &description.materials[static_cast<std::size_t>(entry.material)].material;
            // Each sphere has its own allocation, so its address stays put while the vector grows,
            // and no reservation is needed as it is for the lights.
            spheres.push_back(std::make_unique<Sphere>(entry.def, material));
        }
        // Walks backwards, so spheres listed as 1, 2, 3 are added as 3, 2, 1.
        for (auto sphere = spheres.rbegin(); sphere != spheres.rend(); ++sphere) {
            EXPECT_TRUE(scene.addObject(sphere->get()));
        }
        // Comes last, once the lights and spheres have all been added.
        scene.finalize();
    }

    // Writes into the lights that the scene already points to, so the scene needs no further call.
    // Each position is computed from t and replaces the old one instead of being added to it. Pass
    // the description used for construction, since lights are matched to paths by index; lights
    // that do not wander are skipped.
    void moveLights(const SceneDescription& description, double t) {
        for (std::size_t i = 0; i < lights.size(); ++i) {
            if (description.lights[i].wanders)
                lights[i].position = lightPosition(description.lights[i].path, t);
        }
    }

    Scene scene;
    // Must not grow after construction, because the scene holds the addresses of its elements.
    std::vector<Light> lights;
    std::vector<std::unique_ptr<Sphere>> spheres;
};

std::vector<std::uint32_t> frameOf(const Scene& scene, const FlyCamera& start, int width,
                                   int height) {
    // Works on a copy, because fitting the view plane to the frame's shape changes the camera and
    // the caller uses the same one for several frames.
    FlyCamera camera(start);
    camera.setViewPlane(fitViewPlane(start.viewPlane, Expand, width, height));
    // The width is widened before multiplying, so the product is computed as a size_t and not as
    // an int. A 96 by 72 frame needs 6912 words.
    std::vector<std::uint32_t> words(static_cast<std::size_t>(width) * height);
    traceFrame(scene, camera, 1.0f / static_cast<float>(width), 1.0f / static_cast<float>(height),
               words.data(), width, height);
    return words;
}

TEST(SceneFile, DemoFileRendersTheDemosFrames) {
    SceneDescription description;
    std::string error;
    ASSERT_TRUE(loadSceneFile(examplePath("demo.toml"), description, error)) << error;
    BuiltScene built(description);
    DemoScene demo;
    // These figures compare the structure built over the spheres. A mismatch here points to a
    // difference in the spheres or their order before the frames are looked at.
    EXPECT_EQ(built.scene.leafCount, demo.scene.leafCount);
    EXPECT_EQ(built.scene.elementCount, demo.scene.elementCount);
    EXPECT_TRUE(same(built.scene.averageDepth, demo.scene.averageDepth));

    const CameraSettings& c = description.camera;
    // The camera is made from the file's settings, whereas the demo's frame uses
    // demoStartCamera(), so a wrong camera value in the file can also show up as different pixels.
    const FlyCamera camera(c.position, c.viewPlane, c.angles, c.damping, c.thrust, c.turnRate,
                           {0.0f, 0.0f, 0.0f});
    // Time 0 is moved to explicitly as well, because the built lights start at the position stored
    // in their entry and not at a point on their path.
    for (double t : {0.0, 2.5, 7.75}) {
        SCOPED_TRACE(t);
        demo.moveLights(t);
        built.moveLights(description, t);
        // Compares the two frames word by word with no tolerance, so a single differing pixel
        // fails.
        EXPECT_EQ(frameOf(built.scene, camera, 96, 72),
                  frameOf(demo.scene, demoStartCamera(), 96, 72));
    }
}

}  // namespace
}  // namespace vrel
