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
// The most tables, arrays and values a file may make (as measureToml bounds them). Reading a
// file builds each of them on the heap first, at up to some 240 bytes apiece (measured with
// short table headers; a list of numbers takes 76), so this caps that memory at about 2 GiB.
// Spheres written one to a line take 14 apiece: some 600,000 spheres fit.
inline constexpr std::size_t kMaxSceneNodes = std::size_t{1} << 23;
// The most dots in one dotted key or table header; the format itself needs one (path.frequency
// in a light). Each dot nests a table one level deeper.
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
