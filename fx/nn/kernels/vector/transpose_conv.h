// TransposeConv, vectorised across neighbouring input positions of one row:
// the lanes compute the dot products of several input positions with the same
// filter tap and output channel, each over the input channels in order. The
// lanes of one input channel are gathered straight from the NHWC input.
// When the windows of neighbouring positions overlap, an output would collect
// several contributions whose order matters; that case (and inputs with very
// many channels) takes the reference kernel.
//
// Per row of input positions, W at a time: gather their channels into
// vectors, form the sums of a group of taps, then either store a 2x2 window's
// four taps as two interleaved output rows (paired store) or scatter each
// tap's lanes to the outputs they land on.
#pragma once

#include "fx/nn/kernels/vector/gather.h"

namespace fx::kernels {

// Input channels whose gathered vectors fit the stack.
constexpr int kTransposeMaxChannels = kGatherMaxChannels;
// Dot products computed side by side: each is a chain of dependent additions.
constexpr int kTransposeTapGroup = 4;

// Taps a kernel keeps worked out: kernels with more take the reference.
constexpr int kTransposeMaxTaps = 256;

// Where each tap lies, [filter row][filter column][output channel], and its
// weights; worked out once per layer rather than once per group of inputs.
struct TransposeTaps {
    int count;
    int filterY[kTransposeMaxTaps];
    int filterX[kTransposeMaxTaps];
    int outC[kTransposeMaxTaps];
    const float* weights[kTransposeMaxTaps];
};

static inline void listTransposeTaps(const WindowArgs& a, TransposeTaps& taps) {
    const Window& k = a.window;
    const int channels = a.out.c;
    taps.count = k.kernelH * k.kernelW * channels;
    for (int tap = 0; tap < taps.count; ++tap) {
        taps.filterY[tap] = tap / (k.kernelW * channels);
        taps.filterX[tap] = tap / channels % k.kernelW;
        taps.outC[tap] = tap % channels;
        taps.weights[tap] =
            a.weights +
            ((static_cast<ptrdiff_t>(taps.outC[tap]) * k.kernelH + taps.filterY[tap]) * k.kernelW + taps.filterX[tap]) *
                a.in.c;
    }
}

// Every output starts at the bias, unless every output gets exactly one sum
// (`tiled`), which is then written as bias + sum at once.
template <class Ops>
static void fillTransposeBias(const WindowArgs& a, bool tiled) {
    using V = typename Ops::V;
    constexpr int W = Ops::kWidth;
    const Shape out = a.out;
    if (tiled) return;
    if (out.c == 1) {
        // One channel: the bias fills the buffer in whole vectors.
        const V bias = Ops::set1(a.bias[0]);
        const size_t size = sizeOf(out);
        size_t i = 0;
        for (; i + W <= size; i += W) Ops::store(a.output + i, bias);
        if (i < size) Ops::storePart(a.output + i, bias, static_cast<int>(size - i));
        return;
    }
    for (int outY = 0; outY < out.h; ++outY) {
        for (int outX = 0; outX < out.w; ++outX) {
            float* o = a.output + offsetOf(out, outY, outX);
            int c = 0;
            for (; c + W <= out.c; c += W) Ops::store(o + c, Ops::load(a.bias + c));
            if (c < out.c) Ops::storePart(o + c, Ops::loadPart(a.bias + c, out.c - c), out.c - c);
        }
    }
}

// The dot products of taps first .. first + group - 1 with the gathered
// columns, input channels ascending from 0. Always a whole group, so that the
// sums stay in registers; taps past the last repeat it and are not used.
template <class Ops>
static inline void transposeTapGroupSums(const WindowArgs& a, const TransposeTaps& taps, const typename Ops::V* columns,
                                         int first, int group, typename Ops::V* sum) {
    const int channels = a.in.c;
    const float* w[kTransposeTapGroup];
#pragma GCC unroll 8
    for (int t = 0; t < kTransposeTapGroup; ++t) {
        w[t] = taps.weights[first + (t < group ? t : group - 1)];
        sum[t] = Ops::zero();
    }
    for (int inC = 0; inC < channels; ++inC) {
        const typename Ops::V column = columns[inC];
#pragma GCC unroll 8
        for (int t = 0; t < kTransposeTapGroup; ++t) sum[t] = Ops::mulThenAdd(sum[t], column, Ops::set1(w[t][inC]));
    }
}

// A 2x2 window into one channel, tiled: taps (filterY, 0) and (filterY, 1)
// fill output row 2 * inY + filterY's 2W columns from 2 * inX0 alternately.
template <class Ops>
static inline void storeTransposePairs(const WindowArgs& a, int inY, int inX0, const typename Ops::V* sum) {
    using V = typename Ops::V;
    constexpr int W = Ops::kWidth;
    static_assert(kTransposeTapGroup == 4, "paired columns take all four taps of a 2x2 window at once");
    const V bias = Ops::set1(a.bias[0]);
    for (int filterY = 0; filterY < 2; ++filterY) {
        float* o = a.output + offsetOf(a.out, inY * 2 + filterY, inX0 * 2);
        V low, high;
        Ops::interleave(sum[2 * filterY], sum[2 * filterY + 1], low, high);
        Ops::store(o, Ops::add(bias, low));
        Ops::store(o + W, Ops::add(bias, high));
    }
}

// Each tap's lanes to the outputs they land on: bias + sum where the windows
// tile the output, else added to what is there.
template <class Ops>
static inline void scatterTransposeTaps(const WindowArgs& a, const TransposeTaps& taps, int inY, int inX0, int count,
                                        int first, int group, const typename Ops::V* sum, bool tiled) {
    const Shape out = a.out;
    const Window& k = a.window;
    alignas(64) float sums[Ops::kWidth];
    for (int t = 0; t < group; ++t) {
        const int tap = first + t;
        const int outY = inY * k.strideY - k.padTop + taps.filterY[tap];
        if (outY < 0 || outY >= out.h) continue;
        Ops::store(sums, sum[t]);
        // Lanes whose output column lies inside, a contiguous run.
        const int firstX = inX0 * k.strideX - k.padLeft + taps.filterX[tap];
        int begin = 0, end = count;
        while (begin < end && firstX + begin * k.strideX < 0) ++begin;
        while (end > begin && firstX + (end - 1) * k.strideX >= out.w) --end;
        float* o = a.output + offsetOf(out, outY, 0) + static_cast<ptrdiff_t>(firstX) * out.c + taps.outC[tap];
        const ptrdiff_t step = static_cast<ptrdiff_t>(k.strideX) * out.c;
        if (tiled) {
            const float bias = a.bias[taps.outC[tap]];
            for (int lane = begin; lane < end; ++lane) o[lane * step] = bias + sums[lane];
        } else {
            for (int lane = begin; lane < end; ++lane) o[lane * step] += sums[lane];
        }
    }
}

template <class Ops>
static void transposeConvVector(const WindowArgs& a) {
    using V = typename Ops::V;
    constexpr int W = Ops::kWidth;
    const Shape in = a.in;
    const Shape out = a.out;
    const Window& k = a.window;
    if (k.kernelH > k.strideY || k.kernelW > k.strideX || in.c > kTransposeMaxChannels ||
        k.kernelH * k.kernelW * out.c > kTransposeMaxTaps) {
        transposeConv(a);
        return;
    }
    // Windows that tile the output exactly give every output one sum.
    const bool tiled = k.kernelH == k.strideY && k.kernelW == k.strideX && k.padTop == 0 && k.padLeft == 0 &&
                       out.h == in.h * k.strideY && out.w == in.w * k.strideX;
    // The subject models' last layer: 2x2 windows into one channel.
    const bool pairedColumns = tiled && out.c == 1 && k.kernelH == 2 && k.kernelW == 2;
    fillTransposeBias<Ops>(a, tiled);
    TransposeTaps list;
    listTransposeTaps(a, list);
    V columns[kTransposeMaxChannels];
    const int taps = list.count;
    for (int inY = 0; inY < in.h; ++inY) {
        for (int inX0 = 0; inX0 < in.w; inX0 += W) {
            const int count = in.w - inX0 < W ? in.w - inX0 : W;
            gatherColumns<Ops>(a.input + offsetOf(in, inY, inX0), count, in.c, columns);
            for (int first = 0; first < taps; first += kTransposeTapGroup) {
                const int group = taps - first < kTransposeTapGroup ? taps - first : kTransposeTapGroup;
                V sum[kTransposeTapGroup];
                transposeTapGroupSums<Ops>(a, list, columns, first, group, sum);
                if (pairedColumns && count == W) {
                    storeTransposePairs<Ops>(a, inY, inX0, sum);
                } else {
                    scatterTransposeTaps<Ops>(a, list, inY, inX0, count, first, group, sum, tiled);
                }
            }
        }
    }
}

}  // namespace fx::kernels
