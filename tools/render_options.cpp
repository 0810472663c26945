/*
 * Turns the command line of vrel-render into a RenderOptions, or into a one-line reason why it
 * cannot. A single pass over the arguments matches each option by its exact name, and a typed
 * helper takes its value, checks it and stores it. Rules that involve several options are tested
 * once the pass is over, so the order of the arguments does not matter to them. The first failure
 * ends the parse, and fields stored before it keep their new values, so the options are meant for
 * use only when the result is Run.
 */
#include "tools/render_options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "render/lane_kernels.h"
#include "tools/demo_frame.h"
#include "tools/image_writer.h"

namespace vrel {

namespace {

// Arguments are echoed in error messages; a control character in one must not break the
// message's single line.
std::string printable(const char* text) {
    std::string out(text);
    for (char& c : out) {
        // The cast keeps bytes from 0x80 up, such as those of UTF-8 names, from comparing as
        // negative and being replaced where char is signed.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    }
    return out;
}

// The whole text must be a decimal integer: no blanks, no sign other than a leading '-'.
bool parseWhole(const char* text, long long& value) {
    // strtoll itself would skip leading blanks and take a '+', so the first character is checked
    // here. A lone "-" gets past this test and fails below, where end == text.
    if (!(*text == '-' || (*text >= '0' && *text <= '9'))) return false;
    // strtoll sets errno on overflow but does not clear it on success, so a stale value would make
    // a good number look out of range.
    errno = 0;
    char* end = nullptr;
    value = std::strtoll(text, &end, 10);
    return errno == 0 && end != text && *end == '\0';
}

// The whole text must be a finite number.
bool parseFinite(const char* text, double& value) {
    // strtod skips leading blanks as well, so they are refused before the call; trailing ones fail
    // the *end test.
    if (*text == '\0' || std::strchr(" \t\n\v\f\r", *text) != nullptr) return false;
    errno = 0;
    char* end = nullptr;
    value = std::strtod(text, &end);
    // strtod reads "inf" and "nan" without an error, which leaves isfinite to reject them.
    return errno == 0 && end != text && *end == '\0' && std::isfinite(value);
}

// Serves one parse: run and value share the cursor `next`, and a failing step leaves its message
// in the caller's `error`.
class Parser {
public:
    Parser(int argc, const char* const* argv, std::string& error)
        : argc(argc), argv(argv), error(error) {}

    // Help returns at once, so arguments after it are not looked at, while a mistake before it is
    // still reported as an Error. When an option is repeated, the last value stays.
    ParseResult run(RenderOptions& o) {
        for (next = 1; next < argc; ++next) {
            const std::string arg = argv[next];
            bool ok = true;
            if (arg == "--help" || arg == "-h") return ParseResult::Help;
            if (arg == "--width") {
                ok = wholeValue(arg, 1, kMaxSide, o.width);
            } else if (arg == "--height") {
                ok = wholeValue(arg, 1, kMaxSide, o.height);
            } else if (arg == "--time") {
                ok = finiteValue(arg, o.time);
            } else if (arg == "--out") {
                ok = pathValue(arg, o.outPath);
            } else if (arg == "--cost") {
                o.cost = true;
            } else if (arg == "--frames") {
                // Zero is refused, so a `frames` of 0 can only be the default, which asks for one
                // untimed frame.
                ok = wholeValue(arg, 1, kMaxFrames, o.frames);
            } else if (arg == "--dump-tree") {
                ok = pathValue(arg, o.treeDumpPath);
            } else if (arg == "--brute-force") {
                o.bruteForce = true;
            } else if (arg == "--threads") {
                ok = wholeValue(arg, 1, kMaxThreads, o.threads);
            } else if (arg == "--lanes") {
                ok = lanesValue(arg, o.lanes);
            } else if (arg == "--scene") {
                ok = sceneValue(arg, o.scene);
            } else if (arg == "--build") {
                ok = buildValue(arg, o);
            } else {
                ok = fail("unknown argument '" + printable(arg.c_str()) + "' (see --help)");
            }
            if (!ok) return ParseResult::Error;
        }
        return checkCombination(o) ? ParseResult::Run : ParseResult::Error;
    }

private:
    // Returns false so that a caller can set the message and leave in a single return statement.
    bool fail(const std::string& reason) {
        error = reason;
        return false;
    }

    // The argument after the option; options never take another option as their value.
    const char* value(const std::string& option) {
        // Only a double dash marks an option: "--out --cost" fails with "--out needs a value",
        // while "--time -5" takes -5.
        if (next + 1 >= argc || std::strncmp(argv[next + 1], "--", 2) == 0) {
            fail(option + " needs a value");
            return nullptr;
        }
        // Moves the cursor onto the value, so that the loop's own increment in run then steps past
        // it.
        return argv[++next];
    }

    bool wholeValue(const std::string& option, int low, int high, int& out) {
        const char* text = value(option);
        if (text == nullptr) return false;
        long long v;
        if (!parseWhole(text, v)) {
            return fail(option + ": '" + printable(text) + "' is not a whole number");
        }
        // Compared as long long, before the narrowing: 4294967297 is refused here, where a cast to
        // a 32-bit int first could have turned it into 1.
        if (v < low || v > high) {
            return fail(option + ": " + printable(text) + " is out of range (" +
                        std::to_string(low) + " to " + std::to_string(high) + ")");
        }
        out = static_cast<int>(v);
        return true;
    }

    bool finiteValue(const std::string& option, double& out) {
        const char* text = value(option);
        if (text == nullptr) return false;
        if (!parseFinite(text, out)) {
            return fail(option + ": '" + printable(text) + "' is not a finite number");
        }
        return true;
    }

    // The scene is read when the run starts (app/scene_loader.h); only an empty name is
    // refused here.
    bool sceneValue(const std::string& option, std::string& out) {
        const char* text = value(option);
        if (text == nullptr) return false;
        if (*text == '\0') return fail(option + " needs a scene file or a generator's name");
        out = text;
        return true;
    }

    // Takes the whole options because it sets two fields. `build` already defaults to Search, so
    // only buildGiven tells an explicit "search" from no --build at all.
    bool buildValue(const std::string& option, RenderOptions& o) {
        const char* text = value(option);
        if (text == nullptr) return false;
        const std::string name = text;
        if (name == "search") {
            o.build = KdBuildMethod::Search;
        } else if (name == "sah") {
            o.build = KdBuildMethod::SurfaceArea;
        } else {
            return fail(option + ": '" + printable(text) + "' is not a build (search or sah)");
        }
        o.buildGiven = true;
        return true;
    }

    bool pathValue(const std::string& option, std::string& out) {
        const char* text = value(option);
        if (text == nullptr) return false;
        if (*text == '\0') return fail(option + " needs a file name");
        out = text;
        return true;
    }

    bool lanesValue(const std::string& option, std::string& out) {
        const char* text = value(option);
        if (text == nullptr) return false;
        LanePath path;
        // Only the spelling is checked and the name is what gets stored; whether this processor
        // runs that form is settled later, by useLanePath in chooseLanes.
        if (!lanePathFromName(text, path)) {
            return fail(option + ": '" + printable(text) + "' is not one of scalar, sse2, avx2, avx512");
        }
        out = text;
        return true;
    }

    bool checkCombination(const RenderOptions& o) {
        // Each side is already within 1 to kMaxSide, so only the product can fail here:
        // 16384x16384 is exactly kMaxPixels (268435456) and passes, 16384x16385 does not.
        if (!isRenderableSize(o.width, o.height)) {
            return fail("a " + std::to_string(o.width) + "x" + std::to_string(o.height) +
                        " frame has more than " + std::to_string(kMaxPixels) + " pixels");
        }
        // An explicit "--threads 1" goes with brute force, since it asks for nothing beyond the
        // default.
        if (o.threads > 1 && o.bruteForce) {
            return fail("--threads applies to the kd-tree walk and cannot be combined with --brute-force");
        }
        if (o.cost && o.bruteForce) {
            return fail("--cost needs the kd-tree walk and cannot be combined with --brute-force");
        }
        // Without the empty test, a run that names neither file would fail, because both paths are
        // then equal.
        if (!o.outPath.empty() && o.outPath == o.treeDumpPath) {
            return fail("--out and --dump-tree name the same file");
        }
#ifdef _WIN32
        // Refused before any rendering: this build has no PNG writer (image_writer.cpp).
        if (!o.outPath.empty() && !isPpmPath(o.outPath)) {
            return fail("--out: PNG output is not available in the Windows build; "
                        "give a path ending in .ppm");
        }
#endif
        return true;
    }

    const int argc;
    const char* const* const argv;
    std::string& error;
    // Index of the argument being read; argv[0], the program's name, is skipped.
    int next = 1;
};

}  // namespace

ParseResult parseRenderOptions(int argc, const char* const* argv, RenderOptions& options,
                               std::string& error) {
    return Parser(argc, argv, error).run(options);
}

// The limits and defaults are typed into the text, so a change to kMaxSide, kMaxThreads or the
// initial values in RenderOptions has to be repeated here.
const char* renderUsage() {
    return "usage: vrel-render [options]\n"
           "Renders the demo scene, a generated one or a scene file from the camera's start pose,\n"
           "headless.\n"
           "\n"
           "  --width W         framebuffer columns, 1 to 65535 (default 224)\n"
           "  --height H        framebuffer rows, 1 to 65535 (default 161)\n"
           "  --time T          seconds into the light animation (default 0)\n"
           "  --out FILE        write the frame: binary PPM when FILE ends in .ppm, else PNG\n"
           "  --cost            add the traversal-cost visualisation\n"
           "  --frames N        time N frames: median and minimum ms, fps, Mrays/s\n"
           "  --dump-tree FILE  write the kd-tree as text, one node per line in preorder\n"
           "  --brute-force     test every shape per ray instead of walking the kd-tree\n"
           "  --threads N       share each frame's rows among N threads, 1 to 256 (default 1);\n"
           "                    the pixels are the same as on one thread\n"
           "  --scene SCENE     a scene file (docs/scenes.md), or a generator: cluster:D, the\n"
           "                    demo's cluster grown D generations (D 0 to 9; cluster:2 is the\n"
           "                    demo, the default), or random:N[:SEED], N spheres scattered in\n"
           "                    [-4, 4]^3 (N 1 to 10000000, SEED default 1); or triangle meshes:\n"
           "                    mesh:sphere:S, an icosphere of S subdivisions (S 0 to 8),\n"
           "                    mesh:grid:N, a wavy N x N terrain (N 1 to 1024), or\n"
           "                    mesh:scatter:K:S, random:K's spheres as icospheres\n"
           "  --build B         the kd-tree's construction: search (the default for the demo,\n"
           "                    cluster:2) or sah, the surface area heuristic (the default for\n"
           "                    every other scene, scene files included)\n"
           "  --lanes L         walk the kd-tree in the vector form L: scalar, sse2, avx2 or\n"
           "                    avx512 (default: VREL_LANES when set, else the widest this\n"
           "                    processor runs); every form gives the same pixels\n"
           "  --help            print this text\n"
           "\n"
           "Always prints the tree statistics (leaves n / elements e / average depth d), the\n"
           "scene with the time to make its shapes, the time to build the kd-tree and the\n"
           "vector form of the walk. Errors print one line on stderr and exit with code 2; a\n"
           "scene too large for the memory this process can have is refused before it is\n"
           "built, with code 3.\n";
}

}  // namespace vrel
