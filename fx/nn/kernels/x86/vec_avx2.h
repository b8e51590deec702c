// Eight-float vectors with AVX2 (no FMA). Included only by kernels_avx2.cpp,
// which is compiled with -mavx2.
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace fx::kernels {

// Lane masks for partial vectors: eight set entries followed by eight clear
// ones; a window of eight starting at 8 - n sets the first n lanes.
static const int32_t kAvx2MaskWindow[16] = {-1, -1, -1, -1, -1, -1, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0};

struct Avx2Ops {
    using V = __m256;
    static constexpr int kWidth = 8;
    static constexpr int kAccumulators = 12;
    static constexpr int kMaxRows = 6;
    static constexpr int kMaxColumns = 3;

    static V zero() { return _mm256_setzero_ps(); }
    static V set1(float v) { return _mm256_set1_ps(v); }
    static V load(const float* p) { return _mm256_loadu_ps(p); }
    // A load whose value stays in a register for the several operations that
    // use it, rather than being read again as an operand of each.
    static V loadHeld(const float* p) {
        V v = load(p);
        asm("" : "+x"(v));
        return v;
    }
    static void store(float* p, V v) { _mm256_storeu_ps(p, v); }

    static __m256i mask(int n) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kAvx2MaskWindow + 8 - n)); }
    // Masked lanes are neither read nor written.
    static V loadPart(const float* p, int n) { return _mm256_maskload_ps(p, mask(n)); }
    static void storePart(float* p, V v, int n) { _mm256_maskstore_ps(p, mask(n), v); }

    // a0 b0 a1 b1 ... across the two results.
    static void interleave(V a, V b, V& low, V& high) {
        const V lo = _mm256_unpacklo_ps(a, b), hi = _mm256_unpackhi_ps(a, b);
        low = _mm256_permute2f128_ps(lo, hi, 0x20);
        high = _mm256_permute2f128_ps(lo, hi, 0x31);
    }

    // rows[i] lane j <-> rows[j] lane i: pairs interleaved, then quads, then
    // the 128-bit halves exchanged.
    [[gnu::always_inline]] static inline void transpose(V* rows) {
        V t[8], u[8];
        for (int i = 0; i < 4; ++i) {
            t[2 * i] = _mm256_unpacklo_ps(rows[2 * i], rows[2 * i + 1]);
            t[2 * i + 1] = _mm256_unpackhi_ps(rows[2 * i], rows[2 * i + 1]);
        }
        for (int i = 0; i < 2; ++i) {
            u[4 * i + 0] = _mm256_shuffle_ps(t[4 * i + 0], t[4 * i + 2], 0x44);
            u[4 * i + 1] = _mm256_shuffle_ps(t[4 * i + 0], t[4 * i + 2], 0xEE);
            u[4 * i + 2] = _mm256_shuffle_ps(t[4 * i + 1], t[4 * i + 3], 0x44);
            u[4 * i + 3] = _mm256_shuffle_ps(t[4 * i + 1], t[4 * i + 3], 0xEE);
        }
        for (int j = 0; j < 4; ++j) {
            rows[j] = _mm256_permute2f128_ps(u[j], u[j + 4], 0x20);
            rows[j + 4] = _mm256_permute2f128_ps(u[j], u[j + 4], 0x31);
        }
    }

    static V add(V a, V b) { return _mm256_add_ps(a, b); }
    static V sub(V a, V b) { return _mm256_sub_ps(a, b); }
    static V mul(V a, V b) { return _mm256_mul_ps(a, b); }
    static V div(V a, V b) { return _mm256_div_ps(a, b); }
    // acc + a x b with the product rounded first: a fused multiply-add rounds once and would change the bits.
    static V mulThenAdd(V acc, V a, V b) { return add(acc, mul(a, b)); }
    static V greater(V a, V b) { return _mm256_max_ps(a, b); }
    static V less(V a, V b) { return _mm256_min_ps(a, b); }
};

}  // namespace fx::kernels
