#include "kdtree/kd_ray_packet.h"

namespace vrel {

// The packet walk at the width of this build's pixel groups.
template class KdRayPacketOf<lanes::FourRays>;

}  // namespace vrel
