#pragma once

// The command line of vrel-render.

#include <string>

namespace vrel {

inline constexpr int kMaxFrames = 100000;  // timed frames per run; more says nothing new
inline constexpr int kMaxThreads = 256;     // far beyond any machine this runs on

struct RenderOptions {
    int width = 224;            // framebuffer columns
    int height = 161;           // framebuffer rows
    double time = 0.0;          // seconds into the light animation
    std::string outPath;        // image to write; empty: none
    bool cost = false;          // show the traversal-cost visualisation
    int frames = 0;             // timed frames; 0: one untimed frame
    std::string treeDumpPath;   // kd-tree text to write; empty: none
    bool bruteForce = false;    // test every sphere per ray instead of walking the tree
    int threads = 1;            // threads sharing the rows of each kd-tree frame
    std::string lanes;          // the walk's vector form by name (LanePath); empty: the default
};

enum class ParseResult {
    Run,    // render with the options
    Help,   // print the usage and stop
    Error,  // `error` holds a one-line reason
};

ParseResult parseRenderOptions(int argc, const char* const* argv, RenderOptions& options,
                               std::string& error);

// The --help text, several lines, ending with a line break.
const char* renderUsage();

}  // namespace vrel
