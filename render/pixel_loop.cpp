#include "render/pixel_loop.h"

#include "kdtree/kd_ray_packet.h"
#include "render/scene.h"

namespace vrel {

namespace {

Color tracePrimary(const Scene& scene, const Ray& ray, const KdNode*& originLeaf) {
    Color colour;
    scene.trace(ray, colour, kTraceDepth, originLeaf);
    return colour;
}

// Four neighbouring pixels whose rays all start strictly inside `leaf`. When the leaf is empty
// they walk on together until they reach objects or part, and each is shaded from there, as
// its own walk would have been; a group that leaves the tree together is shaded once.
void traceFromSharedLeaf(const Scene& scene, const KdRayPacket& packet, const RayLanes& group,
                         const KdNode* leaf, std::uint32_t* words) {
    KdCursor walked(leaf);
    KdRayPacket::Outcome outcome;
    if (leaf->record->objects == nullptr && packet.walkable()) outcome = packet.walkEmptyLeaves(walked);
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

}  // namespace

void traceRows(const Scene& scene, const Camera& camera, float stepX, float stepY,
               std::uint32_t* pixels, int width, int rowBegin, int rowEnd) {
    // Neighbouring primary rays start at neighbouring points of the view plane, nearly always
    // in the same leaf.
    const KdNode* originLeaf = nullptr;
    auto colourOf = [&scene, &originLeaf](const Ray& ray) {
        return tracePrimary(scene, ray, originLeaf);
    };
    auto fourOf = [&scene, &originLeaf](const RayLanes& group, std::uint32_t* words) {
        traceFour(scene, group, originLeaf, words);
    };
    renderRowsInLanes<lanes::FourRays>(camera, stepX, stepY, pixels, width, rowBegin, rowEnd, fourOf,
                                       colourOf);
    if (scene.rayCounts != nullptr && width > 0 && rowEnd > rowBegin) {
        scene.rayCounts->primary += static_cast<std::uint64_t>(width) * (rowEnd - rowBegin);
    }
}

}  // namespace vrel
