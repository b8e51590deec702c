// GlobalAvgPool, AvgPool and MaxPool, vectorised across channels; every lane
// takes its taps in the reference order.
#pragma once

#include "fx/nn/kernels/vector/conv.h"

namespace fx::kernels {

// Pools NHWC input channel vector by channel vector, in two independent ways. The global average
// sweeps all positions once for each block of channels, holding the block's running sums in
// vectors until one division at the end. Window pooling goes output position by output position:
// it gets the range of filter taps for the row and the column, then reduces those taps for each
// channel vector and applies the activation. In both, channels that do not fill a vector go
// through the kPart variants with a lane count.
template <class Ops, int NR, bool kPart>
static inline void globalAvgPoolBlock(const float* input, Shape in, float* output, int c, int lanes) {
    using V = typename Ops::V;
    constexpr int W = Ops::kWidth;
    V acc[NR];
#pragma GCC unroll 12
    for (int n = 0; n < NR; ++n) acc[n] = Ops::zero();
    const ptrdiff_t positions = static_cast<ptrdiff_t>(in.h) * in.w;
    for (ptrdiff_t p = 0; p < positions; ++p) {
        const float* x = input + p * in.c + c;
#pragma GCC unroll 12
        for (int n = 0; n < NR; ++n) {
            // Only the last of the NR vectors can be partial, so lanes applies to it alone.
            const V v = n == NR - 1 ? loadLanes<Ops, kPart>(x + n * W, lanes) : Ops::load(x + n * W);
            acc[n] = Ops::add(acc[n], v);
        }
    }
    const V count = Ops::set1(static_cast<float>(static_cast<long long>(in.h) * in.w));
#pragma GCC unroll 12
    for (int n = 0; n < NR; ++n) {
        const V r = Ops::div(acc[n], count);
        if (n == NR - 1) {
            storeLanes<Ops, kPart>(output + c + n * W, r, lanes);
        } else {
            Ops::store(output + c + n * W, r);
        }
    }
}

// Channels go in blocks of NR vectors, then single vectors, then one partial vector: with W = 8
// and NR = 4, 45 channels split into 32, 8 and 5.
template <class Ops>
static void globalAvgPoolVector(const float* input, Shape in, float* output) {
    constexpr int W = Ops::kWidth;
    constexpr int NR = Ops::kAccumulators;
    int c = 0;
    for (; c + NR * W <= in.c; c += NR * W) globalAvgPoolBlock<Ops, NR, false>(input, in, output, c, W);
    for (; c + W <= in.c; c += W) globalAvgPoolBlock<Ops, 1, false>(input, in, output, c, W);
    if (c < in.c) globalAvgPoolBlock<Ops, 1, true>(input, in, output, c, in.c - c);
}

// One channel vector of one output position; kMax picks MaxPool over AvgPool.
template <class Ops, bool kMax, bool kPart>
static inline void poolVector(const WindowArgs& a, int outY, int outX, TapRange rows, TapRange cols, int c, int lanes) {
    using V = typename Ops::V;
    const Window& k = a.window;
    // With no taps in range this start value is what reaches the activation for MaxPool; AvgPool
    // gives 0.
    V acc = kMax ? Ops::set1(kMaxPoolStart) : Ops::zero();
    for (int filterY = rows.begin; filterY < rows.end; ++filterY) {
        // rows and cols hold filter indices, not input coordinates: with strideY 2 and padTop 1,
        // output row 3 and filter row 0 read input row 5.
        const int inY = outY * k.strideY - k.padTop + filterY;
        for (int filterX = cols.begin; filterX < cols.end; ++filterX) {
            const int inX = outX * k.strideX - k.padLeft + filterX;
            const V tap = loadLanes<Ops, kPart>(a.input + offsetOf(a.in, inY, inX) + c, lanes);
            acc = kMax ? Ops::greater(tap, acc) : Ops::add(acc, tap);
        }
    }
    if (!kMax) {
        // The divisor is the number of taps visited, not the kernel size: 2 rows by 2 columns left
        // of a 3x3 window divide by 4. An empty range divides by 1, which avoids 0 / 0.
        const int count = (rows.end - rows.begin) * (cols.end - cols.begin);
        acc = Ops::div(acc, Ops::set1(static_cast<float>(count > 0 ? count : 1)));
    }
    storeLanes<Ops, kPart>(a.output + offsetOf(a.out, outY, outX) + c, activateV<Ops>(acc, a.activation), lanes);
}

template <class Ops, bool kMax>
static void windowPoolVector(const WindowArgs& a) {
    constexpr int W = Ops::kWidth;
    const Window& k = a.window;
    for (int outY = 0; outY < a.out.h; ++outY) {
        TapRange rows = tapRange(outY, k.strideY, k.padTop, k.kernelH, a.in.h);
        // An inverted range becomes an empty one, so the lengths multiplied in poolVector are
        // never negative.
        if (rows.end < rows.begin) rows.end = rows.begin;
        for (int outX = 0; outX < a.out.w; ++outX) {
            TapRange cols = tapRange(outX, k.strideX, k.padLeft, k.kernelW, a.in.w);
            if (cols.end < cols.begin) cols.end = cols.begin;
            int c = 0;
            // The output's channel count bounds the reads too, so the input needs at least as many
            // channels.
            for (; c + W <= a.out.c; c += W) poolVector<Ops, kMax, false>(a, outY, outX, rows, cols, c, W);
            if (c < a.out.c) poolVector<Ops, kMax, true>(a, outY, outX, rows, cols, c, a.out.c - c);
        }
    }
}

}  // namespace fx::kernels
