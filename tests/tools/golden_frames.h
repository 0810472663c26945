#pragma once

// The recorded demo frames: SHA-256 of the pixel words (each 0x00RRGGBB word little-endian,
// row after row from the top) of the demo scene seen from the start camera.
//
// To regenerate after a deliberate change to the picture:
//   ninja -C build/tool && build/tool/tests/tools/tools_frame_tests --gtest_filter='GoldenFrames.*'
// Every frame that no longer matches prints its new hash and is written as
// build/tool/tests/tools/frame-output/golden-<name>.png. Look at each image, then paste the
// new hashes below. The same words come from
//   vrel-render --width W --height H --time T [--cost] --out frame.ppm
// whose PPM body is the words' red, green and blue bytes.

#include "frame_test_support.h"

namespace vrel::test {

struct GoldenFrame {
    const char* name;
    FrameRequest request;
    const char* sha256;
    // The rays a frame casts besides one primary ray per pixel (vrel-render --frames counts them).
    std::uint64_t reflectionRays;
    std::uint64_t shadowRays;
};

inline constexpr GoldenFrame kGoldenFrames[] = {
    // vrel-render's default frame.
    {"224x161-t0", {224, 161, 0.0, false},
     "f34ab917618fa007e23605b8dc4d12aeda56569ea5010d3e35dd9313f19334c8", 3830, 5351},
    {"224x161-t0-cost", {224, 161, 0.0, true},
     "68169d0048cc5732ab5619960003eee889cef87bbd0316b24ccb46f61841d169", 3830, 5351},
    {"640x480-t2.5", {640, 480, 2.5, false},
     "9ad98bf2670ad36599c374f91d80d748c717fe72c1e59ecb339c82e41491896b", 34268, 162571},
    {"640x480-t2.5-cost", {640, 480, 2.5, true},
     "0b54d50238ee7532d281a6230fb07c3c458250c110fe64b86d5cdeba0d9fd5a3", 34268, 162571},
};

}  // namespace vrel::test
