// OBJ models: a table of valid files and what they make, a table of broken ones and the one
// line each is refused with, and the placement of a model in the world.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "app/obj_model.h"
#include "geometry/mesh.h"

namespace vrel {
namespace {

// These tests feed OBJ text to parseObjModel, and files on disk to loadObjModel, then check the
// mesh, the report and the error text that come back. Two tables drive the parser: rows that must
// load, compared by counts, and rows that must fail, compared by the start of their message. Each
// run gets a new Mesh, report and error string, so no row sees what another left. The remaining
// tests cover the limit on a face's corners, paths on disk, and where a ModelTransform puts
// positions and normals.
struct ValidCase {
    const char* name;
    const char* text;
    std::size_t triangles;
    std::size_t dropped;
    // Holds for the mesh as a whole: a single corner without a normal makes it false, even if
    // other faces name one at every corner.
    bool vertexNormals;
};

// A face of n corners becomes a fan of n - 2 triangles, so the quad and the pentagon give 2 + 3 =
// 5. Negative indices count back from the vertices read so far: with three read, -3 is the first;
// once a fourth follows, -4 is. In the row without area, 1 2 3 lies on a line and 1 1 4 repeats a
// corner, 1 2 4 stays, and the quad's fan loses 1 2 3 but keeps 1 3 4: two kept, three dropped.
const ValidCase kValid[] = {
    {"one triangle", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", 1, 0, false},
    {"a quad and a pentagon, split into fans", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv -1 0.5 0\nf 1 2 3 4\nf 1 2 3 4 5\n", 5, 0,
     false},
    {"negative (relative) indices", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf -3 -2 -1\nv 0 0 1\nf -4 -3 -1\n", 2, 0, false},
    {"texture coordinates and normals at every corner",
     "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvn 0 0 1\nvn 0 0.1 1\nf 1/1/1 2/1/2 3/1/1\nf 1//2 3//1 2//2\n", 2, 0, true},
    {"normals at some corners only: face normals", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\nf 1//1 2//1 3//1\nf 1 3 2\n", 2,
     0, false},
    {"everything else ignored",
     "# a comment\nmtllib nowhere.mtl\no thing\ng part\ns 1\nusemtl shiny\nv 0 0 0 1\nv 1 0 0 0.5 0.5 0.5\nv 0 1 0\n"
     "vt 0.5 0.5\nvp 0.1\nl 1 2\np 3\n\n   \nf 1/1 2/1 3/1\n",
     1, 0, false},
    {"CR LF and lone CR line ends", "v 0 0 0\r\nv 1 0 0\rv 0 1 0\r\nf 1 2 3", 1, 0, false},
    {"triangles without area dropped and counted",
     "v 0 0 0\nv 1 0 0\nv 2 0 0\nv 0 1 0\nf 1 2 3\nf 1 1 4\nf 1 2 4\nf 1 2 3 4\n", 2, 3, false},
    {"no faces at all", "v 0 0 0\nv 1 0 0\n", 0, 0, false},
    {"an empty file", "", 0, 0, false},
};

TEST(ObjModel, ValidFilesMakeTheirTriangles) {
    for (const ValidCase& c : kValid) {
        SCOPED_TRACE(c.name);
        Mesh mesh(nullptr);
        ObjLoadReport report;
        std::string error;
        ASSERT_TRUE(parseObjModel(c.text, "m.obj", ModelTransform{}, mesh, report, error)) << error;
        EXPECT_EQ(report.triangles, c.triangles);
        EXPECT_EQ(mesh.triangles().size(), c.triangles);
        EXPECT_EQ(report.degenerateDropped, c.dropped);
        EXPECT_EQ(mesh.hasVertexNormals(), c.vertexNormals);
        // The warning must be empty exactly when nothing was dropped, so a clean model stays
        // silent.
        EXPECT_EQ(degenerateWarning("m.obj", report).empty(), c.dropped == 0);
    }
}

struct BrokenCase {
    const char* name;
    const char* text;
    const char* error;  // the message starts with this
};

const BrokenCase kBroken[] = {
    {"a face of two corners", "v 0 0 0\nv 1 0 0\nv 0 1 0\n\nf 1 2\n", "m.obj:5: a face needs at least three corners"},
    {"a face corner that is no number", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 x\n", "m.obj:4: malformed face corner 'x'"},
    {"a fractional corner", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2.5 3\n", "m.obj:4: malformed face corner '2.5'"},
    {"a corner with four parts", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1/1/1/1 2 3\n", "m.obj:4: malformed face corner"},
    {"an index too large for any int", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 99999999999\n", "m.obj:4: malformed face corner"},
    {"index 0", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 0 1 2\n", "m.obj:4: vertex index 0 names no vertex"},
    {"an index beyond the vertices", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\nf 1 2 4\n", "m.obj:5: corner 3 names no vertex"},
    {"a relative index before the first vertex", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf -4 1 2\n", "m.obj:4: corner 1 names no vertex"},
    {"a normal index beyond the normals", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\nf 1//1 2//2 3//1\n",
     "m.obj:5: corner 2 names no normal"},
    {"a NaN coordinate", "v 0 0 0\nv nan 0 0\n", "m.obj:2: coordinate 'nan' is not finite"},
    {"an infinite coordinate", "v 0 0 0\nv 1 1e999 0\n", "m.obj:2: coordinate '1e999' is not finite"},
    {"a coordinate that is no number", "v 0 0 0\nv 1 0 zero\n", "m.obj:2: coordinate 'zero' is not a number"},
    {"a vertex of two coordinates", "v 0 0\n", "m.obj:1: a vertex needs three coordinates"},
    {"a NaN normal", "vn nan 0 1\n", "m.obj:1: coordinate 'nan' is not finite"},
    {"a vertex beyond the placed range", "v 0 0 0\nv 2e6 0 0\nv 0 1 0\nf 1 2 3\n", "m.obj:2: the vertex lies beyond 1e6"},
    {"a control character in a corner", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\x01\n", "m.obj:4: malformed face corner '3\\x01'"},
};

TEST(ObjModel, BrokenFilesAreRefusedWithOneLineNamingTheFileAndLine) {
    for (const BrokenCase& c : kBroken) {
        SCOPED_TRACE(c.name);
        Mesh mesh(nullptr);
        ObjLoadReport report;
        std::string error;
        EXPECT_FALSE(parseObjModel(c.text, "m.obj", ModelTransform{}, mesh, report, error));
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test; the rest of the message may vary.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos);
    }
}

// The library counts a face's corners in a byte: a larger face would be misread, so it is
// refused; 255 corners still read, as a fan of 253 triangles.
TEST(ObjModel, FacesOfMoreThan255CornersAreRefused) {
    for (const int corners : {255, 256}) {
        std::string text;
        for (int k = 0; k < corners; ++k) {
            // The corners are spread evenly round the unit circle, which gives a convex outline
            // without repeated points.
            const double angle = 6.283185307179586 * k / corners;
            text += "v " + std::to_string(std::cos(angle)) + " " + std::to_string(std::sin(angle)) + " 0\n";
        }
        text += "f";
        for (int k = 1; k <= corners; ++k) text += " " + std::to_string(k);
        text += "\n";
        Mesh mesh(nullptr);
        ObjLoadReport report;
        std::string error;
        const bool read = parseObjModel(text, "m.obj", ModelTransform{}, mesh, report, error);
        EXPECT_EQ(read, corners <= 255) << error;
        if (read) {
            // With this many corners, written to six decimals, some fan triangles are very thin.
            // Adding the dropped ones keeps the check at 255 - 2 = 253 whichever side of the area
            // limit they fall.
            EXPECT_EQ(report.triangles + report.degenerateDropped, 253u);
        } else {
            EXPECT_EQ(error.rfind("m.obj:" + std::to_string(corners + 1) + ": a face of 256 corners", 0), 0u) << error;
        }
    }
}

TEST(ObjModel, MissingFilesAndDirectoriesAreRefusedByName) {
    Mesh mesh(nullptr);
    ObjLoadReport report;
    std::string error;
    EXPECT_FALSE(loadObjModel("/nonexistent/bunny.obj", ModelTransform{}, mesh, report, error));
    EXPECT_NE(error.find("/nonexistent/bunny.obj"), std::string::npos) << error;
    EXPECT_FALSE(loadObjModel("/tmp", ModelTransform{}, mesh, report, error));
    // The error string still holds the first refusal before this call, so the check asks for text
    // that only the second can supply.
    EXPECT_NE(error.find("/tmp: it is a directory"), std::string::npos) << error;
}

TEST(ObjModel, ReadsAFileFromDisk) {
    const std::string path = ::testing::TempDir() + "vrel-obj-model-test.obj";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\n", file);
    // Closing flushes the buffered text, which must be on disk before the loader opens the path.
    std::fclose(file);
    Mesh mesh(nullptr);
    ObjLoadReport report;
    std::string error;
    // An EXPECT rather than an ASSERT, so a failed load still reaches the removal of the file
    // below.
    EXPECT_TRUE(loadObjModel(path, ModelTransform{}, mesh, report, error)) << error;
    EXPECT_EQ(report.triangles, 2u);
    std::remove(path.c_str());
}

// Scaled, then turned about x, then y, then z, then moved: (1, 0, 0) scaled by 2 and turned a
// quarter about z is (0, 2, 0); a quarter about x first leaves it where it is; about y first,
// it goes to (0, 0, -2), which a quarter about z leaves.
TEST(ObjModel, PlacementScalesThenTurnsAboutXThenYThenZThenMoves) {
    // The arc cosine of 0 is half of pi, a quarter turn in radians.
    const double quarter = std::acos(0.0);
    struct Case {
        Vec3 rotation;
        Vec3 expected;
    };
    // The last two rows pin the order. Turning about z before x would end at (10, 20, 32) instead
    // of (10, 22, 30), and z before y at (10, 22, 30) instead of (10, 20, 28).
    const Case cases[] = {
        {{0, 0, static_cast<float>(quarter)}, {10, 22, 30}},
        {{static_cast<float>(quarter), 0, static_cast<float>(quarter)}, {10, 22, 30}},
        {{0, static_cast<float>(quarter), static_cast<float>(quarter)}, {10, 20, 28}},
    };
    for (const Case& c : cases) {
        Mesh mesh(nullptr);
        ObjLoadReport report;
        std::string error;
        const ModelTransform transform{2.0f, c.rotation, {10, 20, 30}};
        // The vertex under test comes first, so it is position 0. The other two only complete a
        // triangle with area, and all three corners share the one normal.
        ASSERT_TRUE(parseObjModel("v 1 0 0\nvn 1 0 0\nv 0 0 0\nv 0 0 1\nf 1//1 2//1 3//1\n", "m.obj", transform, mesh, report,
                                  error))
            << error;
        const Vec3 p = mesh.positions()[0];
        EXPECT_NEAR(p.x, c.expected.x, 1e-5f);
        EXPECT_NEAR(p.y, c.expected.y, 1e-5f);
        EXPECT_NEAR(p.z, c.expected.z, 1e-5f);
        // The normal turns with the model (and is not moved).
        const Vec3 n = mesh.normals()[0];
        // Taking off the move and the scale leaves the pure rotation of (1, 0, 0): for the first
        // row (0, (22 - 20) / 2, 0) = (0, 1, 0). A normal still carrying the scale would have
        // length 2 and fail.
        EXPECT_NEAR(n.x, (c.expected.x - 10) / 2, 1e-6f);
        EXPECT_NEAR(n.y, (c.expected.y - 20) / 2, 1e-6f);
        EXPECT_NEAR(n.z, (c.expected.z - 30) / 2, 1e-6f);
    }
}

}  // namespace
}  // namespace vrel
