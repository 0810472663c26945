#pragma once

// Wavefront OBJ models as meshes. The file is read by tinyobjloader (Debian's
// libtinyobjloader-dev); what vrel takes from it:
//   - vertices (v) and, where every corner of every face names one, vertex normals (vn), which
//     the triangles then interpolate; otherwise each triangle shades with its face normal;
//   - faces (f) of three or more corners, with positive or negative (relative) indices; a
//     polygon is split into a fan of triangles from its first corner, which is right for the
//     convex polygons that modelling tools write;
//   - nothing else: texture coordinates, groups, smoothing groups, lines, points, and the
//     materials and textures of mtllib and usemtl are ignored (the scene gives the model one
//     material of its own).
// Triangles without area are dropped and counted. A face the library cannot read, one with
// fewer than three corners or a corner that is not a whole number, an index naming no vertex
// or normal, and a vertex coordinate that is not a finite number (the library itself would
// read "nan" as 0) are refused with one line naming the file and the line. To name the line,
// the text is first indexed line by line, as the library splits it, and checked where the
// library is lenient.

#include <cstddef>
#include <string>
#include <string_view>

#include "app/model_transform.h"
#include "core/vec3.h"
#include "geometry/mesh.h"

namespace vrel {

// Larger files are refused before they are read.
inline constexpr std::size_t kMaxObjFileBytes = std::size_t{256} << 20;
// At most this many triangles from one model (some 600 MB of mesh and tree).
inline constexpr std::size_t kMaxObjTriangles = std::size_t{1} << 22;
// The most corners of one face (the library counts them in a byte).
inline constexpr int kMaxObjFaceCorners = 255;
// The largest magnitude of a placed coordinate, as for a scene's spheres.
inline constexpr double kMaxModelCoordinate = 1e6;

struct ObjLoadReport {
    std::size_t triangles = 0;           // added to the mesh
    std::size_t degenerateDropped = 0;   // triangles without area
};

// Reads OBJ text into `mesh`, which must have no vertices yet; `path` names it in messages.
// False, with one line in `error` (without a line break), when the text is refused; the mesh
// may then hold part of the model.
bool parseObjModel(std::string_view text, const std::string& path, const ModelTransform& transform, Mesh& mesh,
                   ObjLoadReport& report, std::string& error);

// parseObjModel on the file at `path`, which must be a regular file of at most
// kMaxObjFileBytes bytes.
bool loadObjModel(const std::string& path, const ModelTransform& transform, Mesh& mesh, ObjLoadReport& report,
                  std::string& error);

// The one warning line for a model that lost degenerate triangles, or "" when none were.
std::string degenerateWarning(const std::string& path, const ObjLoadReport& report);

}  // namespace vrel
