/*
 * Turns the text of a TOML scene file into a SceneDescription of plain values, or into an error
 * message that names the path. loadSceneFile reads the file under a size limit and hands the text
 * to parseScene, which measures it before the TOML library sees it, parses it and walks the
 * resulting tree with a SceneReader. The reader takes the sections in a fixed order: materials
 * come before spheres and the generator, which look material names up in the index the materials
 * leave behind. Each step returns false once it has written the error, so the first fault ends the
 * chain. The caller's scene is assigned only after the whole document is accepted.
 */
#include "app/scene_file.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <iterator>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/regular_file.h"
#include "app/toml_library.h"
#include "app/toml_limits.h"

namespace vrel {

namespace {

// Which numbers a field takes; every bound lies within kMaxSceneNumber.
struct Range {
    double min;
    double max;
    bool aboveMin;     // the minimum itself is excluded
    // Completes "expected ..." in number() and, for a sphere's radius, "missing; expected ..." in
    // failMissing(), so it has to read as a noun phrase.
    const char* what;  // how a message names the range
};

// The wording spells the limit out by hand, so it has to change together with kMaxSceneNumber.
constexpr Range kAnyNumber{-kMaxSceneNumber, kMaxSceneNumber, false, "a number from -1e6 to 1e6"};
constexpr Range kPositive{0.0, kMaxSceneNumber, true, "a number above 0, at most 1e6"};
// Colours and reflectivity: the shading adds and multiplies them and relies on no channel
// ever being negative.
constexpr Range kNonNegative{0.0, kMaxSceneNumber, false, "a number from 0 to 1e6"};
// Used for the camera's damping and the attenuation base. Both ends are allowed: a base of 1 means
// no loss with distance, since 1 to any power is 1.
constexpr Range kFraction{0.0, 1.0, false, "a number from 0 to 1"};

// Supplies the "got ..." half of a message. Whole numbers and other numbers are told apart because
// TOML does so: 1 is an integer and 1.0 a float, and the version field takes only the first.
const char* typeName(const toml::node& node) {
    switch (node.type()) {
        case toml::node_type::table:
            return "a table";
        case toml::node_type::array:
            return "a list";
        case toml::node_type::string:
            return "a string";
        case toml::node_type::integer:
            return "a whole number";
        case toml::node_type::floating_point:
            return "a number";
        case toml::node_type::boolean:
            return "true or false";
        case toml::node_type::date:
        case toml::node_type::time:
        case toml::node_type::date_time:
            return "a date or time";
        default:
            return "nothing";
    }
}

// Nine significant digits keep a short value short (0.1 prints as 0.1). The longest result, such
// as -1.23456789e-308, has 16 characters and fits the buffer.
std::string numberText(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

// For text taken from the file: a newline inside a name comes out as \x0a, so the message stays on
// one line.
std::string quoted(std::string_view text) {
    return "\"" + printable(std::string(text)) + "\"";
}

// Indices count from 0, so the first sphere in the file is reported as spheres[0].
std::string indexed(const std::string& list, std::size_t index) {
    return list + "[" + std::to_string(index) + "]";
}

// Serves two checks: the keys read() accepts at the root, and the hint knownFields() gives for a
// key that landed in the wrong section. A new top-level field has to be listed here, or it is
// refused before its reader runs.
constexpr std::string_view kTopLevelFields[] = {"format",  "version", "attenuation_base",
                                                "aspect",  "camera",  "materials",
                                                "spheres", "lights",  "generator"};

// Fills a SceneDescription from a parsed document, field by field, stopping at the first
// fault with its message in `error`.
class SceneReader {
  public:
    // The path and the error are held by reference, so both must outlive the reader.
    SceneReader(const std::string& path, GeneratorNameCheck checkGenerator, std::string& error)
        : path_(path), checkGenerator_(checkGenerator), error_(error) {}

    // The header is checked before the field names, so a TOML file of some other kind is told it
    // is not a scene instead of having its first unknown key reported. A reader serves one
    // document: the material index and lines are not cleared between calls. On failure the scene
    // may be partly filled, which is why parseScene passes a local one.
    bool read(const toml::table& root, SceneDescription& scene) {
        return readHeader(root) &&
               knownFields(root, "", std::begin(kTopLevelFields), std::end(kTopLevelFields)) &&
               readMaterials(root, scene) && readSpheres(root, scene) && readLights(root, scene) &&
               readCamera(root, scene.camera) && readSettings(root, scene) &&
               readGenerator(root, scene);
    }

  private:
    // ---- messages ----

    bool fail(const toml::source_region& where, const std::string& field, const std::string& what) {
        // Replaces any earlier text in the error. A full message looks like "a.toml:12:10:
        // spheres[0].radius: expected ...". The result is false in every case, so a caller can
        // report and leave with one return statement.
        error_ = printable(path_);
        if (where.begin.line != 0) {
            error_ +=
                ":" + std::to_string(where.begin.line) + ":" + std::to_string(where.begin.column);
        }
        error_ += ": " + (field.empty() ? what : printable(field) + ": " + what);
        return false;
    }

    bool failMissing(const toml::node& table, const std::string& prefix, std::string_view key,
                     const char* expected) {
        // An absent key has no position of its own, so the message points at the table that should
        // have held it.
        return fail(table.source(), join(prefix, key),
                    std::string("missing; expected ") + expected);
    }

    static std::string join(const std::string& prefix, std::string_view key) {
        // The root table has an empty prefix and yields "version", while "camera" and "damping"
        // yield "camera.damping".
        return prefix.empty() ? std::string(key) : prefix + "." + std::string(key);
    }

    // ---- the shape of tables and lists ----

    // Refuses the first key (in file order) that is not one of `known`.
    bool knownFields(const toml::table& table, const std::string& prefix,
                     std::initializer_list<std::string_view> known) {
        // The array behind the initializer list lives until the caller's full expression ends, so
        // these pointers stay valid throughout the call.
        return knownFields(table, prefix, known.begin(), known.end());
    }

    bool knownFields(const toml::table& table, const std::string& prefix,
                     const std::string_view* knownBegin, const std::string_view* knownEnd) {
        // The library iterates a table in order of key text, not of position in the file. The loop
        // therefore visits every key and keeps the unknown one that stands earliest.
        const toml::key* first = nullptr;
        for (auto&& [key, value] : table) {
            if (std::find(knownBegin, knownEnd, key.str()) != knownEnd) continue;
            const auto& at = key.source().begin;
            // Pairs compare the line first and the column second, so a key at 3:10 comes before
            // one at 4:1.
            if (first == nullptr ||
                std::make_pair(at.line, at.column) <
                    std::make_pair(first->source().begin.line, first->source().begin.column)) {
                // The key belongs to the table, not to the loop step, so the pointer is still good
                // after the loop.
                first = &key;
            }
        }
        if (first == nullptr) return true;
        std::string list;
        for (const std::string_view* name = knownBegin; name != knownEnd; ++name) {
            list += (list.empty() ? "" : ", ") + std::string(*name);
        }
        std::string message = "unknown field (expected one of: " + list + ")";
        // TOML puts every key after a [section] header into that section.
        if (!prefix.empty() && isTopLevelField(first->str())) {
            // For example, aspect = "crop" written below [camera] arrives here as camera.aspect.
            message += "; a top-level field must come before the first [section]";
        }
        return fail(first->source(), join(prefix, first->str()), message);
    }

    static bool isTopLevelField(std::string_view key) {
        return std::find(std::begin(kTopLevelFields), std::end(kTopLevelFields), key) !=
               std::end(kTopLevelFields);
    }

    const toml::table* tableAt(const toml::node& node, const std::string& field) {
        // Null means the message is already written, so callers just return false. The table
        // belongs to the parsed document, and the pointer lasts only as long as that does.
        const toml::table* table = node.as_table();
        if (table == nullptr)
            fail(node.source(), field, std::string("expected a table, got ") + typeName(node));
        return table;
    }

    // A list of tables, written either as [[name]] sections or as name = [{...}, ...].
    const toml::array* tableListAt(const toml::node& node, const std::string& field) {
        // Checks only that the node is a list; each element is checked by tableAt() in the
        // section's own loop. An empty list is accepted and adds nothing to the scene.
        const toml::array* list = node.as_array();
        if (list == nullptr) {
            fail(node.source(), field,
                 std::string("expected a list of tables, got ") + typeName(node));
        }
        return list;
    }

    // ---- values ----

    bool number(const toml::node& node, const std::string& field, const Range& range, float& out) {
        double value;
        if (const auto* whole = node.as_integer()) {
            const std::int64_t v = whole->get();
            // Compared as integers, before the conversion to double could round: 9007199254740993,
            // which no double holds, is refused with its exact digits in the message.
            if (v < -static_cast<std::int64_t>(kMaxSceneNumber) ||
                v > static_cast<std::int64_t>(kMaxSceneNumber)) {
                return fail(node.source(), field,
                            std::string("expected ") + range.what + ", got " + std::to_string(v));
            }
            value = static_cast<double>(v);
        } else if (const auto* real = node.as_floating_point()) {
            value = real->get();
            // TOML accepts inf and nan as floats. They are stopped here, so the range tests below
            // deal only with finite values.
            if (!std::isfinite(value)) {
                return fail(node.source(), field,
                            "expected a finite number, got " + numberText(value));
            }
        } else {
            return fail(node.source(), field,
                        std::string("expected a number, got ") + typeName(node));
        }
        // The lower bound is exclusive or inclusive by range: 0 fails kPositive but passes
        // kNonNegative. The upper bound is inclusive in both cases.
        const bool tooLow = range.aboveMin ? !(value > range.min) : !(value >= range.min);
        if (tooLow || value > range.max) {
            return fail(node.source(), field,
                        std::string("expected ") + range.what + ", got " + numberText(value));
        }
        // The one narrowing: the nearest float, as a float literal of the same digits gives.
        out = static_cast<float>(value);
        // A value can lie above the minimum as a double and still narrow onto it: a radius of
        // 1e-50 passes the test above, but the nearest float is 0. Without this second test a
        // field meant to be positive could hold zero.
        if (range.aboveMin && !(out > static_cast<float>(range.min))) {
            return fail(node.source(), field,
                        std::string("expected ") + range.what + ", got " + numberText(value) +
                            ", which is 0 as a 32-bit float");
        }
        return true;
    }

    bool triple(const toml::node& node, const std::string& field, const Range& range,
                float out[3]) {
        // The size is settled before any element is fetched, because get() returns null past the
        // end and the loop dereferences it. On failure the earlier elements of out may already be
        // written, so callers pass a scratch array.
        const toml::array* list = node.as_array();
        if (list == nullptr || list->size() != 3) {
            const std::string got =
                list == nullptr ? typeName(node) : "a list of " + std::to_string(list->size());
            return fail(node.source(), field, "expected a list of three numbers, got " + got);
        }
        for (std::size_t i = 0; i < 3; ++i) {
            if (!number(*list->get(i), indexed(field, i), range, out[i])) return false;
        }
        return true;
    }

    bool vector(const toml::node& node, const std::string& field, const Range& range, Vec3& out) {
        // Collected in a local array first, so out keeps its old value unless all three numbers
        // are accepted.
        float v[3];
        if (!triple(node, field, range, v)) return false;
        out = {v[0], v[1], v[2]};
        return true;
    }

    bool colour(const toml::node& node, const std::string& field, Color& out) {
        float v[3];
        if (!triple(node, field, kNonNegative, v)) return false;
        out = {v[0], v[1], v[2]};
        return true;
    }

    bool text(const toml::node& node, const std::string& field, std::string& out) {
        const auto* value = node.as_string();
        if (value == nullptr)
            return fail(node.source(), field,
                        std::string("expected a string, got ") + typeName(node));
        out = value->get();
        return true;
    }

    // ---- the sections ----

    bool readHeader(const toml::table& root) {
        const toml::node* format = root.get("format");
        if (format == nullptr) {
            // This concerns the file as a whole, so the message carries neither a field nor a
            // position.
            return fail({}, "", "not a vrel scene file: it has no line format = \"vrel-scene\"");
        }
        std::string name;
        if (!text(*format, "format", name)) return false;
        if (name != "vrel-scene") {
            return fail(format->source(), "format", "expected \"vrel-scene\", got " + quoted(name));
        }
        const toml::node* version = root.get("version");
        if (version == nullptr) return failMissing(root, "", "version", "the whole number 1");
        // The type is tested before the value, so version = 1.0 and version = "1" are refused
        // although they look like 1.
        const auto* number = version->as_integer();
        if (number == nullptr) {
            return fail(version->source(), "version",
                        std::string("expected the whole number 1, got ") + typeName(*version));
        }
        if (number->get() != kSceneFormatVersion) {
            // The supported version is written out in this text and in the two messages above, so
            // they have to follow a change of kSceneFormatVersion.
            return fail(version->source(), "version",
                        "this program reads version 1 of the format, not version " +
                            std::to_string(number->get()));
        }
        return true;
    }

    bool readMaterials(const toml::table& root, SceneDescription& scene) {
        const toml::node* node = root.get("materials");
        // A scene may leave the list out. The name index then stays empty, and a sphere or
        // generator that names a material fails in materialNamed().
        if (node == nullptr) return true;
        const toml::array* list = tableListAt(*node, "materials");
        if (list == nullptr) return false;
        for (std::size_t i = 0; i < list->size(); ++i) {
            const std::string field = indexed("materials", i);
            const toml::table* table = tableAt(*list->get(i), field);
            if (table == nullptr ||
                !knownFields(*table, field, {"name", "diffuse", "ambient", "reflectivity"})) {
                return false;
            }
            // Ambient and reflectivity are optional and stay 0 when the file omits them; the name
            // and the diffuse colour are required and overwritten below.
            NamedMaterial entry{{}, {{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, 0.0f}};
            const toml::node* name = table->get("name");
            const toml::node* diffuse = table->get("diffuse");
            if (name == nullptr) return failMissing(*table, field, "name", "a string");
            if (diffuse == nullptr)
                return failMissing(*table, field, "diffuse", "a colour [r, g, b]");
            if (!text(*name, field + ".name", entry.name) ||
                !colour(*diffuse, field + ".diffuse", entry.material.diffuse)) {
                return false;
            }
            if (const toml::node* ambient = table->get("ambient")) {
                if (!colour(*ambient, field + ".ambient", entry.material.ambient)) return false;
            }
            if (const toml::node* reflectivity = table->get("reflectivity")) {
                if (!number(*reflectivity, field + ".reflectivity", kNonNegative,
                            entry.material.reflectivity)) {
                    return false;
                }
            }
            // emplace() leaves an existing entry alone and returns it, which makes it both the
            // duplicate test and the source of the first index. With the names red, blue, red, the
            // third call yields index 0, and the message names materials[0] and its line. Since a
            // fault ends the loop, i is also the position the entry takes in scene.materials.
            const auto [at, added] = materialIndex_.emplace(entry.name, static_cast<int>(i));
            if (!added) {
                const std::size_t first = static_cast<std::size_t>(at->second);
                return fail(name->source(), field + ".name",
                            quoted(entry.name) + " is already the name of " +
                                indexed("materials", first) + " (line " +
                                std::to_string(materialLines_[first]) + ")");
            }
            // Grows in step with scene.materials, so an index from materialIndex_ fits both. The
            // entry is moved only after its name has been used for the index and the messages.
            materialLines_.push_back(name->source().begin.line);
            scene.materials.push_back(std::move(entry));
        }
        return true;
    }

    // The index of the material a field names.
    bool materialNamed(const toml::node& node, const std::string& field, int& index) {
        std::string name;
        if (!text(node, field, name)) return false;
        // The match is exact, including case: "Red" does not find "red". It can only succeed after
        // readMaterials() has run.
        const auto found = materialIndex_.find(name);
        if (found == materialIndex_.end()) {
            return fail(node.source(), field, "no material is named " + quoted(name));
        }
        index = found->second;
        return true;
    }

    bool readSpheres(const toml::table& root, SceneDescription& scene) {
        const toml::node* node = root.get("spheres");
        if (node == nullptr) return true;
        const toml::array* list = tableListAt(*node, "spheres");
        if (list == nullptr) return false;
        scene.spheres.reserve(list->size());
        for (std::size_t i = 0; i < list->size(); ++i) {
            const std::string field = indexed("spheres", i);
            const toml::table* table = tableAt(*list->get(i), field);
            if (table == nullptr || !knownFields(*table, field, {"center", "radius", "material"}))
                return false;
            const toml::node* center = table->get("center");
            const toml::node* radius = table->get("radius");
            const toml::node* material = table->get("material");
            // Absent fields are reported before any value is examined, so a sphere without a
            // radius gets that message even when its center is malformed too. The tests also make
            // the dereferences below valid.
            if (center == nullptr) return failMissing(*table, field, "center", "a point [x, y, z]");
            if (radius == nullptr) return failMissing(*table, field, "radius", kPositive.what);
            if (material == nullptr)
                return failMissing(*table, field, "material", "a material's name");
            SphereEntry entry{};
            if (!vector(*center, field + ".center", kAnyNumber, entry.def.center) ||
                !number(*radius, field + ".radius", kPositive, entry.def.radius) ||
                !materialNamed(*material, field + ".material", entry.material)) {
                return false;
            }
            // Appended in file order, which SceneDescription promises as the order of creation.
            scene.spheres.push_back(entry);
        }
        return true;
    }

    bool readPath(const toml::node& node, const std::string& field, LightPath& path) {
        const toml::table* table = tableAt(node, field);
        if (table == nullptr || !knownFields(*table, field, {"frequency", "phase", "amplitude"}))
            return false;
        // Ties each key to its destination, so one loop does both the missing test and the
        // reading. All three parts are required. A new part has to be added here and to the names
        // accepted above.
        const std::pair<const char*, Vec3*> parts[] = {
            {"frequency", &path.frequency}, {"phase", &path.phase}, {"amplitude", &path.amplitude}};
        for (const auto& [key, out] : parts) {
            const toml::node* part = table->get(key);
            if (part == nullptr) return failMissing(*table, field, key, "three numbers [x, y, z]");
            if (!vector(*part, join(field, key), kAnyNumber, *out)) return false;
        }
        return true;
    }

    bool readLights(const toml::table& root, SceneDescription& scene) {
        const toml::node* node = root.get("lights");
        if (node == nullptr) return true;
        const toml::array* list = tableListAt(*node, "lights");
        if (list == nullptr) return false;
        for (std::size_t i = 0; i < list->size(); ++i) {
            const std::string field = indexed("lights", i);
            const toml::table* table = tableAt(*list->get(i), field);
            if (table == nullptr || !knownFields(*table, field, {"color", "position", "path"}))
                return false;
            const toml::node* color = table->get("color");
            const toml::node* position = table->get("position");
            const toml::node* path = table->get("path");
            if (color == nullptr) return failMissing(*table, field, "color", "a colour [r, g, b]");
            // The two null tests are equal when both fields are given or neither is, so exactly
            // one of them gets past this point. The null test on position then picks the message.
            if ((position == nullptr) == (path == nullptr)) {
                return fail(table->source(), field,
                            position == nullptr ? "needs a position or a path"
                                                : "has both a position and a path; give one");
            }
            LightEntry entry{};
            // Records which of position and path was given; the other keeps its initial value and
            // is not to be used.
            entry.wanders = path != nullptr;
            if (!colour(*color, field + ".color", entry.color)) return false;
            if (position != nullptr &&
                !vector(*position, field + ".position", kAnyNumber, entry.position)) {
                return false;
            }
            if (path != nullptr && !readPath(*path, field + ".path", entry.path)) return false;
            scene.lights.push_back(entry);
        }
        return true;
    }

    bool readCamera(const toml::table& root, CameraSettings& camera) {
        const toml::node* node = root.get("camera");
        // The section and each field in it are optional. Values are written straight into the
        // scene's camera, so whatever the file omits keeps its CameraSettings default, such as a
        // damping of 0.25.
        if (node == nullptr) return true;
        const toml::table* table = tableAt(*node, "camera");
        if (table == nullptr ||
            !knownFields(*table, "camera",
                         {"position", "view_plane", "angles", "damping", "thrust", "turn_rate"})) {
            return false;
        }
        // Each key goes with its destination and range. Only the view plane has to be positive, in
        // its width, height and distance alike; the other vectors may hold zero or negative
        // numbers.
        const std::pair<const char*, std::pair<Vec3*, const Range*>> vectors[] = {
            {"position", {&camera.position, &kAnyNumber}},
            {"view_plane", {&camera.viewPlane, &kPositive}},
            {"angles", {&camera.angles, &kAnyNumber}},
            {"thrust", {&camera.thrust, &kAnyNumber}},
            {"turn_rate", {&camera.turnRate, &kAnyNumber}},
        };
        for (const auto& [key, target] : vectors) {
            const toml::node* value = table->get(key);
            if (value != nullptr &&
                !vector(*value, join("camera", key), *target.second, *target.first)) {
                return false;
            }
        }
        const toml::node* damping = table->get("damping");
        // A single number, so it stands outside the table of vectors. Absence counts as success.
        return damping == nullptr || number(*damping, "camera.damping", kFraction, camera.damping);
    }

    bool readSettings(const toml::table& root, SceneDescription& scene) {
        // Both settings are optional: without them the base stays 1 and the aspect mode stays
        // Expand.
        if (const toml::node* base = root.get("attenuation_base")) {
            if (!number(*base, "attenuation_base", kFraction, scene.attenuationBase)) return false;
        }
        const toml::node* aspect = root.get("aspect");
        if (aspect == nullptr) return true;
        std::string mode;
        if (!text(*aspect, "aspect", mode)) return false;
        // The three words are matched exactly, so "Expand" with a capital is refused.
        if (mode == "expand") {
            scene.aspectMode = Expand;
        } else if (mode == "stretch") {
            scene.aspectMode = Stretch;
        } else if (mode == "crop") {
            scene.aspectMode = Crop;
        } else {
            return fail(aspect->source(), "aspect",
                        "expected \"expand\", \"stretch\" or \"crop\", got " + quoted(mode));
        }
        return true;
    }

    bool readGenerator(const toml::table& root, SceneDescription& scene) {
        const toml::node* node = root.get("generator");
        if (node == nullptr) return true;
        const toml::table* table = tableAt(*node, "generator");
        if (table == nullptr || !knownFields(*table, "generator", {"name", "materials"}))
            return false;
        const toml::node* name = table->get("name");
        const toml::node* materials = table->get("materials");
        if (name == nullptr)
            return failMissing(*table, "generator", "name", "a generator such as \"cluster:4\"");
        if (materials == nullptr) {
            return failMissing(*table, "generator", "materials", "three material names");
        }
        GeneratorEntry entry{};
        if (!text(*name, "generator.name", entry.name)) return false;
        std::string reason;
        // Without a check function the name is taken as it stands. With one, its reason becomes
        // the message at the name's position, and this happens before the materials are looked at.
        if (checkGenerator_ != nullptr && !checkGenerator_(entry.name, reason)) {
            return fail(name->source(), "generator.name", reason);
        }
        const toml::array* list = materials->as_array();
        if (list == nullptr || list->size() != 3) {
            const std::string got = list == nullptr ? typeName(*materials)
                                                    : "a list of " + std::to_string(list->size());
            return fail(materials->source(), "generator.materials",
                        "expected three material names, got " + got);
        }
        // The file lists them from the largest spheres down, the order random spheres cycle
        // through them; the generator numbers its slots the other way (slot 0 the smallest).
        for (std::size_t g = 0; g < 3; ++g) {
            // For ["a", "b", "c"], g = 0 puts a in slot 2, g = 1 puts b in slot 1, and g = 2 puts
            // c in slot 0.
            if (!materialNamed(*list->get(g), indexed("generator.materials", g),
                               entry.materials[2 - g])) {
                return false;
            }
        }
        // Set only once the name and all three materials have been accepted, together with the
        // entry it vouches for.
        scene.hasGenerator = true;
        scene.generator = std::move(entry);
        return true;
    }

    const std::string& path_;
    GeneratorNameCheck checkGenerator_;
    std::string& error_;
    // Maps a material's name to its index in scene.materials, and in materialLines_ as well.
    std::unordered_map<std::string, int> materialIndex_;
    std::vector<std::uint32_t> materialLines_;  // the line of each material's name
};

// Refuses a text the TOML library should not be given (toml_limits.h says why).
bool withinLimits(std::string_view text, const std::string& path, std::string& error) {
    // Works on the raw text, because the limits have to hold before the library starts to parse.
    // Measuring the parsed tree would come too late.
    const TomlShape shape = measureToml(text);
    // A key with exactly kMaxSceneKeyDots dots still passes; one more is refused, with its line.
    if (shape.longestKeyDots > kMaxSceneKeyDots) {
        error = printable(path) + ":" + std::to_string(shape.longestKeyLine) +
                ": a dotted key or table header of more than " + std::to_string(kMaxSceneKeyDots) +
                " dots; a scene file nests no deeper";
        return false;
    }
    // This is a total over the whole text, so there is no single line to point at.
    if (shape.nodeBound > kMaxSceneNodes) {
        error = printable(path) + ": too large to read: more than " +
                std::to_string(kMaxSceneNodes) + " keys, values, lists and tables";
        return false;
    }
    return true;
}

}  // namespace

bool parseScene(std::string_view text, const std::string& path, SceneDescription& scene,
                std::string& error, GeneratorNameCheck checkGenerator) {
    // Has to come before toml::parse(), since it decides whether the library gets the text at all.
    if (!withinLimits(text, path, error)) return false;
    // The document owns the nodes that the reader's pointers refer to, so it has to stay alive
    // until read() returns.
    const toml::parse_result document = toml::parse(text, std::string_view(path));
    if (!document) {
        const toml::parse_error& fault = document.error();
        // Builds the same path:line:column prefix as SceneReader::fail(), so syntax errors and
        // field errors look alike.
        error = printable(path) + ":" + std::to_string(fault.source().begin.line) + ":" +
                std::to_string(fault.source().begin.column) +
                ": syntax error: " + printable(std::string(fault.description()));
        return false;
    }
    // Filled separately and moved out at the end, so a failure half-way leaves the caller's scene
    // as it was. Starting from a fresh description also gives omitted fields their defaults and
    // makes material indices count from 0.
    SceneDescription read;
    if (!SceneReader(path, checkGenerator, error).read(document.table(), read)) return false;
    scene = std::move(read);
    return true;
}

bool loadSceneFile(const std::string& path, SceneDescription& scene, std::string& error,
                   GeneratorNameCheck checkGenerator) {
    std::string text;
    // Parsing starts only if the read succeeded; otherwise the error from readRegularFile()
    // stands. The path serves both to open the file and to label the messages.
    return readRegularFile(path, kMaxSceneFileBytes, text, error) &&
           parseScene(text, path, scene, error, checkGenerator);
}

}  // namespace vrel
