/*
 * Turns OBJ text into a placed mesh by going over the same text twice: an index pass notes the
 * line of each vertex, normal and face and refuses malformed ones, then tinyobjloader parses the
 * values. The two results are joined by order alone, entry i of one belonging to entry i of the
 * other, and that is how a late failure can still name its line. Corner indices and the triangle
 * limit are checked before the mesh is touched. After that the vertices are placed, the corners
 * mapped to mesh vertices and the faces cut into fans. A failure stops the work at once, with its
 * reason in `error`.
 */
#include "app/obj_model.h"

#include <tiny_obj_loader.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/regular_file.h"

namespace vrel {

namespace {

// Line breaks are not blanks here because Indexer::run has already cut the text at them.
bool isBlank(char c) { return c == ' ' || c == '\t'; }

// What the index pass learns: the line of every vertex and of every face, in the order the
// library keeps them.
struct LineIndex {
    // Entry i belongs to the library's element i, counted from 0; the lines themselves count from
    // 1.
    std::vector<std::size_t> vertexLines;
    std::vector<std::size_t> normalLines;
    std::vector<std::size_t> faceLines;
};

// A corner of a face: v, v/t, v//n or v/t/n, each a whole number of at most nine digits
// (which the library reads with atoi), optionally negative.
bool wellFormedCorner(const char* begin, const char* end) {
    // The number of slashes passed: 0 in the vertex index, 1 in the texture coordinate, 2 in the
    // normal. In 3//7 the middle part is empty and allowed, and 7 ends the corner at part 2.
    int part = 0;
    const char* p = begin;
    while (true) {
        const char* start = p;
        if (p != end && *p == '-') ++p;
        const char* digits = p;
        while (p != end && *p >= '0' && *p <= '9') ++p;
        // A part may be empty only without a sign, so 1/-/2 is refused. Nine digits stay within an
        // int: 999999999 is below 2^31.
        const bool empty = p == digits;
        // Only the texture coordinate (the middle part) may be left out, as in v//n.
        if ((empty && part != 1) || p - digits > 9 || (empty && p != start)) return false;
        if (p == end) return true;
        if (*p != '/' || ++part > 2) return false;
        ++p;
        // Without this test 3/ would pass, since the next turn would find an empty middle part at
        // the end of the corner.
        if (p == end) return false;
    }
}

// Keeps references to the path and the error string, so both must outlive it. It stops at the
// first line it refuses.
class Indexer {
public:
    Indexer(const std::string& path, std::string& error) : path_(path), error_(error) {}

    bool run(std::string_view text, LineIndex& index) {
        std::size_t line = 0;
        std::size_t at = 0;
        // Lines end at \n, \r\n or a lone \r, as the library splits them.
        while (at < text.size()) {
            std::size_t end = at;
            while (end < text.size() && text[end] != '\n' && text[end] != '\r') ++end;
            // Blank and ignored lines count too, so the number matches what an editor shows.
            ++line;
            // The library reads a line as a C string: it ends at a NUL.
            std::string content(text.substr(at, end - at));
            content.resize(std::char_traits<char>::length(content.c_str()));
            if (!indexLine(content, line, index)) return false;
            at = end;
            // A \r\n pair is stepped over as one break; counted as two it would add an empty line
            // and shift all later numbers. A last line without a break leaves `at` at the end of
            // the text.
            if (at < text.size()) at += text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n' ? 2 : 1;
        }
        return true;
    }

private:
    bool fail(std::size_t line, const std::string& what) {
        error_ = printable(path_) + ":" + std::to_string(line) + ": " + what;
        return false;
    }

    // The blank required after the keyword keeps vt or vp from being taken for v. The line is
    // recorded before it is checked, which does no harm as a failed check ends the whole load.
    bool indexLine(const std::string& content, std::size_t line, LineIndex& index) {
        const char* p = content.c_str();
        while (isBlank(*p)) ++p;
        if (p[0] == 'v' && isBlank(p[1])) {
            index.vertexLines.push_back(line);
            return checkVertex(p + 2, line);
        }
        if (p[0] == 'v' && p[1] == 'n' && isBlank(p[2])) {
            index.normalLines.push_back(line);
            return checkVertex(p + 3, line);
        }
        if (p[0] == 'f' && isBlank(p[1])) {
            index.faceLines.push_back(line);
            return checkFace(p + 2, line);
        }
        // Other keywords, comments and empty lines pass unchecked and unrecorded.
        return true;
    }

    // Three finite numbers first; whatever follows (a weight, a colour) is the library's.
    bool checkVertex(const char* p, std::size_t line) {
        for (int k = 0; k < 3; ++k) {
            while (isBlank(*p)) ++p;
            const char* start = p;
            while (*p != '\0' && !isBlank(*p)) ++p;
            const std::string token(start, p);
            if (token.empty()) return fail(line, "a vertex needs three coordinates");
            char* used = nullptr;
            const double value = std::strtod(token.c_str(), &used);
            // strtod stops at the first character it cannot use, so 1.5x is caught by the unread
            // tail.
            if (used != token.c_str() + token.size()) {
                return fail(line, "coordinate '" + printable(token) + "' is not a number");
            }
            // strtod accepts nan and inf as numbers and turns 1e999 into infinity, hence a test of
            // its own.
            if (!std::isfinite(value)) return fail(line, "coordinate '" + printable(token) + "' is not finite");
        }
        return true;
    }

    bool checkFace(const char* p, std::size_t line) {
        int corners = 0;
        while (true) {
            while (isBlank(*p)) ++p;
            if (*p == '\0') break;
            const char* start = p;
            while (*p != '\0' && !isBlank(*p)) ++p;
            if (!wellFormedCorner(start, p)) {
                return fail(line, "malformed face corner '" + printable(std::string(start, p)) + "'");
            }
            // Index 0 names nothing (indices count from 1, or back from -1).
            if (std::atoi(start) == 0) return fail(line, "vertex index 0 names no vertex");
            ++corners;
        }
        if (corners < 3) return fail(line, "a face needs at least three corners, this one has " + std::to_string(corners));
        // The library keeps a face's corner count in a byte.
        if (corners > kMaxObjFaceCorners) {
            return fail(line, "a face of " + std::to_string(corners) + " corners; at most " +
                                  std::to_string(kMaxObjFaceCorners) + " are read");
        }
        return true;
    }

    const std::string& path_;
    std::string& error_;
};

// Rz Ry Rx, row by row.
struct Rotation {
    double m[3][3];

    // The angles are widened first, so the matrix is built in double. A z angle of a quarter turn
    // takes (1, 0, 0) to (0, 1, 0).
    explicit Rotation(Vec3 angles) {
        const double cx = std::cos(double{angles.x}), sx = std::sin(double{angles.x});
        const double cy = std::cos(double{angles.y}), sy = std::sin(double{angles.y});
        const double cz = std::cos(double{angles.z}), sz = std::sin(double{angles.z});
        const double rx[3][3] = {{1, 0, 0}, {0, cx, -sx}, {0, sx, cx}};
        const double ry[3][3] = {{cy, 0, sy}, {0, 1, 0}, {-sy, 0, cy}};
        const double rz[3][3] = {{cz, -sz, 0}, {sz, cz, 0}, {0, 0, 1}};
        double ryx[3][3];
        // The rightmost factor acts first on a vector, so x is multiplied in before y, and y
        // before z.
        multiply(ry, rx, ryx);
        multiply(rz, ryx, m);
    }

    // `out` must be neither `a` nor `b`, as it is written while both are still being read; hence
    // the separate ryx.
    static void multiply(const double a[3][3], const double b[3][3], double out[3][3]) {
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) out[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
        }
    }

    // `out` must not be `v`, for the same reason.
    void apply(const double v[3], double out[3]) const {
        for (int i = 0; i < 3; ++i) out[i] = m[i][0] * v[0] + m[i][1] * v[1] + m[i][2] * v[2];
    }
};

}  // namespace

bool parseObjModel(std::string_view text, const std::string& path, const ModelTransform& transform, Mesh& mesh,
                   ObjLoadReport& report, std::string& error) {
    // Counts from an earlier call must not leak into this one, even when the text is refused.
    report = ObjLoadReport{};
    LineIndex lines;
    if (!Indexer(path, error).run(text, lines)) return false;

    tinyobj::attrib_t attrib;
    std::vector<tinyobj::shape_t> shapes;
    std::vector<tinyobj::material_t> materials;
    std::string warning, libraryError;
    std::istringstream stream{std::string(text)};
    // No material reader: mtllib and usemtl are ignored; no triangulation: the faces keep
    // their corners, one face per f line, so that each can be traced to its line.
    if (!tinyobj::LoadObj(&attrib, &shapes, &materials, &warning, &libraryError, &stream, nullptr, false)) {
        // `error` must stay one line, so only the first line of the library's message is kept;
        // without a break, find gives npos and substr takes it whole.
        std::string reason = libraryError.substr(0, libraryError.find('\n'));
        error = printable(path) + ": " + printable(reason.empty() ? "the model cannot be read" : reason);
        return false;
    }
    const std::size_t vertexCount = attrib.vertices.size() / 3;
    const std::size_t normalCount = attrib.normals.size() / 3;
    // Matching by order holds only if both passes saw the same number of elements; otherwise
    // messages would name wrong lines.
    if (vertexCount != lines.vertexLines.size() || normalCount != lines.normalLines.size()) {
        error = printable(path) + ": the model's vertices could not be matched to its lines";
        return false;
    }

    // Every face with its line; are there normals at every corner?
    struct Face {
        // Points into the index array of a shape, so `shapes` must stay unchanged while `faces` is
        // in use.
        const tinyobj::index_t* corners;
        int count;
        std::size_t line;
    };
    std::vector<Face> faces;
    faces.reserve(lines.faceLines.size());
    bool normalsEverywhere = true;
    std::size_t triangles = 0;
    for (const tinyobj::shape_t& shape : shapes) {
        // A shape's corners lie end to end: after a triangle and a quad the next face starts at
        // offset 7.
        std::size_t offset = 0;
        for (const unsigned char count : shape.mesh.num_face_vertices) {
            if (faces.size() >= lines.faceLines.size() || offset + count > shape.mesh.indices.size()) {
                error = printable(path) + ": the model's faces could not be matched to its lines";
                return false;
            }
            // The face is not yet in the list, so faces.size() is its own number, running on
            // across shapes.
            const Face face{shape.mesh.indices.data() + offset, count, lines.faceLines[faces.size()]};
            for (int k = 0; k < count; ++k) {
                const tinyobj::index_t& corner = face.corners[k];
                if (corner.vertex_index < 0 || static_cast<std::size_t>(corner.vertex_index) >= vertexCount) {
                    error = printable(path) + ":" + std::to_string(face.line) + ": corner " + std::to_string(k + 1) +
                            " names no vertex (the model has " + std::to_string(vertexCount) + ")";
                    return false;
                }
                // An index of -1 marks a corner without a normal. That is no error, but it
                // switches the whole model to face normals.
                if (corner.normal_index >= 0 && static_cast<std::size_t>(corner.normal_index) >= normalCount) {
                    error = printable(path) + ":" + std::to_string(face.line) + ": corner " + std::to_string(k + 1) +
                            " names no normal (the model has " + std::to_string(normalCount) + ")";
                    return false;
                }
                if (corner.normal_index < -1) {
                    error = printable(path) + ":" + std::to_string(face.line) + ": corner " + std::to_string(k + 1) +
                            " names no normal";
                    return false;
                }
                normalsEverywhere = normalsEverywhere && corner.normal_index >= 0;
            }
            faces.push_back(face);
            // A face of n corners gives n - 2 triangles. checkFace has refused fewer than three
            // corners, so the subtraction cannot wrap.
            triangles += static_cast<std::size_t>(count) - 2;
            offset += count;
        }
    }
    if (triangles > kMaxObjTriangles) {
        error = printable(path) + ": " + std::to_string(triangles) + " triangles, more than " +
                std::to_string(kMaxObjTriangles);
        return false;
    }

    // The vertices, placed; with normals, one per distinct (vertex, normal) pair.
    const Rotation rotation(transform.rotation);
    // Works in double and rounds to float only at the end, once the range check has passed.
    auto place = [&](std::size_t v, Vec3& out) {
        const double p[3] = {attrib.vertices[3 * v] * double{transform.scale}, attrib.vertices[3 * v + 1] * double{transform.scale},
                             attrib.vertices[3 * v + 2] * double{transform.scale}};
        double turned[3];
        rotation.apply(p, turned);
        for (int k = 0; k < 3; ++k) {
            const double placed = turned[k] + transform.translation[k];
            // Written as a negation so that NaN, which fails every comparison, is refused too.
            if (!(std::fabs(placed) <= kMaxModelCoordinate)) {
                error = printable(path) + ":" + std::to_string(lines.vertexLines[v]) +
                        ": the vertex lies beyond 1e6 once placed";
                return false;
            }
            out[k] = static_cast<float>(placed);
        }
        return true;
    };
    std::vector<std::uint32_t> corner;  // mesh vertex of each face corner, in face order
    // Without any face normalsEverywhere keeps its starting value of true, so the count is tested
    // as well.
    if (normalsEverywhere && normalCount > 0) {
        // A mesh vertex carries one normal, so a position is repeated for each normal it meets: a
        // cube of 8 vertices and 6 face normals becomes 24 mesh vertices.
        std::unordered_map<std::uint64_t, std::uint32_t> pairs;
        for (const Face& face : faces) {
            for (int k = 0; k < face.count; ++k) {
                const auto v = static_cast<std::uint64_t>(face.corners[k].vertex_index);
                const auto n = static_cast<std::uint64_t>(face.corners[k].normal_index);
                // The vertex fills the upper 32 bits and the normal the lower; both come from
                // non-negative ints, so they cannot overlap.
                const auto found = pairs.find(v << 32 | n);
                if (found != pairs.end()) {
                    corner.push_back(found->second);
                    continue;
                }
                Vec3 position;
                // Only vertices that a face uses are placed here, so an unused one beyond the
                // limit is not refused; the other branch places them all.
                if (!place(v, position)) return false;
                // Normals are turned but neither scaled nor moved: a uniform positive scale and a
                // shift leave directions as they are.
                const double normal[3] = {attrib.normals[3 * n], attrib.normals[3 * n + 1], attrib.normals[3 * n + 2]};
                double turned[3];
                rotation.apply(normal, turned);
                const std::uint32_t index = mesh.addVertex(
                    position, {static_cast<float>(turned[0]), static_cast<float>(turned[1]), static_cast<float>(turned[2])});
                pairs.emplace(v << 32 | n, index);
                corner.push_back(index);
            }
        }
    } else {
        // Unused vertices are added too, so that the library's index is also the mesh's. This
        // relies on the mesh starting empty.
        for (std::size_t v = 0; v < vertexCount; ++v) {
            Vec3 position;
            if (!place(v, position)) return false;
            mesh.addVertex(position);
        }
        for (const Face& face : faces) {
            for (int k = 0; k < face.count; ++k) corner.push_back(static_cast<std::uint32_t>(face.corners[k].vertex_index));
        }
    }

    // Each face as a fan from its first corner.
    mesh.reserve(mesh.positions().size(), triangles);
    std::size_t at = 0;
    for (const Face& face : faces) {
        // A pentagon gives corners (0, 1, 2), (0, 2, 3) and (0, 3, 4).
        for (int k = 1; k + 1 < face.count; ++k) {
            if (mesh.addTriangle(corner[at], corner[at + k], corner[at + k + 1]) == Mesh::Face::Added) {
                ++report.triangles;
            } else {
                ++report.degenerateDropped;
            }
        }
        // Moves on by the face's corners even when some of its triangles were dropped, to stay in
        // step with `corner`.
        at += static_cast<std::size_t>(face.count);
    }
    return true;
}

bool loadObjModel(const std::string& path, const ModelTransform& transform, Mesh& mesh, ObjLoadReport& report,
                  std::string& error) {
    std::string text;
    // The text is parsed only if the read succeeded; after a failed read `report` is left as the
    // caller had it.
    return readRegularFile(path, kMaxObjFileBytes, text, error) &&
           parseObjModel(text, path, transform, mesh, report, error);
}

std::string degenerateWarning(const std::string& path, const ObjLoadReport& report) {
    if (report.degenerateDropped == 0) return "";
    return "warning: " + printable(path) + ": " + std::to_string(report.degenerateDropped) +
           " triangle" + (report.degenerateDropped == 1 ? "" : "s") + " without area dropped";
}

}  // namespace vrel
