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
            const V w = loadLanes<Ops, kPart>(
                a.weights + static_cast<ptrdiff_t>(filterY * k.kernelW + filterX) * out.c + c, lanes);
#pragma GCC unroll 12
            for (int m = 0; m < MR; ++m) {
                acc[m] = Ops::add(acc[m], Ops::mul(loadLanes<Ops, kPart>(x + m * positionStep, lanes), w));
            }
        }
    }
    const ptrdiff_t position = static_cast<ptrdiff_t>(outY) * out.w + outX;
#pragma GCC unroll 12
    for (int m = 0; m < MR; ++m) {
        storeResult<Ops, kPart>(a.epilogue, a.output, (position + m) * out.c + c, position + m, c,
                                activateV<Ops>(acc[m], a.activation), lanes);
    }
}

// MR neighbouring positions with stride 1 and a KW-wide window wholly inside
// the input: each filter row's MR + KW - 1 input vectors are loaded once and
// shared by the positions; the order of the taps is that of depthwiseTile.
template <class Ops, int MR, int KW, bool kPart>
static inline void depthwiseRowTile(const WindowArgs& a, int outY, int outX, TapRange rows, int c, int lanes) {
    using V = typename Ops::V;
    const Shape out = a.out;
    const Shape in{a.in.h, a.in.w, out.c};
    const Window& k = a.window;
    V acc[MR];
    const V b = loadLanes<Ops, kPart>(a.bias + c, lanes);
#pragma GCC unroll 12
    for (int m = 0; m < MR; ++m) acc[m] = b;
    for (int filterY = rows.begin; filterY < rows.end; ++filterY) {
        const int inY = outY * k.strideY - k.padTop + filterY;
        const float* x = a.input + offsetOf(in, inY, outX - k.padLeft) + c;
        V column[MR + KW - 1];
#pragma GCC unroll 16
        for (int i = 0; i < MR + KW - 1; ++i)
            column[i] = loadLanes<Ops, kPart>(x + static_cast<ptrdiff_t>(i) * in.c, lanes);
        const float* w = a.weights + static_cast<ptrdiff_t>(filterY * KW) * out.c + c;
#pragma GCC unroll 8
        for (int filterX = 0; filterX < KW; ++filterX) {
            const V weight = loadLanes<Ops, kPart>(w + static_cast<ptrdiff_t>(filterX) * out.c, lanes);
#pragma GCC unroll 12
            for (int m = 0; m < MR; ++m) acc[m] = Ops::add(acc[m], Ops::mul(column[m + filterX], weight));
        }
    }
    const ptrdiff_t position = static_cast<ptrdiff_t>(outY) * out.w + outX;
#pragma GCC unroll 12
    for (int m = 0; m < MR; ++m) {
        storeResult<Ops, kPart>(a.epilogue, a.output, (position + m) * out.c + c, position + m, c,
                                activateV<Ops>(acc[m], a.activation), lanes);
    }
}

template <class Ops, int MR, int KW>
static inline void depthwiseRowPositions(const WindowArgs& a, int outY, int outX, TapRange rows) {
    constexpr int W = Ops::kWidth;
    const int channels = a.out.c;
    int c = 0;
    for (; c + W <= channels; c += W) depthwiseRowTile<Ops, MR, KW, false>(a, outY, outX, rows, c, W);
    if (c < channels) depthwiseRowTile<Ops, MR, KW, true>(a, outY, outX, rows, c, channels - c);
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

// One position whose window reaches outside an input that stands for a
// zero-padded copy: every tap of the window in order, the outside ones adding
// 0 x weight.
template <class Ops, bool kPart>
static inline void depthwiseZeroTapTile(const WindowArgs& a, int outY, int outX, int c, int lanes) {
    using V = typename Ops::V;
    const Shape out = a.out;
    const Shape in{a.in.h, a.in.w, out.c};
    const Window& k = a.window;
    V acc = loadLanes<Ops, kPart>(a.bias + c, lanes);
    for (int filterY = 0; filterY < k.kernelH; ++filterY) {
        const int inY = outY * k.strideY - k.padTop + filterY;
        for (int filterX = 0; filterX < k.kernelW; ++filterX) {
            const int inX = outX * k.strideX - k.padLeft + filterX;
            const bool inside = inY >= 0 && inY < in.h && inX >= 0 && inX < in.w;
            const V x = inside ? loadLanes<Ops, kPart>(a.input + offsetOf(in, inY, inX) + c, lanes) : Ops::zero();
            const V w = loadLanes<Ops, kPart>(
                a.weights + static_cast<ptrdiff_t>(filterY * k.kernelW + filterX) * out.c + c, lanes);
            acc = Ops::add(acc, Ops::mul(x, w));
        }
    }
    const ptrdiff_t position = static_cast<ptrdiff_t>(outY) * out.w + outX;
    storeResult<Ops, kPart>(a.epilogue, a.output, position * out.c + c, position, c, activateV<Ops>(acc, a.activation),
                            lanes);
}

template <class Ops>
static inline void depthwiseZeroTapPosition(const WindowArgs& a, int outY, int outX) {
    constexpr int W = Ops::kWidth;
    const int channels = a.out.c;
    int c = 0;
    for (; c + W <= channels; c += W) depthwiseZeroTapTile<Ops, false>(a, outY, outX, c, W);
    if (c < channels) depthwiseZeroTapTile<Ops, true>(a, outY, outX, c, channels - c);
}

template <class Ops>
static void depthwiseConvX86(const WindowArgs& a) {
    constexpr int MR = Ops::kMaxRows < 8 ? Ops::kMaxRows : 8;
    const Window& k = a.window;
    const TapRange inside = interiorColumns(a.out.w, k.strideX, k.padLeft, k.kernelW, a.in.w);
    const TapRange allColumns{0, k.kernelW};
    for (int outY = 0; outY < a.out.h; ++outY) {
        const TapRange rows = tapRange(outY, k.strideY, k.padTop, k.kernelH, a.in.h);
        if (a.zeroTaps && (rows.begin != 0 || rows.end != k.kernelH)) {
            for (int outX = 0; outX < a.out.w; ++outX) depthwiseZeroTapPosition<Ops>(a, outY, outX);
            continue;
        }
        int outX = 0;
        while (outX < a.out.w) {
            if (outX >= inside.begin && outX + MR <= inside.end) {
                if (k.strideX == 1 && k.kernelW == 3) {
                    depthwiseRowPositions<Ops, MR, 3>(a, outY, outX, rows);
                } else if (k.strideX == 1 && k.kernelW == 5) {
                    depthwiseRowPositions<Ops, MR, 5>(a, outY, outX, rows);
                } else {
                    depthwisePositions<Ops, MR>(a, outY, outX, rows, allColumns);
                }
                outX += MR;
            } else if (a.zeroTaps && (outX < inside.begin || outX >= inside.end)) {
                depthwiseZeroTapPosition<Ops>(a, outY, outX);
                outX += 1;
            } else {
                const TapRange cols = tapRange(outX, k.strideX, k.padLeft, k.kernelW, a.in.w);
                depthwisePositions<Ops, 1>(a, outY, outX, rows, cols);
                outX += 1;
            }
        }
    }
}

}  // namespace fx::kernels
