// TransposeConv, vectorised across neighbouring input positions of one row:
// the lanes compute the dot products of several input positions with the same
// filter tap and output channel, each over the input channels in order.
// When the windows of neighbouring positions overlap, an output would collect
// several contributions whose order matters; that case (and inputs with very
// many channels) takes the reference kernel.
#pragma once

#include "fx/nn/kernels/x86/conv_x86.h"

namespace fx::kernels {

// Input channels that fit the on-stack transposed block.
constexpr int kTransposeMaxChannels = 256;

// Weights and row channels that fit the on-stack repacked filter.
constexpr int kTiledMaxWeights = 4096;
constexpr int kTiledMaxRowChannels = 256;

// A kernel as large as the stride, with no cropping, covers every output
// exactly once: output row iy * sy + fy, read as kw * Cout channels per input
// column, is a 1x1 convolution of input row iy whose sums start from zero
// and get the bias added last - the reference's order. False when the layer
// is not of that form.
template <class Ops>
static bool transposeConvTiledX86(const WindowArgs& a) {
    const Shape in = a.in;
    const Shape out = a.out;
    const Window& k = a.window;
    const int rowChannels = k.kernelW * out.c;
    if (k.kernelH != k.strideY || k.kernelW != k.strideX || k.padTop != 0 || k.padLeft != 0 ||
        out.h != in.h * k.strideY || out.w != in.w * k.strideX || rowChannels > kTiledMaxRowChannels ||
        k.kernelH * in.c * rowChannels > kTiledMaxWeights) {
        return false;
    }
    // [filter row][input channel][filter column][output channel]
    alignas(64) float weights[kTiledMaxWeights];
    alignas(64) float bias[kTiledMaxRowChannels];
    for (int filterY = 0; filterY < k.kernelH; ++filterY) {
        for (int inC = 0; inC < in.c; ++inC) {
            for (int filterX = 0; filterX < k.kernelW; ++filterX) {
                for (int outC = 0; outC < out.c; ++outC) {
                    weights[((filterY * in.c + inC) * k.kernelW + filterX) * out.c + outC] =
                        a.weights[((static_cast<ptrdiff_t>(outC) * k.kernelH + filterY) * k.kernelW + filterX) * in.c +
                                  inC];
                }
            }
        }
    }
    for (int filterX = 0; filterX < k.kernelW; ++filterX) {
        for (int outC = 0; outC < out.c; ++outC) bias[filterX * out.c + outC] = a.bias[outC];
    }
    WindowArgs row;
    row.in = Shape{1, in.w, in.c};
    row.out = Shape{1, in.w, rowChannels};
    row.bias = bias;
    row.biasAfterSum = true;
    for (int inY = 0; inY < in.h; ++inY) {
        for (int filterY = 0; filterY < k.kernelH; ++filterY) {
            row.input = a.input + offsetOf(in, inY, 0);
            row.output = a.output + offsetOf(out, inY * k.strideY + filterY, 0);
            row.weights = weights + static_cast<ptrdiff_t>(filterY) * in.c * rowChannels;
            convX86<Ops>(row);
        }
    }
    return true;
}

template <class Ops>
static void transposeConvX86(const WindowArgs& a) {
    if (transposeConvTiledX86<Ops>(a)) return;
    using V = typename Ops::V;
    constexpr int W = Ops::kWidth;
    const Shape in = a.in;
    const Shape out = a.out;
    const Window& k = a.window;
    if (k.kernelH > k.strideY || k.kernelW > k.strideX || in.c > kTransposeMaxChannels) {
        transposeConv(a);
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
    // Block of W input positions, channel-major: block[inC * W + lane].
    alignas(64) float block[kTransposeMaxChannels * W];
    alignas(64) float sums[W];
    for (int inY = 0; inY < in.h; ++inY) {
        for (int inX0 = 0; inX0 < in.w; inX0 += W) {
            const int count = in.w - inX0 < W ? in.w - inX0 : W;
            for (int lane = 0; lane < W; ++lane) {
                const float* x = a.input + offsetOf(in, inY, inX0 + (lane < count ? lane : 0));
                for (int inC = 0; inC < in.c; ++inC) block[inC * W + lane] = x[inC];
            }
            for (int filterY = 0; filterY < k.kernelH; ++filterY) {
                const int outY = inY * k.strideY - k.padTop + filterY;
                if (outY < 0 || outY >= out.h) continue;
                for (int filterX = 0; filterX < k.kernelW; ++filterX) {
                    for (int outC = 0; outC < out.c; ++outC) {
                        const float* w = a.weights +
                                         ((static_cast<ptrdiff_t>(outC) * k.kernelH + filterY) * k.kernelW + filterX) *
                                             in.c;
                        V sum = Ops::zero();
                        for (int inC = 0; inC < in.c; ++inC) {
                            sum = Ops::add(sum, Ops::mul(Ops::load(block + inC * W), Ops::set1(w[inC])));
                        }
                        Ops::store(sums, sum);
                        for (int lane = 0; lane < count; ++lane) {
                            const int outX = (inX0 + lane) * k.strideX - k.padLeft + filterX;
                            if (outX < 0 || outX >= out.w) continue;
                            a.output[offsetOf(out, outY, outX) + outC] += sums[lane];
                        }
                    }
                }
            }
        }
    }
}

}  // namespace fx::kernels
