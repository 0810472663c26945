#pragma once

// The scene's spheres as columns of floats, the form in which the peer tracers' wide kernels
// read them, and the ray packets such a kernel tests one sphere against. Plain data only: the
// kernels compiled for wide instruction sets include this, and must not pick up inline
// functions that other code shares (see wide_kernels.h).

namespace vrel::bench {

struct SphereTable {
    // Columns are padded to a multiple of the widest lanes with spheres that no ray hits
    // (NaN centre and radius, so every distance is NaN and fails every comparison).
    static constexpr int kPadding = 16;

    int count;                   // the scene's spheres, in the order of its object list
    int paddedCount;             // count rounded up to kPadding
    const float* centre[3];      // centre coordinates by axis
    const float* radiusSquared;  // radius * radius, the product the sphere test forms
};

// A packet of rays held field by field, as a packet library hands it to a user geometry: lane
// i of every array is ray i. Distances beyond tNear and below tFar count as hits.
struct RayPacketView {
    const float* origin[3];
    const float* direction[3];
    const float* tNear;
    float* tFar;
};

}  // namespace vrel::bench
