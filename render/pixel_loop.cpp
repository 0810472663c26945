#include "render/pixel_loop.h"

#include "kdtree/kd_ray_packet.h"
#include "render/scene.h"

namespace vrel {

namespace {

#if defined(__SSE2__)
Color traceLocated(const Scene& scene, const Ray& ray, KdCursor& cursor) {
    Color colour;
    scene.shade(ray, colour, kTraceDepth, cursor);
    return colour;
}

// The leaf all four rays start in when they share one, else null. A hint that strictly holds
// every origin is their leaf; otherwise each ray is located on its own. The cursors receive
// the rays' leaves when they are located one by one; originLeaf becomes the last ray's leaf.
const KdNode* sharedOriginLeaf(const KdRayPacket& packet,
                               const Ray (&rays)[KdRayPacket::kLanes], const KdNode*& originLeaf,
                               KdCursor (&cursors)[KdRayPacket::kLanes], bool& located) {
    located = false;
    if (originLeaf != nullptr && originLeaf->exits != nullptr &&
        packet.originsStrictlyInside(*originLeaf->exits)) {
        return originLeaf;
    }
    located = true;
    bool same = true;
    for (int i = 0; i < KdRayPacket::kLanes; ++i) {
        cursors[i].locateFromRoot(rays[i].origin, originLeaf);
        originLeaf = cursors[i].node;
        same = same && cursors[i].node == cursors[0].node;
    }
    return same ? cursors[0].node : nullptr;
}

// Four neighbouring pixels of a row, whose rays `lanes` holds. Their rays start in the same
// leaf nearly always; when that leaf is empty they walk on together until they reach objects
// or part, and each is shaded from there, as its own walk would have been.
void traceFour(const Scene& scene, const RayLanes& lanes, const KdNode*& originLeaf,
               std::uint32_t* words) {
    const KdRayPacket packet(lanes);
    Ray rays[KdRayPacket::kLanes];
    lanes.unpack(rays);
    KdCursor cursors[KdRayPacket::kLanes] = {KdCursor(scene.tree.root), KdCursor(scene.tree.root),
                                             KdCursor(scene.tree.root), KdCursor(scene.tree.root)};
    bool located = false;
    const KdNode* shared = sharedOriginLeaf(packet, rays, originLeaf, cursors, located);
    if (shared != nullptr && shared->exits != nullptr && shared->exits->objects == nullptr &&
        packet.walkable()) {
        KdCursor walked(shared);
        const KdRayPacket::Outcome outcome = packet.walkEmptyLeaves(walked);
        if (outcome.leftTree) {
            Color colour;
            scene.shadeEscaped(colour, outcome.steps);
            const std::uint32_t word = packPixel(colour);
            for (int i = 0; i < KdRayPacket::kLanes; ++i) words[i] = word;
            return;
        }
        for (int i = 0; i < KdRayPacket::kLanes; ++i) {
            Color colour;
            KdCursor cursor = walked;
            scene.shade(rays[i], colour, kTraceDepth, cursor, outcome.steps);
            words[i] = packPixel(colour);
        }
        return;
    }
    for (int i = 0; i < KdRayPacket::kLanes; ++i) {
        if (!located) cursors[i] = KdCursor(shared);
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
            const __m128 step = _mm_set1_ps(stepX);
            for (; x + KdRayPacket::kLanes <= width; x += KdRayPacket::kLanes) {
                traceFour(scene, camera.raysThrough(columnsFrom(x, step), v), originLeaf, word);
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
