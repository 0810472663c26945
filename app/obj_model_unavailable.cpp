// The OBJ reader of a build without tinyobjloader (the Windows cross-build): every model is
// refused with one line that says why, so a scene that places one is refused as a whole
// instead of being shown without it.

#include "app/obj_model.h"

#include "app/regular_file.h"

namespace vrel {

namespace {

bool refuse(const std::string& path, std::string& error) {
    error = printable(path) + ": this build of vrel reads no OBJ models (it was made without tinyobjloader)";
    return false;
}

}  // namespace

bool parseObjModel(std::string_view, const std::string& path, const ModelTransform&, Mesh&, ObjLoadReport&,
                   std::string& error) {
    return refuse(path, error);
}

bool loadObjModel(const std::string& path, const ModelTransform&, Mesh&, ObjLoadReport&, std::string& error) {
    return refuse(path, error);
}

// No model is read here, so none loses a triangle.
std::string degenerateWarning(const std::string&, const ObjLoadReport&) { return ""; }

}  // namespace vrel
