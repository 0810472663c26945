#pragma once

// The lane types on SSE2. A lane type holds the rays of one walk (one ray, or several
// neighbouring rays) and offers the few operations the walk's step and the camera need, each
// lane rounded exactly as the scalar code rounds it. The algorithms are written once over any
// lane type (see kdtree/kd_step.h); core/lanes.h chooses the types of a build.
//
// Every lane type has these members (the scalar ones in core/lanes_scalar.h have the same):
//   kLanes, Mask (bit i for lane i), kAll (every lane's bit);
//   Floats (a float per lane), Axes (x, y, z per lane), AxesMask (a comparison per axis and lane),
//   Wide and WideAxes (the same in double), Heading (what facesAhead needs of the rays' sides).
// The types of several rays (FourRays here; EightRays and SixteenRays in core/lanes_avx2.h and
// core/lanes_avx512.h, for the units built for those instruction sets) also offer what the
// packet walk needs beyond the step: per-lane comparisons and selections of floats, and the
// lanes one by one.

#include <emmintrin.h>

#include "core/vec3.h"

namespace vrel::sse2 {

// The conversion lrint makes in the default rounding mode (to nearest, ties to even), without
// the library call.
inline int roundToNearestInt(float value) { return _mm_cvtss_si32(_mm_set_ss(value)); }

// One ray, its three axes side by side in one register (the fourth lane pads and is never
// read). Comparisons across axes use double lanes x, y and a scalar z. `Unit` names the lane
// type of the translation unit that uses it: a unit built for a wider instruction set walks its
// single rays with OneRayIn<its own type>, whose code then carries that type in its name and is
// never linked in place of the program's own OneRay.
template <class Unit>
struct OneRayIn {
    static constexpr int kLanes = 1;
    using Mask = int;
    static constexpr Mask kAll = 1;

    using Floats = float;
    using Wide = double;
    struct Axes {
        __m128 xyz;
    };
    struct AxesMask {
        __m128 xyz;  // all ones in the lanes of the axes where the comparison holds
    };
    struct WideAxes {
        __m128d xy;
        double z;
    };
    struct Heading {
        __m128 towardsMax;  // all ones in the lanes of the axes that head for the max face
    };

    static Axes point(Vec3 p) { return {_mm_setr_ps(p.x, p.y, p.z, 0.0f)}; }
    // (row[0], row[1], row[2]) from a 16-byte aligned row of four.
    static Axes row(const float (&values)[4]) { return {_mm_load_ps(values)}; }
    // Per axis the lesser (rowMin) or greater (rowMax) of two such rows, neither holding a NaN.
    static Axes rowMin(const float (&a)[4], const float (&b)[4]) {
        return {_mm_min_ps(_mm_load_ps(a), _mm_load_ps(b))};
    }
    static Axes rowMax(const float (&a)[4], const float (&b)[4]) {
        return {_mm_max_ps(_mm_load_ps(a), _mm_load_ps(b))};
    }
    static Vec3 firstLane(Axes v) {
        alignas(16) float p[4];
        _mm_store_ps(p, v.xyz);
        return {p[0], p[1], p[2]};
    }
    template <int axis>
    static float component(Axes v) {
        static_assert(axis >= 0 && axis < 3, "an axis");
        if constexpr (axis == 0) return _mm_cvtss_f32(v.xyz);
        if constexpr (axis == 1) return _mm_cvtss_f32(_mm_shuffle_ps(v.xyz, v.xyz, 1));
        if constexpr (axis == 2) return _mm_cvtss_f32(_mm_movehl_ps(v.xyz, v.xyz));
    }

    static Heading heading(AxesMask towardsMax, const int (&)[3]) { return {towardsMax.xyz}; }
    // Per axis, the face value of the max row where the ray heads for the max face, else of the
    // min row.
    static Axes facesAhead(const float (&min)[4], const float (&max)[4], const Heading& heading) {
        return {_mm_or_ps(_mm_and_ps(heading.towardsMax, _mm_load_ps(max)),
                          _mm_andnot_ps(heading.towardsMax, _mm_load_ps(min)))};
    }

    static Axes add(Axes a, Axes b) { return {_mm_add_ps(a.xyz, b.xyz)}; }
    static Axes sub(Axes a, Axes b) { return {_mm_sub_ps(a.xyz, b.xyz)}; }
    static Axes scale(float t, Axes v) { return {_mm_mul_ps(_mm_set1_ps(t), v.xyz)}; }
    static float divide(float a, float b) { return a / b; }

    static AxesMask lessPerAxis(Axes a, Axes b) { return {_mm_cmplt_ps(a.xyz, b.xyz)}; }
    static AxesMask equalPerAxis(Axes a, Axes b) { return {_mm_cmpeq_ps(a.xyz, b.xyz)}; }
    static AxesMask both(AxesMask a, AxesMask b) { return {_mm_and_ps(a.xyz, b.xyz)}; }
    static AxesMask either(AxesMask a, AxesMask b) { return {_mm_or_ps(a.xyz, b.xyz)}; }
    static Mask onEveryAxis(AxesMask m) { return (_mm_movemask_ps(m.xyz) & 7) == 7; }
    static Mask onAnyAxis(AxesMask m) { return (_mm_movemask_ps(m.xyz) & 7) != 0; }
    // Bit axis * kLanes + lane for every axis and lane where the comparison holds.
    static int bits(AxesMask m) { return _mm_movemask_ps(m.xyz) & 7; }
    // Bit a for every axis a where the comparison holds in all lanes, or in some lane.
    static int axesWhereAll(AxesMask m) { return bits(m); }
    static int axesWhereAny(AxesMask m) { return bits(m); }

    static WideAxes widen(Axes v) {
        return {_mm_cvtps_pd(v.xyz), static_cast<double>(component<2>(v))};
    }
    static WideAxes mul(const WideAxes& a, const WideAxes& b) {
        return {_mm_mul_pd(a.xy, b.xy), a.z * b.z};
    }
    template <int axis>
    static double component(const WideAxes& v) {
        static_assert(axis >= 0 && axis < 3, "an axis");
        if constexpr (axis == 0) return _mm_cvtsd_f64(v.xy);
        if constexpr (axis == 1) return _mm_cvtsd_f64(_mm_unpackhi_pd(v.xy, v.xy));
        if constexpr (axis == 2) return v.z;
    }
    static double mul(double a, double b) { return a * b; }
    static Mask less(double a, double b) { return a < b; }
};

// Four rays, each axis in one register with ray i in lane i.
struct FourRays;
using OneRay = OneRayIn<FourRays>;

struct FourRays {
    using OneRay = sse2::OneRay;  // one of the rays, walked on its own
    static constexpr int kLanes = 4;
    using Mask = int;
    static constexpr Mask kAll = 0xF;

    using Floats = __m128;
    struct Axes {
        __m128 axis[3];
    };
    struct AxesMask {
        __m128 axis[3];
    };
    struct Wide {
        __m128d lanes01;
        __m128d lanes23;
    };
    struct WideAxes {
        Wide axis[3];
    };
    struct Heading {
        int side[3];  // the side every lane heads for on each axis
    };

    // The lanes' floats, lane i from values[i], and back.
    static Floats load(const float* values) { return _mm_loadu_ps(values); }
    // values[0] to values[count - 1] in the first count lanes (count from 1 to kLanes), zeros
    // in the others; nothing beyond them is read.
    static Floats loadFirst(const float* values, int count) {
        if (count == kLanes) return load(values);
        alignas(16) float first[kLanes] = {};
        for (int i = 0; i < count; ++i) first[i] = values[i];
        return _mm_load_ps(first);
    }
    static void store(Floats v, float* values) { _mm_storeu_ps(values, v); }
    static Floats broadcast(float value) { return _mm_set1_ps(value); }
    // (first, first + 1, first + 2, first + 3), each converted exactly.
    static Floats countingFrom(int first) {
        return _mm_cvtepi32_ps(_mm_setr_epi32(first, first + 1, first + 2, first + 3));
    }
    static Floats add(Floats a, Floats b) { return _mm_add_ps(a, b); }
    static Floats sub(Floats a, Floats b) { return _mm_sub_ps(a, b); }
    static Floats mul(Floats a, Floats b) { return _mm_mul_ps(a, b); }
    static Floats divide(Floats a, Floats b) { return _mm_div_ps(a, b); }
    static Floats sqrt(Floats a) { return _mm_sqrt_ps(a); }
    // Flips the sign bit, as the scalar negation does (0 becomes -0).
    static Floats negate(Floats a) { return _mm_xor_ps(a, _mm_set1_ps(-0.0f)); }
    // Lanes where a < b (false where either is NaN, as in C++).
    static Mask less(Floats a, Floats b) { return _mm_movemask_ps(_mm_cmplt_ps(a, b)); }
    // Per lane: a where the lane's bit is set in m, else b.
    static Floats select(Mask m, Floats a, Floats b) {
        const __m128i bit = _mm_setr_epi32(1, 2, 4, 8);
        const __m128 on = _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(_mm_set1_epi32(m), bit), bit));
        return _mm_or_ps(_mm_and_ps(on, a), _mm_andnot_ps(on, b));
    }

    static Axes row(const float (&values)[4]) { return spread(_mm_load_ps(values)); }
    static Axes rowMin(const float (&a)[4], const float (&b)[4]) {
        return spread(_mm_min_ps(_mm_load_ps(a), _mm_load_ps(b)));
    }
    static Axes rowMax(const float (&a)[4], const float (&b)[4]) {
        return spread(_mm_max_ps(_mm_load_ps(a), _mm_load_ps(b)));
    }
    static Vec3 firstLane(const Axes& v) {
        return {_mm_cvtss_f32(v.axis[0]), _mm_cvtss_f32(v.axis[1]), _mm_cvtss_f32(v.axis[2])};
    }
    // Lane i's x, y and z.
    static Vec3 lane(const Axes& v, int i) {
        alignas(16) float p[3][kLanes];
        for (int a = 0; a < 3; ++a) _mm_store_ps(p[a], v.axis[a]);
        return {p[0][i], p[1][i], p[2][i]};
    }
    template <int axis>
    static Floats component(const Axes& v) {
        return v.axis[axis];
    }

    static Heading heading(AxesMask, const int (&side)[3]) { return {{side[0], side[1], side[2]}}; }
    // Per axis, the face value of the side the rays head for: of the min row or the max row.
    static Axes facesAhead(const float (&min)[4], const float (&max)[4], const Heading& heading) {
        return {{_mm_set1_ps((heading.side[0] != 0 ? max : min)[0]),
                 _mm_set1_ps((heading.side[1] != 0 ? max : min)[1]),
                 _mm_set1_ps((heading.side[2] != 0 ? max : min)[2])}};
    }

    static Axes add(const Axes& a, const Axes& b) {
        return {{_mm_add_ps(a.axis[0], b.axis[0]), _mm_add_ps(a.axis[1], b.axis[1]),
                 _mm_add_ps(a.axis[2], b.axis[2])}};
    }
    static Axes sub(const Axes& a, const Axes& b) {
        return {{_mm_sub_ps(a.axis[0], b.axis[0]), _mm_sub_ps(a.axis[1], b.axis[1]),
                 _mm_sub_ps(a.axis[2], b.axis[2])}};
    }
    static Axes scale(Floats t, const Axes& v) {
        return {{_mm_mul_ps(t, v.axis[0]), _mm_mul_ps(t, v.axis[1]), _mm_mul_ps(t, v.axis[2])}};
    }

    static AxesMask lessPerAxis(const Axes& a, const Axes& b) {
        return {{_mm_cmplt_ps(a.axis[0], b.axis[0]), _mm_cmplt_ps(a.axis[1], b.axis[1]),
                 _mm_cmplt_ps(a.axis[2], b.axis[2])}};
    }
    static AxesMask equalPerAxis(const Axes& a, const Axes& b) {
        return {{_mm_cmpeq_ps(a.axis[0], b.axis[0]), _mm_cmpeq_ps(a.axis[1], b.axis[1]),
                 _mm_cmpeq_ps(a.axis[2], b.axis[2])}};
    }
    static AxesMask both(const AxesMask& a, const AxesMask& b) {
        return {{_mm_and_ps(a.axis[0], b.axis[0]), _mm_and_ps(a.axis[1], b.axis[1]),
                 _mm_and_ps(a.axis[2], b.axis[2])}};
    }
    static AxesMask either(const AxesMask& a, const AxesMask& b) {
        return {{_mm_or_ps(a.axis[0], b.axis[0]), _mm_or_ps(a.axis[1], b.axis[1]),
                 _mm_or_ps(a.axis[2], b.axis[2])}};
    }
    static Mask onEveryAxis(const AxesMask& m) {
        return _mm_movemask_ps(_mm_and_ps(_mm_and_ps(m.axis[0], m.axis[1]), m.axis[2]));
    }
    static Mask onAnyAxis(const AxesMask& m) {
        return _mm_movemask_ps(_mm_or_ps(_mm_or_ps(m.axis[0], m.axis[1]), m.axis[2]));
    }
    static int bits(const AxesMask& m) {
        return _mm_movemask_ps(m.axis[0]) | _mm_movemask_ps(m.axis[1]) << kLanes |
               _mm_movemask_ps(m.axis[2]) << 2 * kLanes;
    }
    static int axesWhereAll(const AxesMask& m) {
        return (_mm_movemask_ps(m.axis[0]) == kAll) | (_mm_movemask_ps(m.axis[1]) == kAll) << 1 |
               (_mm_movemask_ps(m.axis[2]) == kAll) << 2;
    }
    static int axesWhereAny(const AxesMask& m) {
        return (_mm_movemask_ps(m.axis[0]) != 0) | (_mm_movemask_ps(m.axis[1]) != 0) << 1 |
               (_mm_movemask_ps(m.axis[2]) != 0) << 2;
    }

    static Wide widen(Floats v) { return {_mm_cvtps_pd(v), _mm_cvtps_pd(_mm_movehl_ps(v, v))}; }
    static WideAxes widen(const Axes& v) {
        return {{widen(v.axis[0]), widen(v.axis[1]), widen(v.axis[2])}};
    }
    static Wide mul(const Wide& a, const Wide& b) {
        return {_mm_mul_pd(a.lanes01, b.lanes01), _mm_mul_pd(a.lanes23, b.lanes23)};
    }
    static WideAxes mul(const WideAxes& a, const WideAxes& b) {
        return {{mul(a.axis[0], b.axis[0]), mul(a.axis[1], b.axis[1]), mul(a.axis[2], b.axis[2])}};
    }
    template <int axis>
    static const Wide& component(const WideAxes& v) {
        return v.axis[axis];
    }
    static Mask less(const Wide& a, const Wide& b) {
        return _mm_movemask_pd(_mm_cmplt_pd(a.lanes01, b.lanes01)) |
               _mm_movemask_pd(_mm_cmplt_pd(a.lanes23, b.lanes23)) << 2;
    }

private:
    // (v[0], v[1], v[2]), each in every lane.
    static Axes spread(__m128 v) {
        return {{_mm_shuffle_ps(v, v, 0x00), _mm_shuffle_ps(v, v, 0x55), _mm_shuffle_ps(v, v, 0xAA)}};
    }
};

}  // namespace vrel::sse2
