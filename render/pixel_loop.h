#pragma once

// The per-pixel work of a frame: one primary ray per pixel, traced ten surfaces deep and packed
// into a 32-bit word. It writes into a caller's framebuffer and knows no window, so the window,
// the headless tool, the tests and the benchmarks all share it.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>

#include "core/vec3.h"
#include "render/camera.h"

namespace vrel {

class Scene;

inline constexpr int kTraceDepth = 10;  // surfaces a primary ray may shade along reflections

// One channel: scaled by 255, rounded to the nearest integer with ties to even, clamped to 255.
inline std::uint32_t packChannel(float c) {
    const float p = c * 255.0f;
    // Everything above 255 rounds to at least 255; deciding before the conversion keeps huge
    // and infinite channels, which no integer holds, at full intensity.
    if (p > 255.0f) return 255;
    // Channels are never negative; the lower bound only keeps a stray NaN (which the
    // conversion turns into a huge negative value) from spilling into the neighbouring channels.
#if defined(__SSE2__)
    // The conversion lrint makes, in the default rounding mode (to nearest, ties to even),
    // without the library call.
    return static_cast<std::uint32_t>(std::max(_mm_cvtss_si32(_mm_set_ss(p)), 0));
#else
    return static_cast<std::uint32_t>(std::max(std::lrint(p), 0L));
#endif
}

// 0x00RRGGBB.
inline std::uint32_t packPixel(Color c) {
    return packChannel(c.r) << 16 | packChannel(c.g) << 8 | packChannel(c.b);
}

#if defined(__SSE2__)
// u = column * stepX for the four columns from x on, each converted and multiplied as the
// scalar loop does.
inline __m128 columnsFrom(int x, __m128 stepX) {
    return _mm_mul_ps(_mm_cvtepi32_ps(_mm_setr_epi32(x, x + 1, x + 2, x + 3)), stepX);
}
#endif

// The pixel loop itself, for any tracer: rows [rowBegin, rowEnd) of a width-wide, top-down
// framebuffer whose first word is the top-left pixel of row 0. Pixel (x, y) samples the view
// plane at (x * stepX, y * stepY), the top-left corner of its patch. Where SSE2 forms rays in
// lanes, four neighbouring pixels at a time go to `fourOf(lanes, words)`, which writes their
// four words; the rest of a row (every pixel, without SSE2) to `colourOf(ray)`, which returns
// the colour of its primary ray. Both get the same rays as rayThrough.
template <class FourOf, class ColourOf>
void renderRowsInFours(const Camera& camera, float stepX, float stepY, std::uint32_t* pixels,
                       int width, int rowBegin, int rowEnd, FourOf fourOf, ColourOf colourOf) {
    if (width <= 0 || rowEnd <= rowBegin) return;
    std::uint32_t* word = pixels + static_cast<std::ptrdiff_t>(rowBegin) * width;
    for (int y = rowBegin; y < rowEnd; ++y) {
        const float v = static_cast<float>(y) * stepY;
        int x = 0;
#if defined(__SSE2__)
        const __m128 step = _mm_set1_ps(stepX);
        for (; x + RayLanes::kLanes <= width; x += RayLanes::kLanes) {
            fourOf(camera.raysThrough(columnsFrom(x, step), v), word);
            word += RayLanes::kLanes;
        }
#else
        (void)fourOf;
#endif
        for (; x < width; ++x) {
            const float u = static_cast<float>(x) * stepX;
            Ray ray;
            camera.rayThrough(u, v, ray);
            *word++ = packPixel(colourOf(ray));
        }
    }
}

// renderRowsInFours for a tracer that takes every ray on its own.
template <class ColourOf>
void renderRows(const Camera& camera, float stepX, float stepY, std::uint32_t* pixels, int width,
                int rowBegin, int rowEnd, ColourOf colourOf) {
    // Generic, so that nothing of the lanes is named where SSE2 is missing.
    auto fourOf = [&colourOf](const auto& lanes, std::uint32_t* words) {
        Ray rays[std::decay_t<decltype(lanes)>::kLanes];
        lanes.unpack(rays);
        for (const Ray& ray : rays) *words++ = packPixel(colourOf(ray));
    };
    renderRowsInFours(camera, stepX, stepY, pixels, width, rowBegin, rowEnd, fourOf, colourOf);
}

// Renders rows [rowBegin, rowEnd) of a width-wide, top-down framebuffer whose first word is
// `pixels` (the top-left pixel of row 0). Pixel (x, y) samples the view plane at
// (x * stepX, y * stepY), the top-left corner of its patch. Non-positive sizes render nothing.
void traceRows(const Scene& scene, const Camera& camera, float stepX, float stepY,
               std::uint32_t* pixels, int width, int rowBegin, int rowEnd);

inline void traceFrame(const Scene& scene, const Camera& camera, float stepX, float stepY,
                       std::uint32_t* pixels, int width, int height) {
    traceRows(scene, camera, stepX, stepY, pixels, width, 0, height);
}

}  // namespace vrel
