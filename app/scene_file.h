#pragma once

// Scene files: a TOML document that starts with format = "vrel-scene" and version = 1 and
// describes materials, spheres, lights, the camera and the view (docs/scenes.md has every field).
// A file is read whole into a SceneDescription, or refused with one line that names the file,
// the line and column where that is known, and the field and what was expected there.

#include <cstddef>
#include <string>
#include <string_view>

#include "app/scene_description.h"

namespace vrel {

inline constexpr int kSceneFormatVersion = 1;
// Larger files are refused before they are read.
inline constexpr std::size_t kMaxSceneFileBytes = std::size_t{256} << 20;
// The most tables, arrays and values a file may make (as measureToml bounds them): reading a
// file builds each one on the heap first, so this caps that memory at about 2 GiB. It leaves
// room for some 1.2 million spheres written one to a line.
inline constexpr std::size_t kMaxSceneNodes = std::size_t{1} << 24;
// The most dots in one dotted key or table header; the format itself needs two
// (lights.path.frequency). Each dot nests a table one level deeper.
inline constexpr int kMaxSceneKeyDots = 8;
// The largest magnitude of any number in a scene. Coordinates and radii stay far enough below
// the float range that the sphere test's squares (about 1e13 at most) cannot overflow.
inline constexpr double kMaxSceneNumber = 1e6;

// Checks the name of a sphere generator; false, with a one-line reason in `reason`, for a name
// it does not know.
using GeneratorNameCheck = bool (*)(const std::string& name, std::string& reason);

// Reads a scene from `text`; `path` names it in messages. On success `scene` receives the
// whole description; on failure `scene` is left as it was and `error` receives one line
// (without a line break). A generator name is accepted as it stands when `checkGenerator` is
// null.
bool parseScene(std::string_view text, const std::string& path, SceneDescription& scene,
                std::string& error, GeneratorNameCheck checkGenerator = nullptr);

// parseScene on the contents of the file at `path`, which must be a regular file of at most
// kMaxSceneFileBytes bytes (anything else is refused before it is read).
bool loadSceneFile(const std::string& path, SceneDescription& scene, std::string& error,
                   GeneratorNameCheck checkGenerator = nullptr);

}  // namespace vrel
