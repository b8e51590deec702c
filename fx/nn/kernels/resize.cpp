// Resize, reference (bilinear, element by element) and the nearest-neighbour
// kind, which only moves whole positions.
#include <cstring>

#include "fx/nn/kernels/resize_taps.h"

namespace fx::kernels {

void resizeBilinear(const ResizeArgs& args) {
    const Shape in = args.in;
    const Shape out{args.out.h, args.out.w, in.c};
    const float scaleY = bilinearScale(in.h, out.h, args.alignCorners);
    const float scaleX = bilinearScale(in.w, out.w, args.alignCorners);
    for (int outY = 0; outY < out.h; ++outY) {
        const BilinearTap ty = bilinearTap(outY, scaleY, in.h, args.halfPixelCentres);
        for (int outX = 0; outX < out.w; ++outX) {
            const BilinearTap tx = bilinearTap(outX, scaleX, in.w, args.halfPixelCentres);
            const float* topLeft = args.input + offsetOf(in, ty.i0, tx.i0);
            const float* topRight = args.input + offsetOf(in, ty.i0, tx.i1);
            const float* bottomLeft = args.input + offsetOf(in, ty.i1, tx.i0);
            const float* bottomRight = args.input + offsetOf(in, ty.i1, tx.i1);
            float* o = args.output + offsetOf(out, outY, outX);
            for (int c = 0; c < in.c; ++c) {
                o[c] = ((topLeft[c] * (1.0f - ty.d)) * (1.0f - tx.d) + (topRight[c] * (1.0f - ty.d)) * tx.d) +
                       (bottomLeft[c] * ty.d) * (1.0f - tx.d) + (bottomRight[c] * ty.d) * tx.d;
            }
        }
    }
}

void resizeNearest(const ResizeArgs& args) {
    const Shape in = args.in;
    const Shape out{args.out.h, args.out.w, in.c};
    const NearestAxis rows = nearestAxis(in.h, out.h, args.alignCorners, args.halfPixelCentres);
    const NearestAxis columns = nearestAxis(in.w, out.w, args.alignCorners, args.halfPixelCentres);
    for (int outY = 0; outY < out.h; ++outY) {
        const int inY = nearestSource(rows, outY);
        for (int outX = 0; outX < out.w; ++outX) {
            const int inX = nearestSource(columns, outX);
            for (int c = 0; c < in.c; ++c) {
                args.output[offsetOf(out, outY, outX) + c] = args.input[offsetOf(in, inY, inX) + c];
            }
        }
    }
}

void resizeNearestBlocks(const ResizeArgs& args) {
    const Shape in = args.in;
    const Shape out{args.out.h, args.out.w, in.c};
    const NearestAxis rows = nearestAxis(in.h, out.h, args.alignCorners, args.halfPixelCentres);
    const NearestAxis columns = nearestAxis(in.w, out.w, args.alignCorners, args.halfPixelCentres);
    const size_t bytes = sizeof(float) * static_cast<size_t>(in.c);
    for (int outY = 0; outY < out.h; ++outY) {
        const int inY = nearestSource(rows, outY);
        float* o = args.output + offsetOf(out, outY, 0);
        // Rows that map to the same source row are copies of the row above.
        if (outY > 0 && nearestSource(rows, outY - 1) == inY) {
            std::memcpy(o, o - static_cast<ptrdiff_t>(out.w) * out.c, bytes * static_cast<size_t>(out.w));
            continue;
        }
        const float* row = args.input + offsetOf(in, inY, 0);
        if (in.c == 1) {
            // Single floats: a plain copy, not a library call each.
            for (int outX = 0; outX < out.w; ++outX) o[outX] = row[nearestSource(columns, outX)];
            continue;
        }
        for (int outX = 0; outX < out.w; ++outX) {
            std::memcpy(o + static_cast<ptrdiff_t>(outX) * out.c,
                        row + static_cast<ptrdiff_t>(nearestSource(columns, outX)) * in.c, bytes);
        }
    }
}

}  // namespace fx::kernels
