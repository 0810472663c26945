#pragma once

// Eight floats in one AVX register, for the peer tracers' wide kernels. Include only from a
// translation unit compiled with -mavx2 (no FMA: every product and sum is rounded on its own,
// as in the scalar code), and only from inside that unit's own namespace's code: every
// function here lives in vrel::bench::avx2, so none of them can stand in for code compiled
// for other processors.

#include <immintrin.h>

namespace vrel::bench::avx2 {

// Per lane all ones (true) or all zeros (false).
struct LaneMask {
    __m256 bits;
};

inline LaneMask operator&(LaneMask a, LaneMask b) {
    return {_mm256_and_ps(a.bits, b.bits)};
}
// Bit i set where lane i is true.
inline unsigned laneBits(LaneMask m) {
    return static_cast<unsigned>(_mm256_movemask_ps(m.bits));
}

struct FloatLanes {
    static constexpr int kLanes = 8;
    using Mask = LaneMask;

    __m256 v;

    static FloatLanes broadcast(float x) { return {_mm256_set1_ps(x)}; }
    static FloatLanes load(const float* p) { return {_mm256_loadu_ps(p)}; }
    // first, first + 1, ... first + 7 (exact while below 2^24).
    static FloatLanes laneNumbers(int first) {
        return {_mm256_add_ps(_mm256_set1_ps(static_cast<float>(first)),
                              _mm256_setr_ps(0, 1, 2, 3, 4, 5, 6, 7))};
    }
    // True where the int flag is non-zero (a packet's valid lanes).
    static Mask nonZero(const int* flags) {
        const __m256i f = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(flags));
        const __m256i zero = _mm256_cmpeq_epi32(f, _mm256_setzero_si256());
        return {_mm256_castsi256_ps(_mm256_xor_si256(zero, _mm256_set1_epi32(-1)))};
    }
    void store(float* p) const { _mm256_storeu_ps(p, v); }
};

inline FloatLanes operator+(FloatLanes a, FloatLanes b) {
    return {_mm256_add_ps(a.v, b.v)};
}
inline FloatLanes operator-(FloatLanes a, FloatLanes b) {
    return {_mm256_sub_ps(a.v, b.v)};
}
inline FloatLanes operator*(FloatLanes a, FloatLanes b) {
    return {_mm256_mul_ps(a.v, b.v)};
}
inline FloatLanes operator/(FloatLanes a, FloatLanes b) {
    return {_mm256_div_ps(a.v, b.v)};
}
// Flips the sign bit, as the scalar negation does (0 becomes -0).
inline FloatLanes operator-(FloatLanes a) {
    return {_mm256_xor_ps(a.v, _mm256_set1_ps(-0.0f))};
}
inline FloatLanes sqrt(FloatLanes a) {
    return {_mm256_sqrt_ps(a.v)};
}

// Ordered comparisons: false wherever a lane is NaN, as in C++.
inline LaneMask operator<(FloatLanes a, FloatLanes b) {
    return {_mm256_cmp_ps(a.v, b.v, _CMP_LT_OQ)};
}
inline LaneMask operator>(FloatLanes a, FloatLanes b) {
    return {_mm256_cmp_ps(a.v, b.v, _CMP_GT_OQ)};
}
inline LaneMask operator==(FloatLanes a, FloatLanes b) {
    return {_mm256_cmp_ps(a.v, b.v, _CMP_EQ_OQ)};
}

// Lane by lane: m ? a : b.
inline FloatLanes select(LaneMask m, FloatLanes a, FloatLanes b) {
    return {_mm256_blendv_ps(b.v, a.v, m.bits)};
}

// The smallest lane; the lanes hold no NaN.
inline float smallestLane(FloatLanes a) {
    __m128 m = _mm_min_ps(_mm256_castps256_ps128(a.v), _mm256_extractf128_ps(a.v, 1));
    m = _mm_min_ps(m, _mm_movehl_ps(m, m));
    m = _mm_min_ss(m, _mm_shuffle_ps(m, m, 1));
    return _mm_cvtss_f32(m);
}

}  // namespace vrel::bench::avx2
