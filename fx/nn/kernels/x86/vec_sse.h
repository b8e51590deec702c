// Four-float vectors with SSE2, the x86-64 baseline. Included only by
// kernels_sse.cpp.
#pragma once

#include <emmintrin.h>
#include <xmmintrin.h>

namespace fx::kernels {

struct SseOps {
    using V = __m128;
    static constexpr int kWidth = 4;
    // Register budget of a convolution tile (16 xmm registers): running sums,
    // output positions per tile, channel vectors per tile.
    static constexpr int kAccumulators = 12;
    static constexpr int kMaxRows = 6;
    static constexpr int kMaxColumns = 3;

    static V zero() { return _mm_setzero_ps(); }
    static V set1(float v) { return _mm_set1_ps(v); }
    static V load(const float* p) { return _mm_loadu_ps(p); }
    // A load whose value stays in a register for the several operations that
    // use it, rather than being read again as an operand of each.
    static V loadHeld(const float* p) {
        V v = load(p);
        asm("" : "+x"(v));
        return v;
    }
    static void store(float* p, V v) { _mm_storeu_ps(p, v); }

    // The first n (1 to 4) lanes; the others read as zero and are never
    // written, so a partial vector never touches memory past the channels.
    static V loadPart(const float* p, int n) {
        switch (n) {
            case 1:
                return _mm_load_ss(p);
            case 2:
                return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
            case 3:
                return _mm_movelh_ps(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))),
                                     _mm_load_ss(p + 2));
            default:
                return _mm_loadu_ps(p);
        }
    }
    static void storePart(float* p, V v, int n) {
        switch (n) {
            case 1:
                _mm_store_ss(p, v);
                break;
            case 2:
                _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_castps_si128(v));
                break;
            case 3:
                _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_castps_si128(v));
                _mm_store_ss(p + 2, _mm_movehl_ps(v, v));
                break;
            default:
                _mm_storeu_ps(p, v);
        }
    }

    // a0 b0 a1 b1 ... across the two results.
    static void interleave(V a, V b, V& low, V& high) {
        low = _mm_unpacklo_ps(a, b);
        high = _mm_unpackhi_ps(a, b);
    }

    // rows[i] lane j <-> rows[j] lane i.
    static void transpose(V* rows) { _MM_TRANSPOSE4_PS(rows[0], rows[1], rows[2], rows[3]); }

    static V add(V a, V b) { return _mm_add_ps(a, b); }
    static V sub(V a, V b) { return _mm_sub_ps(a, b); }
    static V mul(V a, V b) { return _mm_mul_ps(a, b); }
    static V div(V a, V b) { return _mm_div_ps(a, b); }
    // acc + a x b with the product rounded first: a fused multiply-add rounds once and would change the bits.
    static V mulThenAdd(V acc, V a, V b) { return add(acc, mul(a, b)); }
    // a > b ? a : b per lane; an unordered pair gives b.
    static V greater(V a, V b) { return _mm_max_ps(a, b); }
    // a < b ? a : b per lane; an unordered pair gives b.
    static V less(V a, V b) { return _mm_min_ps(a, b); }
};

}  // namespace fx::kernels
