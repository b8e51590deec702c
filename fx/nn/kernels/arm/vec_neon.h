// Four-float vectors with NEON (Advanced SIMD), which every AArch64 CPU has.
// Included only by kernels_neon.cpp.
//
// NEON's own fused forms (vfmaq_f32, and vmlaq_f32 where the compiler may
// contract it) round once and would change the bits: a product is always
// vmulq_f32, then vaddq_f32. Its vmaxq_f32 and vminq_f32 differ from the
// definitions at NaN and at -0 versus +0, so greater() and less() compare
// and select instead.
#pragma once

#include <arm_neon.h>

#include "fx/nn/kernels/arm/neon_tiles.h"

namespace fx::kernels {

struct NeonOps : NeonTiles {
    using V = float32x4_t;

    static V zero() { return vdupq_n_f32(0.0f); }
    static V set1(float v) { return vdupq_n_f32(v); }
    static V load(const float* p) { return vld1q_f32(p); }
    // Arithmetic here never takes a memory operand: every load is held.
    static V loadHeld(const float* p) { return load(p); }
    static void store(float* p, V v) { vst1q_f32(p, v); }

    // The first n (1 to 4) lanes; the others read as zero and are never
    // written, so a partial vector never touches memory past the channels.
    static V loadPart(const float* p, int n) {
        switch (n) {
            case 1:
                return vsetq_lane_f32(p[0], zero(), 0);
            case 2:
                return vcombine_f32(vld1_f32(p), vdup_n_f32(0.0f));
            case 3:
                return vcombine_f32(vld1_f32(p), vset_lane_f32(p[2], vdup_n_f32(0.0f), 0));
            default:
                return vld1q_f32(p);
        }
    }
    static void storePart(float* p, V v, int n) {
        switch (n) {
            case 1:
                vst1q_lane_f32(p, v, 0);
                break;
            case 2:
                vst1_f32(p, vget_low_f32(v));
                break;
            case 3:
                vst1_f32(p, vget_low_f32(v));
                vst1q_lane_f32(p + 2, v, 2);
                break;
            default:
                vst1q_f32(p, v);
        }
    }

    // a0 b0 a1 b1 ... across the two results.
    static void interleave(V a, V b, V& low, V& high) {
        low = vzip1q_f32(a, b);
        high = vzip2q_f32(a, b);
    }

    // rows[i] lane j <-> rows[j] lane i: lanes exchanged within pairs of
    // rows, then lane pairs (as 64-bit halves) within pairs of those.
    static void transpose(V* rows) {
        const V t0 = vtrn1q_f32(rows[0], rows[1]), t1 = vtrn2q_f32(rows[0], rows[1]);
        const V t2 = vtrn1q_f32(rows[2], rows[3]), t3 = vtrn2q_f32(rows[2], rows[3]);
        const auto halves = [](V v) { return vreinterpretq_f64_f32(v); };
        rows[0] = vreinterpretq_f32_f64(vtrn1q_f64(halves(t0), halves(t2)));
        rows[1] = vreinterpretq_f32_f64(vtrn1q_f64(halves(t1), halves(t3)));
        rows[2] = vreinterpretq_f32_f64(vtrn2q_f64(halves(t0), halves(t2)));
        rows[3] = vreinterpretq_f32_f64(vtrn2q_f64(halves(t1), halves(t3)));
    }

    static V add(V a, V b) { return vaddq_f32(a, b); }
    static V sub(V a, V b) { return vsubq_f32(a, b); }
    static V mul(V a, V b) { return vmulq_f32(a, b); }
    static V div(V a, V b) { return vdivq_f32(a, b); }
    // acc + a x b with the product rounded first (see above).
    static V mulThenAdd(V acc, V a, V b) { return vaddq_f32(acc, vmulq_f32(a, b)); }
    // a > b ? a : b per lane; an unordered pair gives b, as does -0 against +0.
    static V greater(V a, V b) { return vbslq_f32(vcgtq_f32(a, b), a, b); }
    // a < b ? a : b per lane; an unordered pair gives b, as does -0 against +0.
    static V less(V a, V b) { return vbslq_f32(vcltq_f32(a, b), a, b); }
};

}  // namespace fx::kernels
