#pragma once

#include "core/vec3.h"

namespace vrel {

// Where a model goes: each vertex p becomes translation + Rz Ry Rx (scale p), that is scaled,
// then turned about x, then about y, then about z (radians, counter-clockwise looking down
// the axis towards the origin), then moved.
struct ModelTransform {
    float scale = 1.0f;         // positive
    Vec3 rotation{0, 0, 0};     // radians about x, y, z, applied in that order
    Vec3 translation{0, 0, 0};  // world units
};

}  // namespace vrel
