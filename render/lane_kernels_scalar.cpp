// The walk of neighbouring rays at one width: four rays in plain floats, as on processors without vector
// registers. Built with the program's own flags.

#include "core/lanes_scalar.h"
#include "render/closest_hits_in_lanes.h"
#include "render/lane_kernels.h"

namespace vrel::scalar {

namespace {

void closestHits(const KdNode* root, const PacketRays& rays, int lanes, const KdNode* const* hints,
                 int fewestTogether, PacketScratch& scratch, PacketHits& hits) {
    ClosestHitsInLanes<FourRays>::find(root, rays, lanes, hints, fewestTogether, scratch, hits);
}

}  // namespace

// Constant-initialised: making the table runs no instruction of this unit.
const LaneKernels kLaneKernels{LanePath::Scalar, FourRays::kLanes, true, closestHits};

}  // namespace vrel::scalar
