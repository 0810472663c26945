// Shading triangle meshes: a lit surface shows no speckles of self-shadowing, flat or curved,
// whichever cell of the tree the hit lies in and however far the camera is.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "core/constants.h"
#include "geometry/mesh.h"
#include "geometry/mesh_shapes.h"
#include "kdtree/kd_build_method.h"
#include "render/light.h"
#include "render/material.h"
#include "render/scene.h"

namespace vrel {
namespace {

Vec3 cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
Vec3 normalise(Vec3 v) { return v * (1.0f / std::sqrt(dot(v, v))); }

struct LitCase {
    const char* name;
    float reflectivity;  // the mirror rays must not find the surface either
    float cameraDistance;
};

// A flat terrain at awkward coordinates under a light: every camera ray that meets it, aimed at
// random points, vertices and edges, must come back with exactly the lit colour. A single
// self-hit of a shadow ray would leave a pixel unlit; one of a mirror ray would add the
// surface's colour to the black of the sky.
TEST(MeshShading, ALitFlatGridHasNoSelfShadowingSpeckles) {
    const LitCase cases[] = {
        {"matte, near", 0.0f, 9.0f},
        {"matte, far", 0.0f, 900.0f},
        {"half mirror, near", 0.5f, 9.0f},
        {"half mirror, far", 0.5f, 3000.0f},
    };
    for (const LitCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Material material{{0.5f, 0.75f, 1.0f}, {0.0f, 0.0f, 0.0f}, c.reflectivity};
        Mesh mesh(&material);
        addTerrain(mesh, {48, 7.3f, {0.37f, -1.13f, 0.71f}, 0.0f, 0.0f});
        Light light({0.5f, 6.1f, -1.3f}, {1.0f, 0.5f, 0.25f});
        Scene scene(0.0f, false);
        scene.addLight(&light);
        for (const Triangle& t : mesh.triangles()) scene.addObject(const_cast<Triangle*>(&t));
        scene.finalize(KdBuildMethod::SurfaceArea);
        const Color lit{material.diffuse.r * light.color.r, material.diffuse.g * light.color.g,
                        material.diffuse.b * light.color.b};

        std::mt19937 rng(17);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        std::normal_distribution<float> gauss;
        int hits = 0, unlit = 0;
        for (int i = 0; i < 20000; ++i) {
            const Triangle& target = mesh.triangles()[static_cast<std::size_t>(i) % mesh.triangles().size()];
            float w[3] = {unit(rng), unit(rng), unit(rng)};
            if (i % 4 == 1) w[i % 3] = 0.0f;                        // on an edge
            if (i % 8 == 2) w[(i / 8) % 3] = w[(i / 8 + 1) % 3] = 0.0f;  // at a vertex
            const float sum = w[0] + w[1] + w[2];
            const Vec3 aim = (target.corner(0) * w[0] + target.corner(1) * w[1] + target.corner(2) * w[2]) * (1.0f / sum);
            // From above, anywhere on a cap around the zenith.
            Vec3 from = normalise({gauss(rng), std::fabs(gauss(rng)) + 0.3f, gauss(rng)});
            const Ray ray{aim + from * c.cameraDistance, from * -1.0f};
            Color colour;
            if (!(scene.trace(ray, colour, 2) < kFltMax)) continue;
            ++hits;
            if (!(colour == lit)) {
                if (++unlit <= 5) {
                    ADD_FAILURE() << "ray " << i << ": (" << colour.r << ", " << colour.g << ", " << colour.b << ")";
                }
            }
        }
        EXPECT_EQ(unlit, 0);
        // Aims at the grid's outer edges and corners miss about half the time (the edge is
        // half-open, and from thousands of units away the ray is rounded by more than that).
        EXPECT_GT(hits, 18000);
    }
}

// A convex icosphere lit from far away: wherever both the face and its interpolated normal
// face the light by a margin, nothing lies between them, so the hit is lit.
TEST(MeshShading, ALitConvexMeshHasNoSelfShadowingSpeckles) {
    const Material material{{1.0f, 1.0f, 1.0f}, {0.0f, 0.0f, 0.0f}, 0.0f};
    Mesh mesh(&material);
    addIcosphere(mesh, {0.3f, -0.7f, 2.1f}, 2.9f, 4);
    Light light({40.0f, 25.0f, -30.0f}, {1.0f, 1.0f, 1.0f});
    Scene scene(0.0f, false);
    scene.addLight(&light);
    for (const Triangle& t : mesh.triangles()) scene.addObject(const_cast<Triangle*>(&t));
    scene.finalize(KdBuildMethod::SurfaceArea);

    std::mt19937 rng(23);
    std::normal_distribution<float> gauss;
    int checked = 0, unlit = 0;
    for (int i = 0; i < 20000; ++i) {
        const Vec3 from = normalise({gauss(rng), gauss(rng), gauss(rng)});
        const Vec3 target = Vec3{0.3f, -0.7f, 2.1f} + normalise({gauss(rng), gauss(rng), gauss(rng)}) * 1.5f;
        const Vec3 origin = target + from * 12.0f;
        const Ray ray{origin, normalise(target - origin)};
        // The hit, by testing every triangle, to know which face and normal the shading uses.
        float t = kFltMax;
        const Triangle* hit = nullptr;
        for (const Triangle& triangle : mesh.triangles()) {
            float tHit;
            if (triangle.intersect(ray, tHit) != nullptr && tHit < t) {
                t = tHit;
                hit = &triangle;
            }
        }
        if (hit == nullptr) continue;
        const Vec3 point = hit->surfacePoint(ray, t);
        Vec3 normal;
        hit->normalAt(ray, point, normal);
        const Vec3 face = normalise(cross(hit->corner(1) - hit->corner(0), hit->corner(2) - hit->corner(0)));
        const Vec3 toLight = normalise(light.position - point);
        if (dot(face, ray.direction) >= 0.0f || dot(face, toLight) < 0.05f || dot(normal, toLight) < 0.05f) continue;
        ++checked;
        Color colour;
        scene.trace(ray, colour, 1);
        if (!(colour == light.color) && ++unlit <= 5) ADD_FAILURE() << "ray " << i;
    }
    EXPECT_EQ(unlit, 0);
    EXPECT_GT(checked, 5000);
}

}  // namespace
}  // namespace vrel
