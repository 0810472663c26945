#pragma once

// The command line of vrel: `vrel` alone is the demo; `vrel [--threads N] [SCENE]` opens a scene
// (a scene file or a generator's name) in the window.

#include <string>

namespace vrel {

// A bad argument, or a scene that cannot be read.
inline constexpr int kBadArgumentExit = 2;
inline constexpr int kMaxWindowThreads = 256;  // far beyond any machine this runs on

struct ProgramOptions {
    std::string scene = "cluster:2";  // a scene file or a generator's name; the demo's cluster by default
    int threads = 1;                  // threads sharing each frame's rows; 0: one per processor
};

enum class ProgramAction {
    Scene,  // open options.scene in the window
    Help,   // print the usage and stop
    Error,  // `error` holds a one-line reason
};

// Reads argv[1] onwards (argc at least 2: without arguments the program is the demo, which
// takes none).
ProgramAction parseProgramOptions(int argc, const char* const* argv, ProgramOptions& options,
                                  std::string& error);

// The threads a frame is shared among: `requested`, or one per processor for 0 (at least one).
int windowThreads(int requested);

// The --help text, several lines, ending with a line break.
const char* programUsage();

}  // namespace vrel
