// TransposeConv, vectorised across neighbouring input positions of one row:
// the lanes compute the dot products of several input positions with the same
// filter tap and output channel, each over the input channels in order. The
// lanes of one input channel are gathered straight from the NHWC input.
// When the windows of neighbouring positions overlap, an output would collect
// several contributions whose order matters; that case (and inputs with very
// many channels) takes the reference kernel.
#pragma once

#include "fx/nn/kernels/x86/vector_math.h"

namespace fx::kernels {

// Input channels whose gathered vectors fit the stack.
constexpr int kTransposeMaxChannels = 256;
// Dot products computed side by side: each is a chain of dependent additions.
constexpr int kTransposeTapGroup = 4;

template <class Ops>
static void transposeConvX86(const WindowArgs& a) {
    using V = typename Ops::V;
    constexpr int W = Ops::kWidth;
    const Shape in = a.in;
    const Shape out = a.out;
    const Window& k = a.window;
    if (k.kernelH > k.strideY || k.kernelW > k.strideX || in.c > kTransposeMaxChannels) {
        transposeConv(a);
        return;
    }
    // Windows that tile the output exactly give every output one sum: it is
    // then written as bias + sum at once, as the reference's bias plus its
    // one addition.
    const bool tiled = k.kernelH == k.strideY && k.kernelW == k.strideX && k.padTop == 0 && k.padLeft == 0 &&
                       out.h == in.h * k.strideY && out.w == in.w * k.strideX;
    // The subject models' last layer: 2x2 windows into one channel.
    const bool pairedColumns = tiled && out.c == 1 && k.kernelH == 2 && k.kernelW == 2;
    static_assert(kTransposeTapGroup == 4, "paired columns take all four taps of a 2x2 window at once");
    if (tiled) {
        // Nothing to fill.
    } else if (out.c == 1) {
        // One channel: the bias fills the buffer in whole vectors.
        const V bias = Ops::set1(a.bias[0]);
        const size_t size = sizeOf(out);
        size_t i = 0;
        for (; i + W <= size; i += W) Ops::store(a.output + i, bias);
        if (i < size) Ops::storePart(a.output + i, bias, static_cast<int>(size - i));
    } else {
        for (int outY = 0; outY < out.h; ++outY) {
            for (int outX = 0; outX < out.w; ++outX) {
                float* o = a.output + offsetOf(out, outY, outX);
                int c = 0;
                for (; c + W <= out.c; c += W) Ops::store(o + c, Ops::load(a.bias + c));
                if (c < out.c) Ops::storePart(o + c, Ops::loadPart(a.bias + c, out.c - c), out.c - c);
            }
        }
    }
    // columns[inC]: input channel inC of W neighbouring positions.
    V columns[kTransposeMaxChannels];
    alignas(64) float lanes[W];
    alignas(64) float sums[W];
    for (int inY = 0; inY < in.h; ++inY) {
        for (int inX0 = 0; inX0 < in.w; inX0 += W) {
            const int count = in.w - inX0 < W ? in.w - inX0 : W;
            const float* x = a.input + offsetOf(in, inY, inX0);
            if (count == W) {
                // W positions by W channels at a time, turned in registers.
                for (int block = 0; block < in.c; block += W) {
                    const int channels = in.c - block < W ? in.c - block : W;
                    V rows[W];
                    for (int lane = 0; lane < W; ++lane) {
                        rows[lane] = channels == W ? Ops::load(x + lane * in.c + block)
                                                   : Ops::loadPart(x + lane * in.c + block, channels);
                    }
                    Ops::transpose(rows);
                    for (int c = 0; c < channels; ++c) columns[block + c] = rows[c];
                }
            } else {
                // The row's last positions: lanes past its end read as zero.
                for (int inC = 0; inC < in.c; ++inC) {
                    for (int lane = 0; lane < W; ++lane) lanes[lane] = lane < count ? x[lane * in.c + inC] : 0.0f;
                    columns[inC] = Ops::load(lanes);
                }
            }
            // Taps (filter row, filter column, output channel) in groups, so
            // that several independent sums advance together.
            const int taps = k.kernelH * k.kernelW * out.c;
            for (int first = 0; first < taps; first += kTransposeTapGroup) {
                const int group = taps - first < kTransposeTapGroup ? taps - first : kTransposeTapGroup;
                V sum[kTransposeTapGroup];
                const float* w[kTransposeTapGroup];
                // Always a whole group, so that the sums stay in registers; taps
                // past the last repeat it and are not stored.
#pragma GCC unroll 8
                for (int t = 0; t < kTransposeTapGroup; ++t) {
                    const int tap = first + (t < group ? t : group - 1);  // [filterY][filterX][outC]
                    const int filterY = tap / (k.kernelW * out.c), filterX = tap / out.c % k.kernelW,
                              outC = tap % out.c;
                    w[t] =
                        a.weights + ((static_cast<ptrdiff_t>(outC) * k.kernelH + filterY) * k.kernelW + filterX) * in.c;
                    sum[t] = Ops::zero();
                }
                for (int inC = 0; inC < in.c; ++inC) {
                    const V column = columns[inC];
#pragma GCC unroll 8
                    for (int t = 0; t < kTransposeTapGroup; ++t) {
                        sum[t] = Ops::add(sum[t], Ops::mul(column, Ops::set1(w[t][inC])));
                    }
                }
                if (pairedColumns && count == W) {
                    // Taps (filterY, 0) and (filterY, 1) fill output row
                    // 2 * inY + filterY's 2W columns from 2 * inX0 alternately.
                    const V bias = Ops::set1(a.bias[0]);
                    for (int filterY = 0; filterY < 2; ++filterY) {
                        float* o = a.output + offsetOf(out, inY * 2 + filterY, inX0 * 2);
                        V low, high;
                        Ops::interleave(sum[2 * filterY], sum[2 * filterY + 1], low, high);
                        Ops::store(o, Ops::add(bias, low));
                        Ops::store(o + W, Ops::add(bias, high));
                    }
                    continue;
                }
                for (int t = 0; t < group; ++t) {
                    const int tap = first + t;
                    const int filterY = tap / (k.kernelW * out.c), filterX = tap / out.c % k.kernelW,
                              outC = tap % out.c;
                    const int outY = inY * k.strideY - k.padTop + filterY;
                    if (outY < 0 || outY >= out.h) continue;
                    Ops::store(sums, sum[t]);
                    // Lanes whose output column lies inside, a contiguous run.
                    const int firstX = inX0 * k.strideX - k.padLeft + filterX;
                    int begin = 0, end = count;
                    while (begin < end && firstX + begin * k.strideX < 0) ++begin;
                    while (end > begin && firstX + (end - 1) * k.strideX >= out.w) --end;
                    float* o = a.output + offsetOf(out, outY, 0) + static_cast<ptrdiff_t>(firstX) * out.c + outC;
                    const ptrdiff_t step = static_cast<ptrdiff_t>(k.strideX) * out.c;
                    if (tiled) {
                        const float bias = a.bias[outC];
                        for (int lane = begin; lane < end; ++lane) o[lane * step] = bias + sums[lane];
                    } else {
                        for (int lane = begin; lane < end; ++lane) o[lane * step] += sums[lane];
                    }
                }
            }
        }
    }
}

}  // namespace fx::kernels
