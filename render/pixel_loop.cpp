#include "render/pixel_loop.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "kdtree/kd_ray_packet.h"
#include "render/lane_kernels.h"
#include "render/scene.h"
#include "render/surface_shading.h"
#include "render/tree_shading.h"
#include "render/view_coverage.h"

namespace vrel {

namespace {

Color tracePrimary(const Scene& scene, const Ray& ray, const KdNode*& originLeaf) {
    Color colour;
    scene.trace(ray, colour, kTraceDepth, originLeaf);
    return colour;
}

// ---- Rays of four, together only through the empty leaves at the start of their walks ----

// Four neighbouring pixels whose rays all start strictly inside `leaf`. When the leaf is empty
// they walk on together until they reach objects or part, and each is shaded from there, as
// its own walk would have been; a group that leaves the tree together is shaded once.
void traceFromSharedLeaf(const Scene& scene, const KdRayPacket& packet, const RayLanes& group,
                         const KdNode* leaf, std::uint32_t* words) {
    KdCursor walked(leaf);
    KdRayPacket::Outcome outcome;
    if (leaf->record->empty() && packet.walkable()) outcome = packet.walkEmptyLeaves(walked);
    if (outcome.leftTree) {
        Color colour;
        scene.shadeEscaped(colour, outcome.steps);
        const std::uint32_t word = packPixel(colour);
        for (int i = 0; i < KdRayPacket::kLanes; ++i) words[i] = word;
        return;
    }
    Ray rays[KdRayPacket::kLanes];
    group.unpack(rays);
    for (int i = 0; i < KdRayPacket::kLanes; ++i) {
        Color colour;
        KdCursor cursor = walked;
        scene.shade(rays[i], colour, kTraceDepth, cursor, outcome.steps);
        words[i] = packPixel(colour);
    }
}

// Four neighbouring pixels of a row. Their rays nearly always start inside the previous
// group's leaf, which is then their leaf without a descent (as KdCursor::locateFromRoot's hint
// is); otherwise each is traced on its own.
void traceFour(const Scene& scene, const RayLanes& group, const KdNode*& originLeaf,
               std::uint32_t* words) {
    const KdRayPacket packet(group);
    if (originLeaf != nullptr && packet.originsStrictlyInside(*originLeaf->record)) {
        traceFromSharedLeaf(scene, packet, group, originLeaf, words);
        return;
    }
    Ray rays[KdRayPacket::kLanes];
    group.unpack(rays);
    for (int i = 0; i < KdRayPacket::kLanes; ++i) {
        words[i] = packPixel(tracePrimary(scene, rays[i], originLeaf));
    }
}

// The word of a pixel whose primary ray meets nothing.
std::uint32_t escapedWord(const Scene& scene) {
    Color colour;
    scene.shadeEscaped(colour, 0);
    return packPixel(colour);
}

void traceRowsInFours(const Scene& scene, const ViewCoverage& coverage, const Camera& camera, float stepX,
                      float stepY, std::uint32_t* pixels, int width, int rowBegin, int rowEnd) {
    // Neighbouring primary rays start at neighbouring points of the view plane, nearly always
    // in the same leaf.
    const KdNode* originLeaf = nullptr;
    const std::uint32_t escaped = escapedWord(scene);
    auto colourOf = [&scene, &originLeaf](const Ray& ray) {
        return tracePrimary(scene, ray, originLeaf);
    };
    auto fourOf = [&](const RayLanes& group, std::uint32_t* words) {
        const std::ptrdiff_t at = words - pixels;
        const int x = static_cast<int>(at % width), y = static_cast<int>(at / width);
        if (!coverage.mayMeet(x, y, x + RayLanes::kLanes - 1, y)) {
            for (int i = 0; i < RayLanes::kLanes; ++i) words[i] = escaped;
            return;
        }
        traceFour(scene, group, originLeaf, words);
    };
    renderRowsInLanes<lanes::FourRays>(camera, stepX, stepY, pixels, width, rowBegin, rowEnd, fourOf,
                                       colourOf);
}

// ---- Whole packets: the rays of a tile of pixels walk the whole way together ----

// A packet's rays come from a tile of the frame kTileColumns pixels wide and lanes /
// kTileColumns rows high, lane row * kTileColumns + column: squarer tiles keep the rays closer
// together than a row would.
constexpr int kTileColumns = 4;
static_assert(kTileColumns == RayLanes::kLanes, "a tile row is one group of the camera's lanes");

// Shadow rays per surface answered from packets; the rest are traced one at a time.
constexpr int kPacketShadows = 32;

Ray rayOf(const PacketRays& rays, int lane) {
    return {{rays.origin[0][lane], rays.origin[1][lane], rays.origin[2][lane]},
            {rays.direction[0][lane], rays.direction[1][lane], rays.direction[2][lane]}};
}

void setLane(PacketRays& rays, int lane, const Ray& ray) {
    for (int a = 0; a < 3; ++a) {
        rays.origin[a][lane] = ray.origin[a];
        rays.direction[a][lane] = ray.direction[a];
    }
}

// The tracer shadeSurface asks while shading a packet's hit. The reflected ray and the shadow
// rays towards the lights the surface faces were traced beforehand, in packets of their own;
// it answers shadeSurface's requests, which come in the same order (the reflection, then the
// lights in the scene's order), from those. A shadow ray beyond the answered ones goes through
// the tree on its own.
struct PacketTracer {
    TreeTracer tree;
    Color reflected;        // the colour seen along the reflected ray
    std::uint32_t blocked;  // bit k: the shadow ray towards the k-th light faced is blocked
    int answered;           // shadow rays answered by the packets
    mutable int asked = 0;

    float trace(const Ray& /*reflectedRay*/, Color& colour, int /*depth*/) const {
        colour = reflected;
        return 0.0f;  // shadeSurface reads only the colour
    }
    bool shadowed(const Ray& shadowRay) const {
        const int k = asked++;
        if (k < answered) return (blocked >> k & 1) != 0;
        return tree.shadowed(shadowRay);
    }
};

// Trees whose walk block is at least this large let a group of rays walk on together only while
// it holds kFewestTogetherInLargeTrees rays or the packet's width, whichever is fewer; smaller
// trees while it holds kFewestTogetherInSmallTrees, any group at all. Over the larger trees a
// small group's packet steps cost more than its rays' steps on their own: with groups of at
// least 8, frames of mesh:grid:708 took 0.90-0.95 of the time, of the other meshes of a hundred
// thousand triangles or more and of the grown clusters and scattered spheres from cluster:7 and
// random:100000 on 0.95-0.99, with AVX-512 and AVX2 alike (SSE2, with groups of four, 0.96);
// below 2 MiB they took up to 1.08 times as long (the demo) or were level.
constexpr std::size_t kLargeWalkBytes = std::size_t{2} << 20;
constexpr int kFewestTogetherInLargeTrees = 8;
constexpr int kFewestTogetherInSmallTrees = 2;

// The packet walk as the pixel loop runs it: the processor's kernels over the scene's tree, the
// fewest rays that walk on together in that tree, and the calling thread's scratch.
struct PacketWalk {
    const LaneKernels& kernels;
    const KdNode* root;
    int fewestTogether;
    PacketScratch& scratch;

    PacketWalk(const Scene& scene, const LaneKernels& kernels, PacketScratch& scratch)
        : kernels(kernels),
          root(scene.tree.root),
          fewestTogether(scene.tree.walkBytes() >= kLargeWalkBytes
                             ? std::min(kFewestTogetherInLargeTrees, kernels.lanes)
                             : kFewestTogetherInSmallTrees),
          scratch(scratch) {}

    void closestHits(const PacketRays& rays, int lanes, const KdNode* const* hints, PacketHits& hits) const {
        kernels.closestHits(root, rays, lanes, hints, fewestTogether, scratch, hits);
    }
};

// The colours of the rays of a packet, from the hits the walk found, with `depth` surfaces
// left to shade (at least 1): each exactly as Scene::shade colours its ray on its own. The
// hits' shadow rays towards each light walk the tree together, as a packet, and so do their
// reflected rays, shaded in turn with one surface less.
void shadeHits(const Scene& scene, const PacketWalk& walk, const PacketRays& rays,
               int lanes, const PacketHits& hits, int depth, Color (&colours)[kMaxLanes]) {
    int lit = 0;      // lanes whose surface the lights take part in: a diffuse colour
    int mirrors = 0;  // lanes whose surface reflects
    SurfacePoint surfaces[kMaxLanes];
    for (int rest = lanes; rest != 0; rest &= rest - 1) {
        const int i = __builtin_ctz(static_cast<unsigned>(rest));
        const Shape* hit = hits.shape[i];
        if (hit == nullptr) continue;
        const Material& material = *hit->material();
        surfaces[i] = surfacePoint(rayOf(rays, i), *hit, hits.t[i]);
        lit |= !(material.diffuse == Black) << i;
        mirrors |= (material.reflectivity != 0.0f) << i;
    }

    // Lanes without a ray of their own keep the packet's ray: plain numbers, never read.
    const KdNode* hints[kMaxLanes];
    std::uint32_t blocked[kMaxLanes] = {};
    int answered[kMaxLanes] = {};
    if (lit != 0) {
        PacketRays shadowRays = rays;
        PacketHits occluders;
        for (const ListNode* entry = scene.lights; entry != nullptr; entry = entry->next) {
            const auto* light = static_cast<const Light*>(entry->value);
            int towards = 0;
            for (int rest = lit; rest != 0; rest &= rest - 1) {
                const int i = __builtin_ctz(static_cast<unsigned>(rest));
                Ray shadowRay;
                if (answered[i] == kPacketShadows || !shadowRayTowards(surfaces[i], *light, shadowRay)) continue;
                setLane(shadowRays, i, shadowRay);
                hints[i] = hits.leaf[i];
                towards |= 1 << i;
            }
            if (towards == 0) continue;
            walk.closestHits(shadowRays, towards, hints, occluders);
            for (int rest = towards; rest != 0; rest &= rest - 1) {
                const int i = __builtin_ctz(static_cast<unsigned>(rest));
                // As TreeTracer::shadowed: the light is at t = 1.
                const float ts = occluders.t[i];
                if (occluders.shape[i] != nullptr && 0.0f < ts && ts < 1.0f) blocked[i] |= 1u << answered[i];
                ++answered[i];
            }
        }
    }

    // The reflected rays, as Scene::trace would take each (with depth - 1 surfaces left; none
    // left is a black miss without a walk).
    Color reflected[kMaxLanes];
    for (int rest = mirrors; rest != 0; rest &= rest - 1) reflected[__builtin_ctz(static_cast<unsigned>(rest))] = Black;
    if (mirrors != 0 && depth > 1) {
        PacketRays mirrored = rays;
        for (int rest = mirrors; rest != 0; rest &= rest - 1) {
            const int i = __builtin_ctz(static_cast<unsigned>(rest));
            setLane(mirrored, i, reflectedRay(rayOf(rays, i), surfaces[i]));
            hints[i] = hits.leaf[i];
        }
        PacketHits seen;
        walk.closestHits(mirrored, mirrors, hints, seen);
        shadeHits(scene, walk, mirrored, mirrors, seen, depth - 1, reflected);
    }

    for (int rest = lanes; rest != 0; rest &= rest - 1) {
        const int i = __builtin_ctz(static_cast<unsigned>(rest));
        Color& colour = colours[i];
        if (hits.shape[i] == nullptr) {
            scene.shadeEscaped(colour, hits.steps[i]);
            continue;
        }
        const PacketTracer tracer{{scene, hits.leaf[i]}, reflected[i], blocked[i], answered[i]};
        shadeSurfaceAt(scene, tracer, rayOf(rays, i), *hits.shape[i], surfaces[i], hits.t[i], depth, colour,
                       scene.rayCounts);
        if (scene.showCost && hits.steps[i] != 0) addCost(colour, hits.steps[i]);
    }
}

void traceRowsInPackets(const Scene& scene, const LaneKernels& kernels, const ViewCoverage& coverage,
                        const Camera& camera, float stepX, float stepY, std::uint32_t* pixels, int width,
                        int rowBegin, int rowEnd) {
    const int tileRows = kernels.lanes / kTileColumns;
    const std::uint32_t escaped = escapedWord(scene);
    using Four = lanes::FourRays;
    const Four::Floats step = Four::broadcast(stepX);
    // Neighbouring primary rays start at neighbouring points of the view plane, nearly always
    // in the same leaf: the last packet's first origin leaf is the next one's hint.
    const KdNode* originLeaf = nullptr;
    PacketRays rays;
    PacketHits hits;
    PacketScratch scratch{};  // this thread's, for every walk of the rows
    const PacketWalk walk(scene, kernels, scratch);
    const KdNode* hints[kMaxLanes];
    Color colours[kMaxLanes];
    for (int y = rowBegin; y < rowEnd; y += tileRows) {
        const int lastRow = std::min(y + tileRows, rowEnd) - 1;
        for (int x = 0; x < width; x += kTileColumns) {
            const int lastColumn = std::min(x + kTileColumns, width) - 1;
            if (!coverage.mayMeet(x, y, lastColumn, lastRow)) {
                for (int row = y; row <= lastRow; ++row) {
                    std::fill(pixels + static_cast<std::ptrdiff_t>(row) * width + x,
                              pixels + static_cast<std::ptrdiff_t>(row) * width + lastColumn + 1, escaped);
                }
                continue;
            }
            int lanes = 0;
            for (int r = 0; r < tileRows; ++r) {
                // Rows past the band repeat its last row, in lanes that are not traced.
                const int row = y + r < rowEnd ? y + r : rowEnd - 1;
                // u = column * stepX, each column converted and multiplied as rayThrough's.
                const RayLanes four =
                    camera.raysThrough<Four>(Four::mul(Four::countingFrom(x), step), static_cast<float>(row) * stepY);
                for (int a = 0; a < 3; ++a) {
                    Four::store(four.origin.axis[a], &rays.origin[a][r * kTileColumns]);
                    Four::store(four.direction.axis[a], &rays.direction[a][r * kTileColumns]);
                }
                for (int c = 0; c < kTileColumns; ++c) {
                    if (y + r < rowEnd && x + c < width) lanes |= 1 << (r * kTileColumns + c);
                }
            }
            for (int i = 0; i < kernels.lanes; ++i) hints[i] = originLeaf;
            walk.closestHits(rays, lanes, hints, hits);
            originLeaf = hits.firstOrigin;
            shadeHits(scene, walk, rays, lanes, hits, kTraceDepth, colours);
            for (int rest = lanes; rest != 0; rest &= rest - 1) {
                const int i = __builtin_ctz(static_cast<unsigned>(rest));
                const int row = y + i / kTileColumns;
                pixels[static_cast<std::ptrdiff_t>(row) * width + x + i % kTileColumns] = packPixel(colours[i]);
            }
        }
    }
}

}  // namespace

bool tracesWholePackets(const Scene& scene) {
    return activeLaneKernels().wholePackets || scene.holdsTriangles;
}

void traceRows(const Scene& scene, const Camera& camera, float stepX, float stepY,
               std::uint32_t* pixels, int width, int rowBegin, int rowEnd) {
    ViewCoverage coverage;
    coverage.cover(scene, camera, stepX, stepY, width, rowBegin, rowEnd);
    traceRows(scene, coverage, camera, stepX, stepY, pixels, width, rowBegin, rowEnd);
}

void traceRows(const Scene& scene, const ViewCoverage& coverage, const Camera& camera, float stepX,
               float stepY, std::uint32_t* pixels, int width, int rowBegin, int rowEnd) {
    if (width <= 0 || rowEnd <= rowBegin) return;
    const LaneKernels& kernels = activeLaneKernels();
    // A scene never finalized has no tree to walk: every ray misses, as Scene::trace says.
    if (tracesWholePackets(scene) && scene.tree.root != nullptr) {
        traceRowsInPackets(scene, kernels, coverage, camera, stepX, stepY, pixels, width, rowBegin, rowEnd);
    } else {
        traceRowsInFours(scene, coverage, camera, stepX, stepY, pixels, width, rowBegin, rowEnd);
    }
    if (scene.rayCounts != nullptr) {
        scene.rayCounts->primary += static_cast<std::uint64_t>(width) * (rowEnd - rowBegin);
    }
}

}  // namespace vrel
