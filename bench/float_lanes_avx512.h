#pragma once

// Sixteen floats in one AVX-512 register, for the peer tracers' wide kernels. Include only from
// a translation unit compiled with -mavx512f (no FMA: every product and sum is rounded on its
// own, as in the scalar code); every function here lives in vrel::bench::avx512, so none of
// them can stand in for code compiled for other processors.

#include <immintrin.h>

namespace vrel::bench::avx512 {

// Bit i set where lane i is true.
struct LaneMask {
    __mmask16 bits;
};

inline LaneMask operator&(LaneMask a, LaneMask b) {
    return {static_cast<__mmask16>(a.bits & b.bits)};
}
inline unsigned laneBits(LaneMask m) {
    return m.bits;
}

struct FloatLanes {
    static constexpr int kLanes = 16;
    using Mask = LaneMask;

    __m512 v;

    static FloatLanes broadcast(float x) { return {_mm512_set1_ps(x)}; }
    static FloatLanes load(const float* p) { return {_mm512_loadu_ps(p)}; }
    // first, first + 1, ... first + 15 (exact while below 2^24).
    static FloatLanes laneNumbers(int first) {
        return {
            _mm512_add_ps(_mm512_set1_ps(static_cast<float>(first)),
                          _mm512_setr_ps(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15))};
    }
    // True where the int flag is non-zero (a packet's valid lanes).
    static Mask nonZero(const int* flags) {
        return {_mm512_test_epi32_mask(_mm512_loadu_si512(flags), _mm512_loadu_si512(flags))};
    }
    void store(float* p) const { _mm512_storeu_ps(p, v); }
};

inline FloatLanes operator+(FloatLanes a, FloatLanes b) {
    return {_mm512_add_ps(a.v, b.v)};
}
inline FloatLanes operator-(FloatLanes a, FloatLanes b) {
    return {_mm512_sub_ps(a.v, b.v)};
}
inline FloatLanes operator*(FloatLanes a, FloatLanes b) {
    return {_mm512_mul_ps(a.v, b.v)};
}
inline FloatLanes operator/(FloatLanes a, FloatLanes b) {
    return {_mm512_div_ps(a.v, b.v)};
}
// Flips the sign bit, as the scalar negation does (0 becomes -0).
inline FloatLanes operator-(FloatLanes a) {
    return {_mm512_castsi512_ps(_mm512_xor_si512(
        _mm512_castps_si512(a.v), _mm512_set1_epi32(static_cast<int>(0x80000000u))))};
}
inline FloatLanes sqrt(FloatLanes a) {
    return {_mm512_sqrt_ps(a.v)};
}

// Ordered comparisons: false wherever a lane is NaN, as in C++.
inline LaneMask operator<(FloatLanes a, FloatLanes b) {
    return {_mm512_cmp_ps_mask(a.v, b.v, _CMP_LT_OQ)};
}
inline LaneMask operator>(FloatLanes a, FloatLanes b) {
    return {_mm512_cmp_ps_mask(a.v, b.v, _CMP_GT_OQ)};
}
inline LaneMask operator==(FloatLanes a, FloatLanes b) {
    return {_mm512_cmp_ps_mask(a.v, b.v, _CMP_EQ_OQ)};
}

// Lane by lane: m ? a : b.
inline FloatLanes select(LaneMask m, FloatLanes a, FloatLanes b) {
    return {_mm512_mask_blend_ps(m.bits, b.v, a.v)};
}

// The smallest lane; the lanes hold no NaN.
inline float smallestLane(FloatLanes a) {
    const __m256 half =
        _mm256_min_ps(_mm512_castps512_ps256(a.v),
                      _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(a.v), 1)));
    __m128 m = _mm_min_ps(_mm256_castps256_ps128(half), _mm256_extractf128_ps(half, 1));
    m = _mm_min_ps(m, _mm_movehl_ps(m, m));
    m = _mm_min_ss(m, _mm_shuffle_ps(m, m, 1));
    return _mm_cvtss_f32(m);
}

}  // namespace vrel::bench::avx512
