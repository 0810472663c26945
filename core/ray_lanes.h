#pragma once

// Four rays held per axis in vector lanes, for the code that forms or walks neighbouring rays
// together. Only on targets with SSE2; everything else handles rays one at a time.

#if defined(__SSE2__)
#include <emmintrin.h>

#include "core/vec3.h"

namespace vrel {

struct RayLanes {
    static constexpr int kLanes = 4;

    // Lane i of each axis holds ray i's component.
    __m128 origin[3];
    __m128 direction[3];

    static RayLanes pack(const Ray (&rays)[kLanes]) {
        RayLanes lanes;
        for (int a = 0; a < 3; ++a) {
            lanes.origin[a] = _mm_setr_ps(rays[0].origin[a], rays[1].origin[a],
                                          rays[2].origin[a], rays[3].origin[a]);
            lanes.direction[a] = _mm_setr_ps(rays[0].direction[a], rays[1].direction[a],
                                             rays[2].direction[a], rays[3].direction[a]);
        }
        return lanes;
    }

    void unpack(Ray (&rays)[kLanes]) const {
        alignas(16) float values[2][3][kLanes];
        for (int a = 0; a < 3; ++a) {
            _mm_store_ps(values[0][a], origin[a]);
            _mm_store_ps(values[1][a], direction[a]);
        }
        for (int i = 0; i < kLanes; ++i) {
            rays[i].origin = {values[0][0][i], values[0][1][i], values[0][2][i]};
            rays[i].direction = {values[1][0][i], values[1][1][i], values[1][2][i]};
        }
    }
};

}  // namespace vrel
#endif
