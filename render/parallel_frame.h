#pragma once

// The pixel loop on several threads, for the headless renderer and benchmarks; the demo itself
// renders on one. Every pixel is computed exactly as on one thread, so the words are the same.

#include <cstdint>

namespace vrel {

class Camera;
class Scene;

// As traceFrame, with rows shared among `threads` threads (the calling one included). The scene
// is only read; each thread takes its list nodes from a pool of its own. Ray counting
// (Scene::rayCounts) is not supported here and must be off.
void traceFrameOnThreads(const Scene& scene, const Camera& camera, float stepX, float stepY,
                         std::uint32_t* pixels, int width, int height, int threads);

}  // namespace vrel
