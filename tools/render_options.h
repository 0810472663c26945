#pragma once

// The command line of vrel-render.

#include <string>

#include "app/scene_loader.h"
#include "kdtree/kd_build_method.h"

namespace vrel {

inline constexpr int kMaxFrames = 100000;  // timed frames per run; more says nothing new
inline constexpr int kMaxThreads = 256;     // far beyond any machine this runs on
inline constexpr char kDemoSceneName[] = "cluster:2";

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
    // What to render: a generator's name or a scene file (app/scene_loader.h reads it); the
    // demo's cluster:2 when empty.
    std::string scene;
    bool buildGiven = false;    // --build chose the tree's construction
    KdBuildMethod build = KdBuildMethod::Search;  // meaningful when buildGiven

    // The scene argument, the demo's when --scene gave none.
    std::string sceneArgument() const { return scene.empty() ? std::string(kDemoSceneName) : scene; }
    // --build's choice, else the search for the demo and the surface area heuristic for every
    // other scene (the search takes minutes beyond a few hundred spheres).
    KdBuildMethod buildMethod(const SceneChoice& choice) const {
        return buildGiven ? build : defaultBuildMethod(choice);
    }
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
