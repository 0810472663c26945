#pragma once

// A peer for the benchmarks: the demo's rays traced through a library BVH instead of the
// kd-tree. The spheres are a user geometry running vrel's own sphere test (one ray at a time,
// or a packet of rays in vector lanes), and the shading is vrel's, so where both find the same
// nearest hits the pixels are identical. Triangles are the library's own triangle geometry,
// one per mesh, intersected by its robust (watertight) test, one ray at a time or, for the
// primary rays, in the library's packets.

#include <cstdint>
#include <memory>

#include "core/vec3.h"

namespace vrel {

class Camera;
class Scene;

class EmbreeTracer {
public:
    // Builds the BVH over the scene's objects, spheres and triangles. Single-threaded.
    explicit EmbreeTracer(const Scene& scene);
    ~EmbreeTracer();
    EmbreeTracer(const EmbreeTracer&) = delete;
    EmbreeTracer& operator=(const EmbreeTracer&) = delete;

    float trace(const Ray& ray, Color& colour, int depth) const;
    // Is the nearest hit along the ray strictly between t = 0 and t = 1?
    bool shadowed(const Ray& ray) const;

    // Packets of 8 or 16 primary rays need the library's packet entry points and the
    // processor's vector lanes of that width (AVX2, AVX-512) for the sphere test.
    bool packetsAvailable(int lanes) const;

    // How the rays after a packet's primary hits are traced.
    enum class Bounce {
        Single,   // every reflected and shadow ray on its own
        Packets,  // the first surface's reflected and shadow rays in packets too (see frame)
    };

    // The frame as traceFrame renders it. With lanes 1 every ray is traced on its own; with 8
    // or 16 (packetsAvailable) the primary rays go to the library in packets of that many
    // pixels, four columns by lanes / 4 rows. With Bounce::Packets the reflected rays of the
    // packet's hits go to the library as one packet, and their shadow rays as one packet per
    // light; everything deeper is traced one ray at a time. Bounce::Packets is for scenes of
    // spheres only: its packets do not step off a triangle the rays start on.
    void frame(int lanes, Bounce bounce, const Camera& camera, float stepX, float stepY,
               std::uint32_t* pixels, int width, int height) const;

    // The primary rays only, one word per pixel: 1 + the index (in the scene's object list) of
    // the sphere the pixel's ray hits first, or 0 for none. Lanes as for frame.
    void primaryHits(int lanes, const Camera& camera, float stepX, float stepY,
                     std::uint32_t* words, int width, int height) const;

private:
    struct State;
    // One triangle geometry of the library per mesh, with the mesh's vertices and the scene's
    // triangles of that mesh (in scene order) as its primitives.
    static void addTriangleGeometries(const Scene& scene, State& state);
    template <int Lanes> struct Packets;
    template <int Lanes> struct Bounces;

    // trace's shading once the nearest hit along the ray is known: primID (of the library's
    // geometry) at distance t, or none when hit is false.
    float shadeFound(const Ray& ray, bool hit, unsigned primID, float t, int depth,
                     Color& colour) const;
    // The same for a hit on any geometry, sphere or triangle.
    float shadeFoundOn(const Ray& ray, unsigned geomID, unsigned primID, float t, int depth,
                       Color& colour) const;
    const Scene& scene;
    std::unique_ptr<State> state;
};

}  // namespace vrel
