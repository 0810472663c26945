#pragma once

// The lane type on AVX2: eight rays, each axis in one register with ray i in lane i. The same
// members as lanes::FourRays (core/lanes_sse2.h), each lane rounded exactly as the scalar code
// rounds it.
//
// Include only from a translation unit built with -mavx2 -mno-fma and -ffp-contract=off (no
// fused multiply-add: every product and sum is rounded on its own), and that the program calls
// only after checking the processor. Every function here is a member of a type in vrel::avx2,
// so none of them can be linked in place of code that other processors run.

#include <immintrin.h>

#include "core/lanes_sse2.h"
#include "core/vec3.h"

namespace vrel::avx2 {

struct EightRays {
    // One of the rays, walked on its own: the SSE form, instantiated for this unit.
    using OneRay = sse2::OneRayIn<EightRays>;
    static constexpr int kLanes = 8;
    using Mask = int;
    static constexpr Mask kAll = 0xFF;

    using Floats = __m256;
    struct Axes {
        __m256 axis[3];
    };
    struct AxesMask {
        __m256 axis[3];  // all ones in the lanes where the comparison holds
    };
    struct Wide {
        __m256d lanes0to3;
        __m256d lanes4to7;
    };
    struct WideAxes {
        Wide axis[3];
    };
    struct Heading {
        int side[3];  // the side every lane heads for on each axis
    };

    static Floats load(const float* values) { return _mm256_loadu_ps(values); }
    // values[0] to values[count - 1] in the first count lanes (count from 1 to kLanes), zeros
    // in the others; nothing beyond them is read.
    static Floats loadFirst(const float* values, int count) {
        const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
        return _mm256_maskload_ps(values, _mm256_cmpgt_epi32(_mm256_set1_epi32(count), lane));
    }
    static void store(Floats v, float* values) { _mm256_storeu_ps(values, v); }
    static Floats broadcast(float value) { return _mm256_set1_ps(value); }
    static Floats add(Floats a, Floats b) { return _mm256_add_ps(a, b); }
    static Floats sub(Floats a, Floats b) { return _mm256_sub_ps(a, b); }
    static Floats mul(Floats a, Floats b) { return _mm256_mul_ps(a, b); }
    static Floats divide(Floats a, Floats b) { return _mm256_div_ps(a, b); }
    static Floats sqrt(Floats a) { return _mm256_sqrt_ps(a); }
    // Flips the sign bit, as the scalar negation does (0 becomes -0).
    static Floats negate(Floats a) { return _mm256_xor_ps(a, _mm256_set1_ps(-0.0f)); }
    // Lanes where a < b (false where either is NaN, as in C++).
    static Mask less(Floats a, Floats b) { return _mm256_movemask_ps(_mm256_cmp_ps(a, b, _CMP_LT_OQ)); }
    // Per lane: a where the lane's bit is set in m, else b.
    static Floats select(Mask m, Floats a, Floats b) {
        const __m256i bit = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
        const __m256i on = _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(m), bit), bit);
        return _mm256_blendv_ps(b, a, _mm256_castsi256_ps(on));
    }

    static Axes row(const float (&values)[4]) {
        return {{_mm256_set1_ps(values[0]), _mm256_set1_ps(values[1]), _mm256_set1_ps(values[2])}};
    }
    // Per axis the lesser (rowMin) or greater (rowMax) of two 16-byte aligned rows, neither
    // holding a NaN.
    static Axes rowMin(const float (&a)[4], const float (&b)[4]) {
        return spread(_mm_min_ps(_mm_load_ps(a), _mm_load_ps(b)));
    }
    static Axes rowMax(const float (&a)[4], const float (&b)[4]) {
        return spread(_mm_max_ps(_mm_load_ps(a), _mm_load_ps(b)));
    }
    static Vec3 firstLane(const Axes& v) {
        return {_mm256_cvtss_f32(v.axis[0]), _mm256_cvtss_f32(v.axis[1]), _mm256_cvtss_f32(v.axis[2])};
    }
    // Lane i's x, y and z.
    static Vec3 lane(const Axes& v, int i) {
        alignas(32) float p[3][kLanes];
        for (int a = 0; a < 3; ++a) _mm256_store_ps(p[a], v.axis[a]);
        return {p[0][i], p[1][i], p[2][i]};
    }
    template <int axis>
    static Floats component(const Axes& v) {
        return v.axis[axis];
    }

    static Heading heading(const AxesMask&, const int (&side)[3]) { return {{side[0], side[1], side[2]}}; }
    // Per axis, the face value of the side the rays head for: of the min row or the max row.
    static Axes facesAhead(const float (&min)[4], const float (&max)[4], const Heading& heading) {
        return {{_mm256_set1_ps((heading.side[0] != 0 ? max : min)[0]),
                 _mm256_set1_ps((heading.side[1] != 0 ? max : min)[1]),
                 _mm256_set1_ps((heading.side[2] != 0 ? max : min)[2])}};
    }

    static Axes add(const Axes& a, const Axes& b) {
        return {{_mm256_add_ps(a.axis[0], b.axis[0]), _mm256_add_ps(a.axis[1], b.axis[1]),
                 _mm256_add_ps(a.axis[2], b.axis[2])}};
    }
    static Axes sub(const Axes& a, const Axes& b) {
        return {{_mm256_sub_ps(a.axis[0], b.axis[0]), _mm256_sub_ps(a.axis[1], b.axis[1]),
                 _mm256_sub_ps(a.axis[2], b.axis[2])}};
    }
    static Axes scale(Floats t, const Axes& v) {
        return {{_mm256_mul_ps(t, v.axis[0]), _mm256_mul_ps(t, v.axis[1]), _mm256_mul_ps(t, v.axis[2])}};
    }

    static AxesMask lessPerAxis(const Axes& a, const Axes& b) {
        return {{_mm256_cmp_ps(a.axis[0], b.axis[0], _CMP_LT_OQ), _mm256_cmp_ps(a.axis[1], b.axis[1], _CMP_LT_OQ),
                 _mm256_cmp_ps(a.axis[2], b.axis[2], _CMP_LT_OQ)}};
    }
    static AxesMask equalPerAxis(const Axes& a, const Axes& b) {
        return {{_mm256_cmp_ps(a.axis[0], b.axis[0], _CMP_EQ_OQ), _mm256_cmp_ps(a.axis[1], b.axis[1], _CMP_EQ_OQ),
                 _mm256_cmp_ps(a.axis[2], b.axis[2], _CMP_EQ_OQ)}};
    }
    static AxesMask both(const AxesMask& a, const AxesMask& b) {
        return {{_mm256_and_ps(a.axis[0], b.axis[0]), _mm256_and_ps(a.axis[1], b.axis[1]),
                 _mm256_and_ps(a.axis[2], b.axis[2])}};
    }
    static AxesMask either(const AxesMask& a, const AxesMask& b) {
        return {{_mm256_or_ps(a.axis[0], b.axis[0]), _mm256_or_ps(a.axis[1], b.axis[1]),
                 _mm256_or_ps(a.axis[2], b.axis[2])}};
    }
    static Mask onEveryAxis(const AxesMask& m) {
        return _mm256_movemask_ps(_mm256_and_ps(_mm256_and_ps(m.axis[0], m.axis[1]), m.axis[2]));
    }
    static Mask onAnyAxis(const AxesMask& m) {
        return _mm256_movemask_ps(_mm256_or_ps(_mm256_or_ps(m.axis[0], m.axis[1]), m.axis[2]));
    }
    // Bit axis * kLanes + lane for every axis and lane where the comparison holds.
    static int bits(const AxesMask& m) {
        return _mm256_movemask_ps(m.axis[0]) | _mm256_movemask_ps(m.axis[1]) << kLanes |
               _mm256_movemask_ps(m.axis[2]) << 2 * kLanes;
    }
    static int axesWhereAll(const AxesMask& m) {
        return (_mm256_movemask_ps(m.axis[0]) == kAll) | (_mm256_movemask_ps(m.axis[1]) == kAll) << 1 |
               (_mm256_movemask_ps(m.axis[2]) == kAll) << 2;
    }
    static int axesWhereAny(const AxesMask& m) {
        return (_mm256_movemask_ps(m.axis[0]) != 0) | (_mm256_movemask_ps(m.axis[1]) != 0) << 1 |
               (_mm256_movemask_ps(m.axis[2]) != 0) << 2;
    }

    static Wide widen(Floats v) {
        return {_mm256_cvtps_pd(_mm256_castps256_ps128(v)), _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1))};
    }
    static WideAxes widen(const Axes& v) {
        return {{widen(v.axis[0]), widen(v.axis[1]), widen(v.axis[2])}};
    }
    static Wide mul(const Wide& a, const Wide& b) {
        return {_mm256_mul_pd(a.lanes0to3, b.lanes0to3), _mm256_mul_pd(a.lanes4to7, b.lanes4to7)};
    }
    static WideAxes mul(const WideAxes& a, const WideAxes& b) {
        return {{mul(a.axis[0], b.axis[0]), mul(a.axis[1], b.axis[1]), mul(a.axis[2], b.axis[2])}};
    }
    template <int axis>
    static const Wide& component(const WideAxes& v) {
        return v.axis[axis];
    }
    static Mask less(const Wide& a, const Wide& b) {
        return _mm256_movemask_pd(_mm256_cmp_pd(a.lanes0to3, b.lanes0to3, _CMP_LT_OQ)) |
               _mm256_movemask_pd(_mm256_cmp_pd(a.lanes4to7, b.lanes4to7, _CMP_LT_OQ)) << 4;
    }

private:
    // (v[0], v[1], v[2]), each in every lane.
    static Axes spread(__m128 v) {
        return {{_mm256_broadcastss_ps(v), _mm256_broadcastss_ps(_mm_shuffle_ps(v, v, 0x55)),
                 _mm256_broadcastss_ps(_mm_shuffle_ps(v, v, 0xAA))}};
    }
};

}  // namespace vrel::avx2
