// DepthwiseConv, vectorised across channels. A tile runs several output
// positions of one row through one channel vector, so that each filter
// vector is loaded once per tile; every lane still adds its taps by filter
// row, then filter column, from its bias.
#pragma once

#include "fx/nn/kernels/vector/conv.h"

namespace fx::kernels {

// A tile's MR sums of channel vector c from output position `position` on,
// and what the epilogue makes of them, decided once for the tile
// (storeTileResults).
template <class Ops, int MR, bool kPart>
[[gnu::always_inline]] static inline void storeDepthwiseTile(const WindowArgs& a, const typename Ops::V (&acc)[MR],
                                                             ptrdiff_t position, int c, int lanes) {
    const int channels = a.out.c;
    typename Ops::V tile[MR][1];
#pragma GCC unroll 16
    for (int m = 0; m < MR; ++m) tile[m][0] = acc[m];
    if (storeTileResults<Ops, MR, 1, kPart>(a.epilogue, a.output, position * channels + c, channels, a.activation, tile,
                                            lanes)) {
        return;
    }
#pragma GCC unroll 16
    for (int m = 0; m < MR; ++m) {
        storeResult<Ops, kPart>(a.epilogue, a.output, (position + m) * channels + c, position + m, c,
                                activateV<Ops>(acc[m], a.activation), lanes);
    }
}

template <class Ops, int MR, bool kPart>
[[gnu::always_inline]] static inline void depthwiseTile(const WindowArgs& a, int outY, int outX, TapRange rows,
                                                        TapRange cols, int c, int lanes) {
    using V = typename Ops::V;
    const Shape out = a.out;
    const Shape in{a.in.h, a.in.w, out.c};
    const Window& k = a.window;
    const ptrdiff_t positionStep = static_cast<ptrdiff_t>(k.strideX) * in.c;
    V acc[MR];
    const V b = loadLanes<Ops, kPart>(a.bias + c, lanes);
#pragma GCC unroll 16
    for (int m = 0; m < MR; ++m) acc[m] = b;
    for (int filterY = rows.begin; filterY < rows.end; ++filterY) {
        const int inY = outY * k.strideY - k.padTop + filterY;
        for (int filterX = cols.begin; filterX < cols.end; ++filterX) {
            const int inX = outX * k.strideX - k.padLeft + filterX;
            const float* x = a.input + offsetOf(in, inY, inX) + c;
            const V w = loadLanes<Ops, kPart>(
                a.weights + static_cast<ptrdiff_t>(filterY * k.kernelW + filterX) * out.c + c, lanes);
#pragma GCC unroll 16
            for (int m = 0; m < MR; ++m) {
                acc[m] = Ops::mulThenAdd(acc[m], loadLanes<Ops, kPart>(x + m * positionStep, lanes), w);
            }
        }
    }
    storeDepthwiseTile<Ops, MR, kPart>(a, acc, static_cast<ptrdiff_t>(outY) * out.w + outX, c, lanes);
}

// MR neighbouring positions with column stride SX and a KW-wide window
// wholly inside the input: a filter row's KW weight vectors stay in
// registers while its SX x (MR - 1) + KW input vectors pass by once, each
// added to the positions whose window holds it. Input vector i is filter
// column i - SX x m of position m, so every position still adds its taps by
// filter column, in depthwiseTile's order. One pointer walks the input:
// addresses as multiples of a run-time channel count would each take a
// register.
template <class Ops, int MR, int KW, int SX, bool kPart>
[[gnu::always_inline]] static inline void depthwiseRowTile(const WindowArgs& a, int outY, int outX, TapRange rows,
                                                           int c, int lanes) {
    using V = typename Ops::V;
    const Shape out = a.out;
    const Shape in{a.in.h, a.in.w, out.c};
    const Window& k = a.window;
    V acc[MR];
    const V b = loadLanes<Ops, kPart>(a.bias + c, lanes);
#pragma GCC unroll 16
    for (int m = 0; m < MR; ++m) acc[m] = b;
    for (int filterY = rows.begin; filterY < rows.end; ++filterY) {
        const int inY = outY * k.strideY - k.padTop + filterY;
        const float* x = a.input + offsetOf(in, inY, outX * SX - k.padLeft) + c;
        const float* w = a.weights + static_cast<ptrdiff_t>(filterY * KW) * out.c + c;
        V weight[KW];
#pragma GCC unroll 8
        for (int filterX = 0; filterX < KW; ++filterX) {
            weight[filterX] = loadLanes<Ops, kPart>(w, lanes);
            w += out.c;
        }
#pragma GCC unroll 32
        for (int i = 0; i < SX * (MR - 1) + KW; ++i) {
            const V column = kPart ? Ops::loadPart(x, lanes) : Ops::loadHeld(x);
            x += in.c;
#pragma GCC unroll 8
            for (int filterX = KW - 1; filterX >= 0; --filterX) {
                const int m = (i - filterX) / SX;
                if (i >= filterX && (i - filterX) % SX == 0 && m < MR) {
                    acc[m] = Ops::mulThenAdd(acc[m], column, weight[filterX]);
                }
            }
        }
    }
    storeDepthwiseTile<Ops, MR, kPart>(a, acc, static_cast<ptrdiff_t>(outY) * out.w + outX, c, lanes);
}

// All channels of MR positions whose windows lie wholly inside the input,
// one channel vector after the other; KW 0 for any window (depthwiseTile),
// otherwise a KW-wide window at column stride SX.
template <class Ops, int MR, int KW, int SX>
[[gnu::always_inline]] static inline void depthwiseInsidePositions(const WindowArgs& a, int outY, int outX,
                                                                   TapRange rows) {
    constexpr int W = Ops::kWidth;
    const int channels = a.out.c;
    const Window& k = a.window;
    const TapRange allColumns{0, k.kernelW};
    // The next positions' inputs on the window's last row, which the rows
    // above have not read yet (the others are still in cache from them).
    if (rows.end > rows.begin) {
        const Shape in{a.in.h, a.in.w, channels};
        const ptrdiff_t ahead = static_cast<ptrdiff_t>(MR) * k.strideX * channels;
        const int inY = outY * k.strideY - k.padTop + rows.end - 1;
        prefetchSpan(a.input + offsetOf(in, inY, outX * k.strideX - k.padLeft) + ahead, ahead);
    }
    int c = 0;
    for (; c + W <= channels; c += W) {
        if constexpr (KW > 0) {
            depthwiseRowTile<Ops, MR, KW, SX, false>(a, outY, outX, rows, c, W);
        } else {
            depthwiseTile<Ops, MR, false>(a, outY, outX, rows, allColumns, c, W);
        }
    }
    if (c < channels) {
        if constexpr (KW > 0) {
            depthwiseRowTile<Ops, MR, KW, SX, true>(a, outY, outX, rows, c, channels - c);
        } else {
            depthwiseTile<Ops, MR, true>(a, outY, outX, rows, allColumns, c, channels - c);
        }
    }
}

// Output columns [begin, end) of row outY, whose windows lie wholly inside
// the input: tiles of MR positions, then of MR / 2, MR / 4 and 2 for what is
// left, then single ones. One call per row keeps the tiles' set-up and the
// calls out of the inner loop, which for few channels cost as much as the
// arithmetic.
template <class Ops, int MR, int KW, int SX>
static void depthwiseInsideColumns(const WindowArgs& a, int outY, int begin, int end, TapRange rows) {
    constexpr int kHalf = MR / 2;
    constexpr int kQuarter = MR / 4;
    int outX = begin;
    for (; outX + MR <= end; outX += MR) depthwiseInsidePositions<Ops, MR, KW, SX>(a, outY, outX, rows);
    if constexpr (kHalf > 1) {
        if (outX + kHalf <= end) {
            depthwiseInsidePositions<Ops, kHalf, KW, SX>(a, outY, outX, rows);
            outX += kHalf;
        }
    }
    if constexpr (kQuarter > 1) {
        if (outX + kQuarter <= end) {
            depthwiseInsidePositions<Ops, kQuarter, KW, SX>(a, outY, outX, rows);
            outX += kQuarter;
        }
    }
    if constexpr (kQuarter > 2) {
        if (outX + 2 <= end) {
            depthwiseInsidePositions<Ops, 2, KW, SX>(a, outY, outX, rows);
            outX += 2;
        }
    }
    for (; outX < end; ++outX) depthwiseInsidePositions<Ops, 1, KW, SX>(a, outY, outX, rows);
}

// CV channel vectors from channel c of one position, its window cut to the
// taps inside: each vector's sum is a chain of dependent additions, so
// several advance side by side, and the window's loops are run once for
// them all. The last vector holds `lanes` channels when kPart.
template <class Ops, int CV, bool kPart>
[[gnu::always_inline]] static inline void depthwiseEdgeVectors(const WindowArgs& a, int outY, int outX, TapRange rows,
                                                               TapRange cols, int c, int lanes) {
    using V = typename Ops::V;
    constexpr int W = Ops::kWidth;
    const Shape out = a.out;
    const Shape in{a.in.h, a.in.w, out.c};
    const Window& k = a.window;
    V acc[1][CV];
#pragma GCC unroll 4
    for (int j = 0; j < CV; ++j) {
        acc[0][j] = j == CV - 1 ? loadLanes<Ops, kPart>(a.bias + c + j * W, lanes) : Ops::load(a.bias + c + j * W);
    }
    for (int filterY = rows.begin; filterY < rows.end; ++filterY) {
        const int inY = outY * k.strideY - k.padTop + filterY;
        for (int filterX = cols.begin; filterX < cols.end; ++filterX) {
            const int inX = outX * k.strideX - k.padLeft + filterX;
            const float* x = a.input + offsetOf(in, inY, inX) + c;
            const float* w = a.weights + static_cast<ptrdiff_t>(filterY * k.kernelW + filterX) * out.c + c;
#pragma GCC unroll 4
            for (int j = 0; j < CV; ++j) {
                const V xv = j == CV - 1 ? loadLanes<Ops, kPart>(x + j * W, lanes) : Ops::load(x + j * W);
                const V wv = j == CV - 1 ? loadLanes<Ops, kPart>(w + j * W, lanes) : Ops::load(w + j * W);
                acc[0][j] = Ops::mulThenAdd(acc[0][j], xv, wv);
            }
        }
    }
    const ptrdiff_t position = static_cast<ptrdiff_t>(outY) * out.w + outX;
    if (storeTileResults<Ops, 1, CV, kPart>(a.epilogue, a.output, position * out.c + c, out.c, a.activation, acc,
                                            lanes)) {
        return;
    }
#pragma GCC unroll 4
    for (int j = 0; j < CV; ++j) {
        const V r = activateV<Ops>(acc[0][j], a.activation);
        const int channel = c + j * W;
        if (j == CV - 1) {
            storeResult<Ops, kPart>(a.epilogue, a.output, position * out.c + channel, position, channel, r, lanes);
        } else {
            storeResult<Ops, false>(a.epilogue, a.output, position * out.c + channel, position, channel, r, W);
        }
    }
}

// All channels of one position, its window cut to the columns inside: four
// channel vectors at a time, then what is left in one group.
template <class Ops>
static inline void depthwiseEdgePosition(const WindowArgs& a, int outY, int outX, TapRange rows) {
    constexpr int W = Ops::kWidth;
    constexpr int kGroup = 4;
    const int channels = a.out.c;
    const TapRange cols = tapRange(outX, a.window.strideX, a.window.padLeft, a.window.kernelW, a.in.w);
    int c = 0;
    for (; c + kGroup * W <= channels; c += kGroup * W) {
        depthwiseEdgeVectors<Ops, kGroup, false>(a, outY, outX, rows, cols, c, W);
    }
    if (c == channels) return;
    const int left = channels - c;
    const int vectors = (left + W - 1) / W;
    const int lastLanes = left - (vectors - 1) * W;
    const bool part = lastLanes < W;
    switch (vectors * 2 + (part ? 1 : 0)) {
        case 2:
            depthwiseEdgeVectors<Ops, 1, false>(a, outY, outX, rows, cols, c, W);
            break;
        case 3:
            depthwiseEdgeVectors<Ops, 1, true>(a, outY, outX, rows, cols, c, lastLanes);
            break;
        case 4:
            depthwiseEdgeVectors<Ops, 2, false>(a, outY, outX, rows, cols, c, W);
            break;
        case 5:
            depthwiseEdgeVectors<Ops, 2, true>(a, outY, outX, rows, cols, c, lastLanes);
            break;
        case 6:
            depthwiseEdgeVectors<Ops, 3, false>(a, outY, outX, rows, cols, c, W);
            break;
        case 7:
            depthwiseEdgeVectors<Ops, 3, true>(a, outY, outX, rows, cols, c, lastLanes);
            break;
        default:
            depthwiseEdgeVectors<Ops, 4, true>(a, outY, outX, rows, cols, c, lastLanes);
            break;
    }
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
            acc = Ops::mulThenAdd(acc, x, w);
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
static void depthwiseConvVector(const WindowArgs& a) {
    // Positions per tile. Sixteen-float vectors take twelve at stride 1 and
    // eight at stride 2 (measured on Zen 5 with the tile's results stored a
    // tile at a time: 1.1 to 1.4 times the rate of four, which did best when
    // they were stored vector by vector); narrower ones eight at most.
    constexpr int MR = Ops::kWidth >= 16 ? 12 : Ops::kMaxRows < 8 ? Ops::kMaxRows : 8;
    constexpr int kStride2 = Ops::kWidth >= 16 ? 8 : MR;
    const Window& k = a.window;
    const TapRange inside = interiorColumns(a.out.w, k.strideX, k.padLeft, k.kernelW, a.in.w);
    const auto edge = [&](int outY, int outX, TapRange rows) {
        if (a.zeroTaps) {
            depthwiseZeroTapPosition<Ops>(a, outY, outX);
        } else {
            depthwiseEdgePosition<Ops>(a, outY, outX, rows);
        }
    };
    for (int outY = 0; outY < a.out.h; ++outY) {
        const TapRange rows = tapRange(outY, k.strideY, k.padTop, k.kernelH, a.in.h);
        if (a.zeroTaps && (rows.begin != 0 || rows.end != k.kernelH)) {
            for (int outX = 0; outX < a.out.w; ++outX) depthwiseZeroTapPosition<Ops>(a, outY, outX);
            continue;
        }
        int outX = 0;
        for (; outX < inside.begin; ++outX) edge(outY, outX, rows);
        if (outX < inside.end) {
            if (k.strideX == 1 && k.kernelW == 3) {
                depthwiseInsideColumns<Ops, MR, 3, 1>(a, outY, outX, inside.end, rows);
            } else if (k.strideX == 1 && k.kernelW == 5) {
                depthwiseInsideColumns<Ops, MR, 5, 1>(a, outY, outX, inside.end, rows);
            } else if (k.strideX == 2 && k.kernelW == 3) {
                depthwiseInsideColumns<Ops, kStride2, 3, 2>(a, outY, outX, inside.end, rows);
            } else if (k.strideX == 2 && k.kernelW == 5) {
                depthwiseInsideColumns<Ops, kStride2, 5, 2>(a, outY, outX, inside.end, rows);
            } else {
                depthwiseInsideColumns<Ops, MR, 0, 1>(a, outY, outX, inside.end, rows);
            }
            outX = inside.end;
        }
        for (; outX < a.out.w; ++outX) edge(outY, outX, rows);
    }
}

}  // namespace fx::kernels
