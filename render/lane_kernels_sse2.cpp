// The walk of neighbouring rays at one width: four rays in SSE2 registers. Built with the program's own
// flags; a target without SSE2 gets no table from it (lane_kernels.cpp then offers none).

#if defined(__SSE2__)

#include "core/lanes_sse2.h"
#include "render/closest_hits_in_lanes.h"
#include "render/lane_kernels.h"

namespace vrel::sse2 {

namespace {

void closestHits(const KdNode* root, const PacketRays& rays, int lanes, const KdNode* const* hints,
                 int fewestTogether, PacketScratch& scratch, PacketHits& hits) {
    ClosestHitsInLanes<FourRays>::find(root, rays, lanes, hints, fewestTogether, scratch, hits);
}

}  // namespace

// Constant-initialised: making the table runs no instruction of this unit.
const LaneKernels kLaneKernels{LanePath::Sse2, FourRays::kLanes, false, closestHits};

}  // namespace vrel::sse2

#endif  // defined(__SSE2__)
