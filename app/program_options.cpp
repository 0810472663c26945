/*
 * Turns the command line into a ProgramOptions value, settles how many threads share a frame and
 * holds the usage text. parseProgramOptions walks the arguments once, left to right, and stops at
 * the first help request or bad argument, so whichever comes first decides the outcome. A thread
 * count of 0 passes through parsing unchanged and becomes a real count only in windowThreads.
 * Arguments quoted in an error go through printable, which keeps the message on one line.
 */
#include "app/program_options.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "app/regular_file.h"

namespace vrel {

namespace {

// Plain decimal digits, no sign, at most `max`.
bool parseCount(const char* text, int max, int& value) {
    if (*text == '\0') return false;
    long long v = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') return false;
        v = v * 10 + (*c - '0');
        // Checked after each digit, so v stays small however long the text is and cannot overflow.
        // With max 256, "257" goes 2, 25, 257 and fails, while "007" passes as 7.
        if (v > max) return false;
    }
    value = static_cast<int>(v);
    return true;
}

}  // namespace

ProgramAction parseProgramOptions(int argc, const char* const* argv, ProgramOptions& options,
                                  std::string& error) {
    // Filled in place of options, which therefore keeps its old contents on Help and Error.
    ProgramOptions parsed;
    bool sceneGiven = false;
    for (int next = 1; next < argc; ++next) {
        const char* arg = argv[next];
        if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) return ProgramAction::Help;
        if (std::strcmp(arg, "--threads") == 0) {
            if (next + 1 >= argc) {
                error = "--threads needs a value";
                return ProgramAction::Error;
            }
            // The next argument is taken as the value whatever it looks like, so "--threads
            // --help" is an error, not a help request. A repeated --threads overrides the earlier
            // one.
            const char* value = argv[++next];
            if (!parseCount(value, kMaxWindowThreads, parsed.threads)) {
                error = "--threads: '" + printable(value) + "' is not a whole number from 0 to " +
                        std::to_string(kMaxWindowThreads);
                return ProgramAction::Error;
            }
        } else if (arg[0] == '-' && arg[1] != '\0') {
            // A scene file whose name starts with '-' can be given as ./-name.
            error = "unknown argument '" + printable(arg) + "' (see --help)";
            return ProgramAction::Error;
        } else if (sceneGiven) {
            error = "one scene at a time: '" + printable(parsed.scene) + "' and '" + printable(arg) + "'";
            return ProgramAction::Error;
        } else {
            parsed.scene = arg;
            // A separate flag, because parsed.scene starts out holding the default and cannot show
            // whether a scene was given.
            sceneGiven = true;
        }
    }
    options = parsed;
    return ProgramAction::Scene;
}

int windowThreads(int requested) {
    if (requested > 0) return requested;
    const unsigned processors = std::thread::hardware_concurrency();  // 0 when unknown
    // The minimum is taken while both are unsigned, before the cast: 512 processors give 256.
    return processors == 0 ? 1 : static_cast<int>(std::min(processors, unsigned{kMaxWindowThreads}));
}

const char* programUsage() {
    return "usage: vrel [--threads N] [SCENE]\n"
           "Flies through a ray-traced scene in a window; without arguments, through the demo.\n"
           "\n"
           "  SCENE         a scene file (see docs/scenes.md), or a generator: cluster:D, the\n"
           "                demo's cluster grown D generations (D 0 to 9; cluster:2 is the\n"
           "                demo's, the default), or random:N[:SEED], N spheres scattered in\n"
           "                [-4, 4]^3 (N 1 to 10000000, SEED default 1); or triangle meshes:\n"
           "                mesh:sphere:S, an icosphere of S subdivisions (S 0 to 8),\n"
           "                mesh:grid:N, a wavy N x N terrain (N 1 to 1024), or\n"
           "                mesh:scatter:K:S, random:K's spheres as icospheres\n"
           "  --threads N   render each frame's rows on N threads, 0 for one per processor\n"
           "                (default 1); the picture is the same as on one thread\n"
           "  --help        print this text\n"
           "\n"
           "Keys: W/S forward and back, A/D left and right, Space/Shift up and down, the arrows\n"
           "pitch and yaw, Q/E roll, T the overlay, B the cost view. A scene turns at its turn\n"
           "rate per second; the demo alone (no arguments) turns a fixed step per frame.\n"
           "A bad argument or scene prints one line on stderr and exits with code 2; a scene\n"
           "too large for the memory this process can have is refused with code 3.\n";
}

}  // namespace vrel
