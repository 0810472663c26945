#pragma once

// The per-pixel work of a frame: one primary ray per pixel, traced ten surfaces deep and packed
// into a 32-bit word. It writes into a caller's framebuffer and knows no window, so the window,
// the headless tool, the tests and the benchmarks all share it.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/lanes.h"
#include "core/ray_lanes.h"
#include "core/vec3.h"
#include "render/camera.h"

namespace vrel {

class Scene;
class ViewCoverage;

inline constexpr int kTraceDepth = 10;  // surfaces a primary ray may shade along reflections

// One channel: scaled by 255, rounded to the nearest integer with ties to even, clamped to 255.
inline std::uint32_t packChannel(float c) {
    const float p = c * 255.0f;
    // Everything above 255 rounds to at least 255; deciding before the conversion keeps huge
    // and infinite channels, which no integer holds, at full intensity.
    if (p > 255.0f) return 255;
    // Channels are never negative; the lower bound only keeps a stray NaN (which the
    // conversion turns into a huge negative value) from spilling into the neighbouring channels.
    return static_cast<std::uint32_t>(std::max(lanes::roundToNearestInt(p), 0));
}

// 0x00RRGGBB.
inline std::uint32_t packPixel(Color c) {
    return packChannel(c.r) << 16 | packChannel(c.g) << 8 | packChannel(c.b);
}

// The pixel loop itself, for any tracer: rows [rowBegin, rowEnd) of a width-wide, top-down
// framebuffer whose first word is the top-left pixel of row 0. Pixel (x, y) samples the view
// plane at (x * stepX, y * stepY), the top-left corner of its patch. Neighbouring pixels go in
// groups, one per lane of the lane type L, to `groupOf(rays, words)`, which writes their words;
// the rest of a row to `colourOf(ray)`, which returns the colour of its primary ray. Both get
// the same rays as rayThrough.
template <class L, class GroupOf, class ColourOf>
void renderRowsInLanes(const Camera& camera, float stepX, float stepY, std::uint32_t* pixels,
                       int width, int rowBegin, int rowEnd, GroupOf groupOf, ColourOf colourOf) {
    if (width <= 0 || rowEnd <= rowBegin) return;
    std::uint32_t* word = pixels + static_cast<std::ptrdiff_t>(rowBegin) * width;
    const typename L::Floats step = L::broadcast(stepX);
    for (int y = rowBegin; y < rowEnd; ++y) {
        const float v = static_cast<float>(y) * stepY;
        int x = 0;
        for (; x + L::kLanes <= width; x += L::kLanes) {
            // u = column * stepX, each column converted and multiplied as below.
            groupOf(camera.raysThrough<L>(L::mul(L::countingFrom(x), step), v), word);
            word += L::kLanes;
        }
        for (; x < width; ++x) {
            const float u = static_cast<float>(x) * stepX;
            Ray ray;
            camera.rayThrough(u, v, ray);
            *word++ = packPixel(colourOf(ray));
        }
    }
}

// renderRowsInLanes for a tracer that takes every ray on its own.
template <class ColourOf>
void renderRows(const Camera& camera, float stepX, float stepY, std::uint32_t* pixels, int width,
                int rowBegin, int rowEnd, ColourOf colourOf) {
    auto groupOf = [&colourOf](const RayLanes& group, std::uint32_t* words) {
        Ray rays[RayLanes::kLanes];
        group.unpack(rays);
        for (const Ray& ray : rays) *words++ = packPixel(colourOf(ray));
    };
    renderRowsInLanes<lanes::FourRays>(camera, stepX, stepY, pixels, width, rowBegin, rowEnd, groupOf,
                                       colourOf);
}

// Whether traceRows sends the scene's primary rays through the active kernels in whole packets
// (LaneKernels::wholePackets), rather than in fours through the empty leaves only.
bool tracesWholePackets(const Scene& scene);

// Renders rows [rowBegin, rowEnd) of a width-wide, top-down framebuffer whose first word is
// `pixels` (the top-left pixel of row 0). Pixel (x, y) samples the view plane at
// (x * stepX, y * stepY), the top-left corner of its patch. Non-positive sizes render nothing.
void traceRows(const Scene& scene, const Camera& camera, float stepX, float stepY,
               std::uint32_t* pixels, int width, int rowBegin, int rowEnd);

// traceRows with a view coverage made beforehand (ViewCoverage::cover of the same scene,
// camera, steps and width) for rows that include [rowBegin, rowEnd): threads that share a
// frame's rows in small bands use one coverage of the whole frame, which costs about as much
// to make as that of one band.
void traceRows(const Scene& scene, const ViewCoverage& coverage, const Camera& camera, float stepX,
               float stepY, std::uint32_t* pixels, int width, int rowBegin, int rowEnd);

inline void traceFrame(const Scene& scene, const Camera& camera, float stepX, float stepY,
                       std::uint32_t* pixels, int width, int height) {
    traceRows(scene, camera, stepX, stepY, pixels, width, 0, height);
}

}  // namespace vrel
