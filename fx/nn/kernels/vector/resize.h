// Bilinear Resize, vectorised across channels: the four weights of a position
// are scalars shared by all its channels, applied in the reference order.
#pragma once

#include "fx/nn/kernels/resize_taps.h"
#include "fx/nn/kernels/vector/vector_math.h"

namespace fx::kernels {

// Resizes NHWC images, either bilinearly or by nearest source with an addition fused in. The
// bilinear path cuts the output width into strips of at most this many columns, so that the column
// taps fit a fixed array on the stack. For each strip it fills that array, then sweeps all output
// rows over the strip, so the output is completed strip by strip rather than row by row. The fused
// path needs no such array and looks up the source column at each output position. Both take the
// channel count from the input shape.
constexpr int kResizeColumnChunk = 512;

// Output columns [begin, end) of every row; `columns` holds their taps.
template <class Ops>
static void resizeBilinearColumnsVector(const ResizeArgs& args, int begin, int end, const BilinearTap* columns) {
    using V = typename Ops::V;
    constexpr int W = Ops::kWidth;
    const Shape in = args.in;
    // Output offsets are built on the input's channel count; args.out.c is not consulted.
    const Shape out{args.out.h, args.out.w, in.c};
    const float scaleY = bilinearScale(in.h, out.h, args.alignCorners);
    for (int outY = 0; outY < out.h; ++outY) {
        const BilinearTap ty = bilinearTap(outY, scaleY, in.h, args.halfPixelCentres);
        const V up = Ops::set1(1.0f - ty.d);
        const V down = Ops::set1(ty.d);
        for (int outX = begin; outX < end; ++outX) {
            // Taps are indexed from the start of the strip: output column 600 in the strip
            // beginning at 512 uses entry 88.
            const BilinearTap& tx = columns[outX - begin];
            const V left = Ops::set1(1.0f - tx.d);
            const V right = Ops::set1(tx.d);
            const float* topLeft = args.input + offsetOf(in, ty.i0, tx.i0);
            const float* topRight = args.input + offsetOf(in, ty.i0, tx.i1);
            const float* bottomLeft = args.input + offsetOf(in, ty.i1, tx.i0);
            const float* bottomRight = args.input + offsetOf(in, ty.i1, tx.i1);
            float* o = args.output + offsetOf(out, outY, outX);
            // Each corner is multiplied by its vertical weight, then its horizontal one, and the
            // corners are added top left, top right, bottom left, bottom right. Merging the two
            // weights first or regrouping the sums could change the rounding. With ty.d = 0.25 and
            // tx.d = 0.5 the corners weigh 0.375, 0.375, 0.125 and 0.125.
            const auto blend = [&](V tl, V tr, V bl, V br) {
                const V top = Ops::add(Ops::mul(Ops::mul(tl, up), left), Ops::mul(Ops::mul(tr, up), right));
                return Ops::add(Ops::add(top, Ops::mul(Ops::mul(bl, down), left)), Ops::mul(Ops::mul(br, down), right));
            };
            int c = 0;
            for (; c + W <= in.c; c += W) {
                Ops::store(o + c, blend(Ops::load(topLeft + c), Ops::load(topRight + c), Ops::load(bottomLeft + c),
                                        Ops::load(bottomRight + c)));
            }
            if (c < in.c) {
                const int lanes = in.c - c;
                // A whole-vector store here would run into the next position's channels, or past
                // the buffer at the last position.
                Ops::storePart(o + c,
                               blend(Ops::loadPart(topLeft + c, lanes), Ops::loadPart(topRight + c, lanes),
                                     Ops::loadPart(bottomLeft + c, lanes), Ops::loadPart(bottomRight + c, lanes)),
                               lanes);
            }
        }
    }
}

// Nearest Resize and Add in one pass: each output position adds its source
// position's channels to `other`'s, in the Add's operand order.
template <class Ops>
static void resizedAddVector(const ResizedAddArgs& p) {
    using V = typename Ops::V;
    constexpr int W = Ops::kWidth;
    const Shape in = p.resize.in;
    const Shape out{p.resize.out.h, p.resize.out.w, in.c};
    const auto sum = [&](V resized, V other) {
        return activateV<Ops>(p.otherFirst ? Ops::add(other, resized) : Ops::add(resized, other), p.activation);
    };
    const NearestAxis rows = nearestAxis(in.h, out.h, p.resize.alignCorners, p.resize.halfPixelCentres);
    const NearestAxis columns = nearestAxis(in.w, out.w, p.resize.alignCorners, p.resize.halfPixelCentres);
    for (int outY = 0; outY < out.h; ++outY) {
        // Points at column 0 of the source row, which serves the whole output row; the columns are
        // then offsets from it.
        const float* row = p.resize.input + offsetOf(in, nearestSource(rows, outY), 0);
        for (int outX = 0; outX < out.w; ++outX) {
            const float* x = row + static_cast<ptrdiff_t>(nearestSource(columns, outX)) * in.c;
            const ptrdiff_t at = offsetOf(out, outY, outX);
            // The same offset serves other and the output, so other must have the full output
            // shape; it is not broadcast here.
            const float* other = p.other + at;
            float* o = p.output + at;
            int c = 0;
            for (; c + W <= in.c; c += W) Ops::store(o + c, sum(Ops::load(x + c), Ops::load(other + c)));
            if (c < in.c) {
                const int lanes = in.c - c;
                Ops::storePart(o + c, sum(Ops::loadPart(x + c, lanes), Ops::loadPart(other + c, lanes)), lanes);
            }
        }
    }
}

template <class Ops>
static void resizeBilinearVector(const ResizeArgs& args) {
    // Every row uses the same column taps: worked out once per chunk of columns.
    BilinearTap columns[kResizeColumnChunk];
    const float scaleX = bilinearScale(args.in.w, args.out.w, args.alignCorners);
    for (int begin = 0; begin < args.out.w; begin += kResizeColumnChunk) {
        // The last strip takes what is left: a width of 1200 gives [0, 512), [512, 1024) and
        // [1024, 1200).
        const int end = args.out.w - begin < kResizeColumnChunk ? args.out.w : begin + kResizeColumnChunk;
        for (int outX = begin; outX < end; ++outX) {
            columns[outX - begin] = bilinearTap(outX, scaleX, args.in.w, args.halfPixelCentres);
        }
        // Must follow the loop above, since the next strip overwrites the same array; only the
        // first end - begin entries belong to this strip.
        resizeBilinearColumnsVector<Ops>(args, begin, end, columns);
    }
}

}  // namespace fx::kernels
