// Conv, vectorised across output channels. A tile holds the running sums of
// several output positions times several channel vectors in registers; each
// lane adds its products in exactly the reference order (filter row, filter
// column, input channel), so the results are the reference's bits.
// A 1x1 stride-1 convolution is the same loop over one long row of positions;
// into one output channel it runs across positions instead.
#pragma once

#include "fx/nn/kernels/vector/gather.h"

namespace fx::kernels {

// The filter rows or columns whose taps fall inside the input.
struct TapRange {
    int begin;
    int end;
};

static inline TapRange tapRange(int out, int stride, int pad, int kernel, int inSize) {
    const int first = out * stride - pad;
    const int begin = first < 0 ? -first : 0;
    const int end = inSize - first < kernel ? inSize - first : kernel;
    return {begin, end};
}

// Output columns whose windows lie wholly inside the input: [begin, end).
static inline TapRange interiorColumns(int outW, int stride, int pad, int kernel, int inW) {
    int begin = (pad + stride - 1) / stride;
    int end = inW - kernel + pad >= 0 ? (inW - kernel + pad) / stride + 1 : 0;
    if (begin > outW) begin = outW;
    if (end > outW) end = outW;
    if (end < begin) end = begin;
    return {begin, end};
}

// Weights of more than this many floats do not stay in the second-level
// cache beside a block's inputs: every pass over them reads them from the
// third level or from memory.
constexpr size_t kWeightsInSecondLevel = 512 * 1024 / sizeof(float);

static inline bool streamsWeights(size_t perTap, int outChannels) {
    return perTap * static_cast<size_t>(outChannels) > kWeightsInSecondLevel;
}

// How far ahead a convolution that streams its weights asks for them: a
// tap of a tile takes a dozen cycles or so, memory a few hundred.
constexpr int kWeightTapsAhead = 32;

// A tile's run of taps along one filter row: tap t multiplies input x[t] of
// each position (positionStep apart) by weight row w + t x outChannels. The
// weights kPrefetch asks for `ahead` floats on; the choice is made once per
// tile, so that the loop of the layers whose weights stay in cache has no
// test per tap.
template <class Ops, int MR, int NR, bool kPart, bool kPrefetch>
[[gnu::always_inline]] static inline void convTaps(const float* x, const float* w, int run, ptrdiff_t positionStep,
                                                   int outChannels, ptrdiff_t ahead, int lanes,
                                                   typename Ops::V (&acc)[MR][NR]) {
    using V = typename Ops::V;
    constexpr int W = Ops::kWidth;
    for (int tap = 0; tap < run; ++tap) {
        const float* wRow = w + static_cast<ptrdiff_t>(tap) * outChannels;
        if constexpr (kPrefetch) prefetchSpan(wRow + ahead, NR * W);
        V wv[NR];
#pragma GCC unroll 4
        for (int n = 0; n < NR; ++n) {
            wv[n] = n == NR - 1 ? loadLanes<Ops, kPart>(wRow + n * W, lanes) : Ops::load(wRow + n * W);
        }
#pragma GCC unroll 24
        for (int m = 0; m < MR; ++m) {
            const V xv = Ops::set1(x[m * positionStep + tap]);
#pragma GCC unroll 4
            for (int n = 0; n < NR; ++n) acc[m][n] = Ops::mulThenAdd(acc[m][n], xv, wv[n]);
        }
    }
}

// MR positions starting at (outY, outX), NR channel vectors starting at
// channel co; the last vector holds `lanes` channels when kPart.
template <class Ops, int MR, int NR, bool kPart>
static inline void convTile(const WindowArgs& a, int outY, int outX, TapRange rows, TapRange cols, int co, int lanes) {
    using V = typename Ops::V;
    constexpr int W = Ops::kWidth;
    const Shape in = a.in;
    const Shape out = a.out;
    const Window& k = a.window;
    const ptrdiff_t positionStep = static_cast<ptrdiff_t>(k.strideX) * in.c;
    V acc[MR][NR];
#pragma GCC unroll 4
    for (int n = 0; n < NR; ++n) {
        const V b = n == NR - 1 ? loadLanes<Ops, kPart>(a.bias + co + n * W, lanes) : Ops::load(a.bias + co + n * W);
#pragma GCC unroll 24
        for (int m = 0; m < MR; ++m) acc[m][n] = b;
    }
    const ptrdiff_t position = static_cast<ptrdiff_t>(outY) * out.w + outX;
    if (co == 0) prefetchAddend(a.epilogue, position + MR, MR, out.c);
    // Within a filter row, the in-range columns' input channels lie next to
    // each other in the input and in the weights: one run of taps, in the
    // reference's order (filter column, then input channel).
    const int run = (cols.end - cols.begin) * in.c;
    // A tile reads its weights at a stride of a whole output row per tap: for
    // the deep layers a new page every tap or two, where the hardware's
    // prefetchers stop. Weights that the second-level cache does not hold,
    // asked for kWeightTapsAhead taps ahead, arrive in time (on Zen 5 the
    // detector's 9 x 12 layers, whose weights come from memory, took 0.87 of
    // the time, each call on its own; asking for weights the second level
    // holds as well made whole runs no faster).
    const ptrdiff_t weightsAhead =
        streamsWeights(static_cast<size_t>(k.kernelH) * k.kernelW * in.c, out.c) ? kWeightTapsAhead * out.c : 0;
    for (int filterY = rows.begin; filterY < rows.end; ++filterY) {
        const int inY = outY * k.strideY - k.padTop + filterY;
        const int inX = outX * k.strideX - k.padLeft + cols.begin;
        const float* x = a.input + offsetOf(in, inY, inX);
        const float* w = a.weights + static_cast<ptrdiff_t>(filterY * k.kernelW + cols.begin) * in.c * out.c + co;
        // The next tile's inputs along this filter row: the first channel
        // block is the first to read them.
        if (co == 0) prefetchSpan(x + MR * positionStep, MR * positionStep);
        if (weightsAhead > 0) {
            convTaps<Ops, MR, NR, kPart, true>(x, w, run, positionStep, out.c, weightsAhead, lanes, acc);
        } else {
            convTaps<Ops, MR, NR, kPart, false>(x, w, run, positionStep, out.c, 0, lanes, acc);
        }
    }
    if (storeTileResults<Ops, MR, NR, kPart>(a.epilogue, a.output, position * out.c + co, out.c, a.activation, acc,
                                             lanes)) {
        return;
    }
#pragma GCC unroll 24
    for (int m = 0; m < MR; ++m) {
#pragma GCC unroll 4
        for (int n = 0; n < NR; ++n) {
            const V r = activateV<Ops>(acc[m][n], a.activation);
            const int channel = co + n * W;
            const ptrdiff_t element = (position + m) * out.c + channel;
            if (n == NR - 1) {
                storeResult<Ops, kPart>(a.epilogue, a.output, element, position + m, channel, r, lanes);
            } else {
                storeResult<Ops, false>(a.epilogue, a.output, element, position + m, channel, r, lanes);
            }
        }
    }
}

// Columns [begin, end) of output row outY for one block of channel vectors.
template <class Ops, int NR, bool kPart>
static void convColumns(const WindowArgs& a, int outY, int begin, int end, int co, int lanes) {
    constexpr int MR0 = Ops::kAccumulators / NR;
    constexpr int MR = MR0 < Ops::kMaxRows ? MR0 : Ops::kMaxRows;
    const Window& k = a.window;
    const TapRange rows = tapRange(outY, k.strideY, k.padTop, k.kernelH, a.in.h);
    const TapRange inside = interiorColumns(a.out.w, k.strideX, k.padLeft, k.kernelW, a.in.w);
    const TapRange allColumns{0, k.kernelW};
    // Interior positions in tiles of MR, then of MR / 2, MR / 4 and 2 for what
    // is left of the interior: a lone position's sums are one chain of
    // dependent additions each, several times slower per position.
    constexpr int kHalf = MR / 2 > 1 ? MR / 2 : 1;
    constexpr int kQuarter = MR / 4 > 1 ? MR / 4 : 1;
    const auto fits = [&](int x, int count) {
        return x >= inside.begin && x + count <= inside.end && x + count <= end;
    };
    int outX = begin;
    while (outX < end) {
        if (fits(outX, MR)) {
            convTile<Ops, MR, NR, kPart>(a, outY, outX, rows, allColumns, co, lanes);
            outX += MR;
        } else if (kHalf > 1 && fits(outX, kHalf)) {
            convTile<Ops, kHalf, NR, kPart>(a, outY, outX, rows, allColumns, co, lanes);
            outX += kHalf;
        } else if (kQuarter > 1 && fits(outX, kQuarter)) {
            convTile<Ops, kQuarter, NR, kPart>(a, outY, outX, rows, allColumns, co, lanes);
            outX += kQuarter;
        } else if (kQuarter > 2 && fits(outX, 2)) {
            convTile<Ops, 2, NR, kPart>(a, outY, outX, rows, allColumns, co, lanes);
            outX += 2;
        } else {
            const TapRange cols = tapRange(outX, k.strideX, k.padLeft, k.kernelW, a.in.w);
            convTile<Ops, 1, NR, kPart>(a, outY, outX, rows, cols, co, lanes);
            outX += 1;
        }
    }
}

template <class Ops, int NR>
static void convColumnsAnyLanes(const WindowArgs& a, int outY, int begin, int end, int co, int lanes) {
    if (lanes == Ops::kWidth) {
        convColumns<Ops, NR, false>(a, outY, begin, end, co, lanes);
    } else {
        convColumns<Ops, NR, true>(a, outY, begin, end, co, lanes);
    }
}

// A 1x1 stride-1 convolution into one or two channels (the depth model's
// last layer, two of the detector's heads): a channel vector would hold one
// or two useful lanes, so the lanes take W neighbouring positions instead,
// each summing its input channels in order from the bias as the reference
// does. Two channels' vectors are interleaved into the positions' order.
template <class Ops, int CO>
static void convFewChannelsVector(const WindowArgs& a) {
    using V = typename Ops::V;
    constexpr int W = Ops::kWidth;
    const ptrdiff_t positions = static_cast<ptrdiff_t>(a.out.h) * a.out.w;
    const int channels = a.in.c;
    V columns[kGatherMaxChannels];
    for (ptrdiff_t p = 0; p < positions; p += W) {
        const int count = positions - p < W ? static_cast<int>(positions - p) : W;
        gatherColumns<Ops>(a.input + p * channels, count, channels, columns);
        V r[CO];
#pragma GCC unroll 2
        for (int co = 0; co < CO; ++co) {
            V acc = Ops::set1(a.bias[co]);
            const float* w = a.weights + co;
            for (int inC = 0; inC < channels; ++inC) {
                acc = Ops::mulThenAdd(acc, columns[inC], Ops::set1(w[static_cast<ptrdiff_t>(inC) * CO]));
            }
            r[co] = activateV<Ops>(acc, a.activation);
        }
        if constexpr (CO == 2) Ops::interleave(r[0], r[1], r[0], r[1]);
            // The W x CO results from element p x CO on, a vector at a time.
#pragma GCC unroll 2
        for (int v = 0; v < CO; ++v) {
            const int lanes = count * CO - v * W;
            if (lanes <= 0) break;
            const ptrdiff_t element = p * CO + v * W;
            if (lanes >= W) {
                storeResult<Ops, false>(a.epilogue, a.output, element, element, 0, r[v], W);
            } else {
                storeResult<Ops, true>(a.epilogue, a.output, element, element, 0, r[v], lanes);
            }
        }
    }
}

// Channel vectors per block when an output has more than a block's worth,
// so that it is split anyway. With sixteen-float vectors, blocks of three
// (eight positions per tile, each weight vector serving more of them) ran
// 1.3 to 1.7 times as fast as blocks of four on Zen 5 for the deep 1x1
// layers, whose weights come from the second-level cache.
template <class Ops>
static constexpr int splitBlockColumns() {
    return Ops::kWidth >= 16 && Ops::kMaxColumns > 3 ? 3 : Ops::kMaxColumns;
}

// Output columns per block. Every channel block of the output passes over a
// block's inputs while they stay in cache: 32 KB of them, the first-level
// cache. But every block of columns reads all the weights again, and weights
// beyond what the second-level cache holds beside the inputs then come from
// the third level each time (the deep layers of the detector and the depth
// network: 1.4 to 2.5 MB of weights for 108 to 196 positions); those layers
// take blocks of 256 KB of inputs, which read the weights once or twice. A
// whole number of 24 columns where that is 48 or more, and of 8 where it is
// 16 or more, so that blocks end on whole tiles of 24, 12, 8 and 6 positions
// rather than on one or two, whose sums are chains of dependent additions.
static inline int columnsPerBlock(int perTap, int outChannels) {
    const int taps = perTap > 0 ? perTap : 1;
    const bool largeWeights = streamsWeights(static_cast<size_t>(taps), outChannels);
    int block = (largeWeights ? 65536 : 8192) / taps;
    if (block >= 48) {
        block -= block % 24;
    } else if (block >= 16) {
        block -= block % 8;
    }
    return block < 16 ? 16 : block;
}

template <class Ops>
static void convVector(const WindowArgs& args) {
    constexpr int W = Ops::kWidth;
    WindowArgs a = args;
    const Window& k = a.window;
    const bool pointwise = k.kernelH == 1 && k.kernelW == 1 && k.strideX == 1 && k.strideY == 1;
    if (pointwise && a.out.c <= 2 && a.in.c <= kGatherMaxChannels && a.epilogue.addendChannels == 0) {
        if (a.out.c == 1) {
            convFewChannelsVector<Ops, 1>(a);
        } else {
            convFewChannelsVector<Ops, 2>(a);
        }
        return;
    }
    if (pointwise) {
        // Input and output positions pair up by flat index: one long row.
        a.in = Shape{1, args.out.h * args.out.w, args.in.c};
        a.out = Shape{1, args.out.h * args.out.w, args.out.c};
    }
    const int perTap = a.in.c * k.kernelH * k.kernelW;
    const int maxColumns = (a.out.c + W - 1) / W > Ops::kMaxColumns ? splitBlockColumns<Ops>() : Ops::kMaxColumns;
    // One block of channel vectors passes over the inputs once: no block of
    // columns to keep in cache for the next, so none to end on.
    const bool oneChannelBlock = (a.out.c + W - 1) / W <= Ops::kMaxColumns;
    const int block = oneChannelBlock ? a.out.w : columnsPerBlock(perTap, a.out.c);
    for (int outY = 0; outY < a.out.h; ++outY) {
        for (int begin = 0; begin < a.out.w; begin += block) {
            const int end = begin + block < a.out.w ? begin + block : a.out.w;
            for (int co = 0; co < a.out.c;) {
                // The channel vectors left, in as few blocks as the tiles
                // allow and of even sizes: a block of one or two vectors
                // broadcasts each input value for little work.
                const int vectors = (a.out.c - co + W - 1) / W;
                const int blocks = (vectors + maxColumns - 1) / maxColumns;
                const int nr = (vectors + blocks - 1) / blocks;
                const int lastLanes = a.out.c - co - (nr - 1) * W < W ? a.out.c - co - (nr - 1) * W : W;
                switch (nr) {
                    case 1:
                        convColumnsAnyLanes<Ops, 1>(a, outY, begin, end, co, lastLanes);
                        break;
                    case 2:
                        convColumnsAnyLanes<Ops, 2>(a, outY, begin, end, co, lastLanes);
                        break;
                    case 3:
                        convColumnsAnyLanes<Ops, 3>(a, outY, begin, end, co, lastLanes);
                        break;
                    default:
                        convColumnsAnyLanes<Ops, Ops::kMaxColumns>(a, outY, begin, end, co, lastLanes);
                        break;
                }
                co += nr * W;
            }
        }
    }
}

}  // namespace fx::kernels
