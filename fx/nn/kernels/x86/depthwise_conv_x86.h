// DepthwiseConv, vectorised across channels. A tile runs several output
// positions of one row through one channel vector, so that each filter
// vector is loaded once per tile; every lane still adds its taps by filter
// row, then filter column, from its bias.
#pragma once

#include "fx/nn/kernels/x86/conv_x86.h"

namespace fx::kernels {

template <class Ops, int MR, bool kPart>
static inline void depthwiseTile(const WindowArgs& a, int outY, int outX, TapRange rows, TapRange cols, int c,
                                 int lanes) {
    using V = typename Ops::V;
    const Shape out = a.out;
    const Shape in{a.in.h, a.in.w, out.c};
    const Window& k = a.window;
    const ptrdiff_t positionStep = static_cast<ptrdiff_t>(k.strideX) * in.c;
    V acc[MR];
    const V b = loadLanes<Ops, kPart>(a.bias + c, lanes);
#pragma GCC unroll 12
    for (int m = 0; m < MR; ++m) acc[m] = b;
    for (int filterY = rows.begin; filterY < rows.end; ++filterY) {
        const int inY = outY * k.strideY - k.padTop + filterY;
        for (int filterX = cols.begin; filterX < cols.end; ++filterX) {
            const int inX = outX * k.strideX - k.padLeft + filterX;
            const float* x = a.input + offsetOf(in, inY, inX) + c;
            const V w = loadLanes<Ops, kPart>(a.weights + static_cast<ptrdiff_t>(filterY * k.kernelW + filterX) * out.c + c,
                                              lanes);
#pragma GCC unroll 12
            for (int m = 0; m < MR; ++m) {
                acc[m] = Ops::add(acc[m], Ops::mul(loadLanes<Ops, kPart>(x + m * positionStep, lanes), w));
            }
        }
    }
    const ptrdiff_t at = offsetOf(out, outY, outX) + c;
#pragma GCC unroll 12
    for (int m = 0; m < MR; ++m) {
        storeResult<Ops, kPart>(a.epilogue, a.output, at + static_cast<ptrdiff_t>(m) * out.c,
                                activateV<Ops>(acc[m], a.activation), lanes);
    }
}

// All channels of MR positions, one channel vector after the other.
template <class Ops, int MR>
static inline void depthwisePositions(const WindowArgs& a, int outY, int outX, TapRange rows, TapRange cols) {
    constexpr int W = Ops::kWidth;
    const int channels = a.out.c;
    int c = 0;
    for (; c + W <= channels; c += W) depthwiseTile<Ops, MR, false>(a, outY, outX, rows, cols, c, W);
    if (c < channels) depthwiseTile<Ops, MR, true>(a, outY, outX, rows, cols, c, channels - c);
}

template <class Ops>
static void depthwiseConvX86(const WindowArgs& a) {
    constexpr int MR = Ops::kMaxRows < 8 ? Ops::kMaxRows : 8;
    const Window& k = a.window;
    const TapRange inside = interiorColumns(a.out.w, k.strideX, k.padLeft, k.kernelW, a.in.w);
    const TapRange allColumns{0, k.kernelW};
    for (int outY = 0; outY < a.out.h; ++outY) {
        const TapRange rows = tapRange(outY, k.strideY, k.padTop, k.kernelH, a.in.h);
        int outX = 0;
        while (outX < a.out.w) {
            if (outX >= inside.begin && outX + MR <= inside.end) {
                depthwisePositions<Ops, MR>(a, outY, outX, rows, allColumns);
                outX += MR;
            } else {
                const TapRange cols = tapRange(outX, k.strideX, k.padLeft, k.kernelW, a.in.w);
                depthwisePositions<Ops, 1>(a, outY, outX, rows, cols);
                outX += 1;
            }
        }
    }
}

}  // namespace fx::kernels
