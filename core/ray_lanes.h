#pragma once

// Neighbouring rays held per axis in the lanes of a lane type (core/lanes.h), for the code
// that forms or walks them together.

#include "core/lanes.h"
#include "core/vec3.h"

namespace vrel {

template <class L>
struct RaysInLanes {
    static constexpr int kLanes = L::kLanes;

    // Lane i of each axis holds ray i's component.
    typename L::Axes origin;
    typename L::Axes direction;

    static RaysInLanes pack(const Ray (&rays)[kLanes]) {
        alignas(16) float values[2][3][kLanes];
        for (int i = 0; i < kLanes; ++i) {
            for (int a = 0; a < 3; ++a) {
                values[0][a][i] = rays[i].origin[a];
                values[1][a][i] = rays[i].direction[a];
            }
        }
        RaysInLanes lanes;
        for (int a = 0; a < 3; ++a) {
            lanes.origin.axis[a] = L::load(values[0][a]);
            lanes.direction.axis[a] = L::load(values[1][a]);
        }
        return lanes;
    }

    void unpack(Ray (&rays)[kLanes]) const {
        alignas(16) float values[2][3][kLanes];
        for (int a = 0; a < 3; ++a) {
            L::store(origin.axis[a], values[0][a]);
            L::store(direction.axis[a], values[1][a]);
        }
        for (int i = 0; i < kLanes; ++i) {
            rays[i].origin = {values[0][0][i], values[0][1][i], values[0][2][i]};
            rays[i].direction = {values[1][0][i], values[1][1][i], values[1][2][i]};
        }
    }
};

// Four neighbouring rays, as the pixel loop forms them.
using RayLanes = RaysInLanes<lanes::FourRays>;

}  // namespace vrel
