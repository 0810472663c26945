// The walk of neighbouring rays at one width: eight rays in AVX2 registers. Built with -mavx2 -mno-fma:
// only lane_kernels.cpp sends work here, after checking the processor.

#include "core/lanes_avx2.h"
#include "render/closest_hits_in_lanes.h"
#include "render/lane_kernels.h"

namespace vrel::avx2 {

namespace {

void closestHits(const KdNode* root, const PacketRays& rays, int lanes, const KdNode* const* hints,
                 int fewestTogether, PacketScratch& scratch, PacketHits& hits) {
    ClosestHitsInLanes<EightRays>::find(root, rays, lanes, hints, fewestTogether, scratch, hits);
}

}  // namespace

// Constant-initialised: making the table runs no instruction of this unit.
const LaneKernels kLaneKernels{LanePath::Avx2, EightRays::kLanes, true, closestHits};

}  // namespace vrel::avx2
