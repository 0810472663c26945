#include "render/pixel_loop.h"

#include "kdtree/kd_ray_packet.h"
#include "render/scene.h"

namespace vrel {

namespace {

Color traceLocated(const Scene& scene, const Ray& ray, KdCursor& cursor) {
    Color colour;
    scene.shade(ray, colour, kTraceDepth, cursor);
    return colour;
}

#if defined(__SSE2__)
// Four neighbouring pixels of a row. Their rays start in the same leaf nearly always; when that
// leaf is empty they walk on together until they reach objects or part, and each is shaded
// from there, as its own walk would have been.
void traceFour(const Scene& scene, const Ray (&rays)[KdRayPacket::kLanes],
               const KdNode*& originLeaf, std::uint32_t* words) {
    KdCursor cursors[KdRayPacket::kLanes] = {KdCursor(scene.tree.root), KdCursor(scene.tree.root),
                                             KdCursor(scene.tree.root), KdCursor(scene.tree.root)};
    bool sameLeaf = true;
    for (int i = 0; i < KdRayPacket::kLanes; ++i) {
        cursors[i].locateFromRoot(rays[i].origin, originLeaf);
        originLeaf = cursors[i].node;
        sameLeaf = sameLeaf && cursors[i].node == cursors[0].node;
    }
    if (sameLeaf && cursors[0].node->exits != nullptr && cursors[0].objects() == nullptr) {
        const KdRayPacket packet(rays);
        if (packet.walkable()) {
            KdCursor shared = cursors[0];
            const KdRayPacket::Outcome outcome = packet.walkEmptyLeaves(shared);
            for (int i = 0; i < KdRayPacket::kLanes; ++i) {
                Color colour;
                if (outcome.leftTree) {
                    scene.shadeEscaped(colour, outcome.steps);
                } else {
                    KdCursor cursor = shared;
                    scene.shade(rays[i], colour, kTraceDepth, cursor, outcome.steps);
                }
                words[i] = packPixel(colour);
            }
            return;
        }
    }
    for (int i = 0; i < KdRayPacket::kLanes; ++i) {
        words[i] = packPixel(traceLocated(scene, rays[i], cursors[i]));
    }
}
#endif

}  // namespace

void traceRows(const Scene& scene, const Camera& camera, float stepX, float stepY,
               std::uint32_t* pixels, int width, int rowBegin, int rowEnd) {
    if (width <= 0 || rowEnd <= rowBegin) return;
    // Neighbouring primary rays start at neighbouring points of the view plane, nearly always
    // in the same leaf.
    const KdNode* originLeaf = nullptr;
    std::uint32_t* word = pixels + static_cast<std::ptrdiff_t>(rowBegin) * width;
    for (int y = rowBegin; y < rowEnd; ++y) {
        const float v = static_cast<float>(y) * stepY;
        int x = 0;
#if defined(__SSE2__)
        // A scene that was never finalized has no tree to walk; trace colours its pixels.
        if (scene.tree.root != nullptr) {
            for (; x + KdRayPacket::kLanes <= width; x += KdRayPacket::kLanes) {
                Ray rays[KdRayPacket::kLanes];
                for (int i = 0; i < KdRayPacket::kLanes; ++i) {
                    camera.rayThrough(static_cast<float>(x + i) * stepX, v, rays[i]);
                }
                traceFour(scene, rays, originLeaf, word);
                word += KdRayPacket::kLanes;
            }
        }
#endif
        for (; x < width; ++x) {
            Ray ray;
            camera.rayThrough(static_cast<float>(x) * stepX, v, ray);
            Color colour;
            scene.trace(ray, colour, kTraceDepth, originLeaf);
            *word++ = packPixel(colour);
        }
    }
    if (scene.rayCounts != nullptr) {
        scene.rayCounts->primary += static_cast<std::uint64_t>(width) * (rowEnd - rowBegin);
    }
}

}  // namespace vrel
