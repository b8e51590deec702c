// TransposeConv, vectorised across neighbouring input positions of one row:
// the lanes compute the dot products of several input positions with the same
// filter tap and output channel, each over the input channels in order.
// When the windows of neighbouring positions overlap, an output would collect
// several contributions whose order matters; that case (and inputs with very
// many channels) takes the reference kernel.
#pragma once

#include "fx/nn/kernels/x86/vector_math.h"

namespace fx::kernels {

// Input channels and positions that fit the on-stack transposed block.
constexpr int kTransposeMaxChannels = 64;
constexpr int kTransposeChunk = 64;

template <class Ops>
static void transposeConvX86(const WindowArgs& a) {
    static_assert(kTransposeChunk % Ops::kWidth == 0, "a chunk holds whole groups");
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
    // Groups of W input positions, channel-major: block[(group * in.c + inC) * W + lane].
    // A whole chunk of groups is laid out before any of it is read back as
    // vectors, so that no vector load waits on the scalar stores just made.
    alignas(64) float block[kTransposeChunk * kTransposeMaxChannels];
    alignas(64) float sums[W];
    for (int inY = 0; inY < in.h; ++inY) {
        for (int chunkX = 0; chunkX < in.w; chunkX += kTransposeChunk) {
            const int chunkCount = in.w - chunkX < kTransposeChunk ? in.w - chunkX : kTransposeChunk;
            for (int position = 0; position < kTransposeChunk; ++position) {
                const int group = position / W, lane = position % W;
                const float* x = a.input + offsetOf(in, inY, chunkX + (position < chunkCount ? position : 0));
                float* column = block + static_cast<ptrdiff_t>(group) * in.c * W + lane;
                for (int inC = 0; inC < in.c; ++inC) column[inC * W] = x[inC];
            }
            for (int inX0 = chunkX; inX0 < chunkX + chunkCount; inX0 += W) {
                const int count = chunkX + chunkCount - inX0 < W ? chunkX + chunkCount - inX0 : W;
                const float* group = block + static_cast<ptrdiff_t>((inX0 - chunkX) / W) * in.c * W;
                for (int filterY = 0; filterY < k.kernelH; ++filterY) {
                    const int outY = inY * k.strideY - k.padTop + filterY;
                    if (outY < 0 || outY >= out.h) continue;
                    for (int filterX = 0; filterX < k.kernelW; ++filterX) {
                        for (int outC = 0; outC < out.c; ++outC) {
                            const float* w =
                                a.weights +
                                ((static_cast<ptrdiff_t>(outC) * k.kernelH + filterY) * k.kernelW + filterX) * in.c;
                            V sum = Ops::zero();
                            for (int inC = 0; inC < in.c; ++inC) {
                                sum = Ops::add(sum, Ops::mul(Ops::load(group + inC * W), Ops::set1(w[inC])));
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
}

}  // namespace fx::kernels
