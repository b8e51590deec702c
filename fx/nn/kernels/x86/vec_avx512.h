// Sixteen-float vectors with AVX-512F. Included only by kernels_avx512.cpp,
// which is compiled with -mavx512f. AVX-512F has fused multiply-adds of its
// own; the project-wide -ffp-contract=off keeps the compiler from using them.
#pragma once

#include <immintrin.h>

namespace fx::kernels {

struct Avx512Ops {
    using V = __m512;
    static constexpr int kWidth = 16;
    // 32 zmm registers leave room for larger tiles. A tile of one channel
    // vector takes 24 positions: its arithmetic per tap is short, and on Zen 5
    // 24 ran 1.2 to 1.3 times the rate of 12, whose set-up and stores weigh
    // more per position.
    static constexpr int kAccumulators = 24;
    static constexpr int kMaxRows = 24;
    static constexpr int kMaxColumns = 4;

    static V zero() { return _mm512_setzero_ps(); }
    static V set1(float v) { return _mm512_set1_ps(v); }
    static V load(const float* p) { return _mm512_loadu_ps(p); }
    // A load whose value stays in a register for the several operations that
    // use it, rather than being read again as an operand of each.
    static V loadHeld(const float* p) {
        V v = load(p);
        asm("" : "+v"(v));
        return v;
    }
    static void store(float* p, V v) { _mm512_storeu_ps(p, v); }

    static __mmask16 mask(int n) { return static_cast<__mmask16>((1u << n) - 1u); }
    static V loadPart(const float* p, int n) { return _mm512_maskz_loadu_ps(mask(n), p); }
    static void storePart(float* p, V v, int n) { _mm512_mask_storeu_ps(p, mask(n), v); }

    // a0 b0 a1 b1 ... across the two results.
    static void interleave(V a, V b, V& low, V& high) {
        const __m512i lowIndex = _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
        const __m512i highIndex = _mm512_setr_epi32(8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
        low = _mm512_permutex2var_ps(a, lowIndex, b);
        high = _mm512_permutex2var_ps(a, highIndex, b);
    }

    // rows[i] lane j <-> rows[j] lane i: pairs interleaved, then quads, then
    // the 128-bit blocks regrouped twice. (Zero-masked forms with every lane
    // selected, for the reason given at greater().)
    [[gnu::always_inline]] static inline void transpose(V* rows) {
        constexpr __mmask16 all = 0xFFFF;
        constexpr __mmask8 allPairs = 0xFF;
        V t[16];
        for (int i = 0; i < 8; ++i) {
            t[2 * i] = _mm512_maskz_unpacklo_ps(all, rows[2 * i], rows[2 * i + 1]);
            t[2 * i + 1] = _mm512_maskz_unpackhi_ps(all, rows[2 * i], rows[2 * i + 1]);
        }
        const auto pairs = [](V v) { return _mm512_castps_pd(v); };
        for (int i = 0; i < 4; ++i) {
            const __m512d a = pairs(t[4 * i + 0]), b = pairs(t[4 * i + 2]);
            const __m512d c = pairs(t[4 * i + 1]), d = pairs(t[4 * i + 3]);
            rows[4 * i + 0] = _mm512_castpd_ps(_mm512_maskz_unpacklo_pd(allPairs, a, b));
            rows[4 * i + 1] = _mm512_castpd_ps(_mm512_maskz_unpackhi_pd(allPairs, a, b));
            rows[4 * i + 2] = _mm512_castpd_ps(_mm512_maskz_unpacklo_pd(allPairs, c, d));
            rows[4 * i + 3] = _mm512_castpd_ps(_mm512_maskz_unpackhi_pd(allPairs, c, d));
        }
        for (int i = 0; i < 2; ++i) {
            for (int j = 0; j < 4; ++j) {
                t[8 * i + j] = _mm512_maskz_shuffle_f32x4(all, rows[8 * i + j], rows[8 * i + j + 4], 0x88);
                t[8 * i + j + 4] = _mm512_maskz_shuffle_f32x4(all, rows[8 * i + j], rows[8 * i + j + 4], 0xdd);
            }
        }
        for (int j = 0; j < 8; ++j) {
            rows[j] = _mm512_maskz_shuffle_f32x4(all, t[j], t[j + 8], 0x88);
            rows[j + 8] = _mm512_maskz_shuffle_f32x4(all, t[j], t[j + 8], 0xdd);
        }
    }

    static V add(V a, V b) { return _mm512_add_ps(a, b); }
    static V sub(V a, V b) { return _mm512_sub_ps(a, b); }
    static V mul(V a, V b) { return _mm512_mul_ps(a, b); }
    static V div(V a, V b) { return _mm512_div_ps(a, b); }
    // acc + a x b with the product rounded first: a fused multiply-add rounds once and would change the bits.
    static V mulThenAdd(V acc, V a, V b) { return add(acc, mul(a, b)); }
    // The unmasked max/min intrinsics trip GCC 12's uninitialised-value
    // warning; the zero-masked form with every lane selected is the same
    // instruction.
    static V greater(V a, V b) { return _mm512_maskz_max_ps(static_cast<__mmask16>(0xFFFF), a, b); }
    static V less(V a, V b) { return _mm512_maskz_min_ps(static_cast<__mmask16>(0xFFFF), a, b); }
};

}  // namespace fx::kernels
