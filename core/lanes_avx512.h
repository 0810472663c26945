#pragma once

// The lane type on AVX-512: sixteen rays, each axis in one register with ray i in lane i. The
// same members as lanes::FourRays (core/lanes_sse2.h), each lane rounded exactly as the scalar
// code rounds it; comparisons give mask registers, whose bits are the lane masks themselves.
//
// Include only from a translation unit built with -mavx512f -mno-fma and -ffp-contract=off,
// that the program calls only after checking the processor; only AVX-512F instructions are
// used. Every function here is a member of a type in vrel::avx512, so none of them can be
// linked in place of code that other processors run.

#include <cstdint>

#include <immintrin.h>

#include "core/lanes_sse2.h"
#include "core/vec3.h"

namespace vrel::avx512 {

struct SixteenRays {
    // One of the rays, walked on its own: the SSE form, instantiated for this unit.
    using OneRay = sse2::OneRayIn<SixteenRays>;
    static constexpr int kLanes = 16;
    using Mask = int;
    static constexpr Mask kAll = 0xFFFF;

    using Floats = __m512;
    struct Axes {
        __m512 axis[3];
    };
    struct AxesMask {
        __mmask16 axis[3];  // bit i where the comparison holds in lane i
    };
    struct Wide {
        __m512d lanes0to7;
        __m512d lanes8to15;
    };
    struct WideAxes {
        Wide axis[3];
    };
    struct Heading {
        int side[3];  // the side every lane heads for on each axis
    };

    static Floats load(const float* values) { return _mm512_loadu_ps(values); }
    // values[0] to values[count - 1] in the first count lanes (count from 1 to kLanes), zeros
    // in the others; nothing beyond them is read.
    static Floats loadFirst(const float* values, int count) {
        return _mm512_maskz_loadu_ps(static_cast<__mmask16>((1u << count) - 1), values);
    }
    static void store(Floats v, float* values) { _mm512_storeu_ps(values, v); }
    static Floats broadcast(float value) { return _mm512_set1_ps(value); }
    static Floats add(Floats a, Floats b) { return _mm512_add_ps(a, b); }
    static Floats sub(Floats a, Floats b) { return _mm512_sub_ps(a, b); }
    static Floats mul(Floats a, Floats b) { return _mm512_mul_ps(a, b); }
    static Floats divide(Floats a, Floats b) { return _mm512_div_ps(a, b); }
    static Floats sqrt(Floats a) { return _mm512_sqrt_ps(a); }
    // Flips the sign bit, as the scalar negation does (0 becomes -0).
    static Floats negate(Floats a) {
        return _mm512_castsi512_ps(
            _mm512_xor_si512(_mm512_castps_si512(a), _mm512_set1_epi32(static_cast<int>(0x80000000u))));
    }
    // Lanes where a < b (false where either is NaN, as in C++).
    static Mask less(Floats a, Floats b) { return _mm512_cmp_ps_mask(a, b, _CMP_LT_OQ); }
    // Per lane: a where the lane's bit is set in m, else b.
    static Floats select(Mask m, Floats a, Floats b) {
        return _mm512_mask_blend_ps(static_cast<__mmask16>(m), b, a);
    }

    static Axes row(const float (&values)[4]) {
        return {{_mm512_set1_ps(values[0]), _mm512_set1_ps(values[1]), _mm512_set1_ps(values[2])}};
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
        return {_mm_cvtss_f32(_mm512_castps512_ps128(v.axis[0])),
                _mm_cvtss_f32(_mm512_castps512_ps128(v.axis[1])),
                _mm_cvtss_f32(_mm512_castps512_ps128(v.axis[2]))};
    }
    // Lane i's x, y and z.
    static Vec3 lane(const Axes& v, int i) {
        alignas(64) float p[3][kLanes];
        for (int a = 0; a < 3; ++a) _mm512_store_ps(p[a], v.axis[a]);
        return {p[0][i], p[1][i], p[2][i]};
    }
    template <int axis>
    static Floats component(const Axes& v) {
        return v.axis[axis];
    }

    static Heading heading(const AxesMask&, const int (&side)[3]) { return {{side[0], side[1], side[2]}}; }
    // Per axis, the face value of the side the rays head for: of the min row or the max row.
    static Axes facesAhead(const float (&min)[4], const float (&max)[4], const Heading& heading) {
        return {{_mm512_set1_ps((heading.side[0] != 0 ? max : min)[0]),
                 _mm512_set1_ps((heading.side[1] != 0 ? max : min)[1]),
                 _mm512_set1_ps((heading.side[2] != 0 ? max : min)[2])}};
    }

    static Axes add(const Axes& a, const Axes& b) {
        return {{_mm512_add_ps(a.axis[0], b.axis[0]), _mm512_add_ps(a.axis[1], b.axis[1]),
                 _mm512_add_ps(a.axis[2], b.axis[2])}};
    }
    static Axes sub(const Axes& a, const Axes& b) {
        return {{_mm512_sub_ps(a.axis[0], b.axis[0]), _mm512_sub_ps(a.axis[1], b.axis[1]),
                 _mm512_sub_ps(a.axis[2], b.axis[2])}};
    }
    static Axes scale(Floats t, const Axes& v) {
        return {{_mm512_mul_ps(t, v.axis[0]), _mm512_mul_ps(t, v.axis[1]), _mm512_mul_ps(t, v.axis[2])}};
    }

    static AxesMask lessPerAxis(const Axes& a, const Axes& b) {
        return {{_mm512_cmp_ps_mask(a.axis[0], b.axis[0], _CMP_LT_OQ),
                 _mm512_cmp_ps_mask(a.axis[1], b.axis[1], _CMP_LT_OQ),
                 _mm512_cmp_ps_mask(a.axis[2], b.axis[2], _CMP_LT_OQ)}};
    }
    static AxesMask equalPerAxis(const Axes& a, const Axes& b) {
        return {{_mm512_cmp_ps_mask(a.axis[0], b.axis[0], _CMP_EQ_OQ),
                 _mm512_cmp_ps_mask(a.axis[1], b.axis[1], _CMP_EQ_OQ),
                 _mm512_cmp_ps_mask(a.axis[2], b.axis[2], _CMP_EQ_OQ)}};
    }
    static AxesMask both(const AxesMask& a, const AxesMask& b) {
        return {{static_cast<__mmask16>(a.axis[0] & b.axis[0]), static_cast<__mmask16>(a.axis[1] & b.axis[1]),
                 static_cast<__mmask16>(a.axis[2] & b.axis[2])}};
    }
    static AxesMask either(const AxesMask& a, const AxesMask& b) {
        return {{static_cast<__mmask16>(a.axis[0] | b.axis[0]), static_cast<__mmask16>(a.axis[1] | b.axis[1]),
                 static_cast<__mmask16>(a.axis[2] | b.axis[2])}};
    }
    static Mask onEveryAxis(const AxesMask& m) { return m.axis[0] & m.axis[1] & m.axis[2]; }
    static Mask onAnyAxis(const AxesMask& m) { return m.axis[0] | m.axis[1] | m.axis[2]; }
    // Bit axis * kLanes + lane for every axis and lane where the comparison holds (48 bits).
    static std::uint64_t bits(const AxesMask& m) {
        return std::uint64_t{m.axis[0]} | std::uint64_t{m.axis[1]} << kLanes |
               std::uint64_t{m.axis[2]} << 2 * kLanes;
    }
    static int axesWhereAll(const AxesMask& m) {
        return (m.axis[0] == kAll) | (m.axis[1] == kAll) << 1 | (m.axis[2] == kAll) << 2;
    }
    static int axesWhereAny(const AxesMask& m) {
        return (m.axis[0] != 0) | (m.axis[1] != 0) << 1 | (m.axis[2] != 0) << 2;
    }

    static Wide widen(Floats v) {
        const __m256 high = _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(v), 1));
        return {_mm512_cvtps_pd(_mm512_castps512_ps256(v)), _mm512_cvtps_pd(high)};
    }
    static WideAxes widen(const Axes& v) {
        return {{widen(v.axis[0]), widen(v.axis[1]), widen(v.axis[2])}};
    }
    static Wide mul(const Wide& a, const Wide& b) {
        return {_mm512_mul_pd(a.lanes0to7, b.lanes0to7), _mm512_mul_pd(a.lanes8to15, b.lanes8to15)};
    }
    static WideAxes mul(const WideAxes& a, const WideAxes& b) {
        return {{mul(a.axis[0], b.axis[0]), mul(a.axis[1], b.axis[1]), mul(a.axis[2], b.axis[2])}};
    }
    template <int axis>
    static const Wide& component(const WideAxes& v) {
        return v.axis[axis];
    }
    static Mask less(const Wide& a, const Wide& b) {
        return _mm512_cmp_pd_mask(a.lanes0to7, b.lanes0to7, _CMP_LT_OQ) |
               _mm512_cmp_pd_mask(a.lanes8to15, b.lanes8to15, _CMP_LT_OQ) << 8;
    }

private:
    // (v[0], v[1], v[2]), each in every lane.
    static Axes spread(__m128 v) {
        return {{_mm512_broadcastss_ps(v), _mm512_broadcastss_ps(_mm_shuffle_ps(v, v, 0x55)),
                 _mm512_broadcastss_ps(_mm_shuffle_ps(v, v, 0xAA))}};
    }
};

}  // namespace vrel::avx512
