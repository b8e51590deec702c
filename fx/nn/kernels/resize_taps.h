// Source rows and columns of a Resize, shared by every implementation so
// that they all read the same taps with the same weights.
#pragma once

#include <cmath>

#include "fx/nn/kernels/kernels.h"

namespace fx::kernels {

// Two neighbouring source indices and the weight d of the second one.
struct BilinearTap {
    int i0;
    int i1;
    float d;
};

// Source step per output step: size ratio, or (in - 1) / (out - 1) with
// aligned corners.
static inline float bilinearScale(int inSize, int outSize, bool alignCorners) {
    if (alignCorners && outSize > 1) {
        return static_cast<float>(inSize - 1) / static_cast<float>(outSize - 1);
    }
    return static_cast<float>(inSize) / static_cast<float>(outSize);
}

static inline int floorToInt(float v) {
    const int t = static_cast<int>(v);
    return static_cast<float>(t) > v ? t - 1 : t;
}

static inline int ceilToInt(float v) {
    const int t = static_cast<int>(v);
    return static_cast<float>(t) < v ? t + 1 : t;
}

// Near the first row the source coordinate can be negative: both taps are
// then row 0 and d is negative. i0 is also kept below size, which only the
// combination of aligned and half-pixel centres when shrinking would exceed.
static inline BilinearTap bilinearTap(int o, float scale, int size, bool halfPixelCentres) {
    const float s = halfPixelCentres ? (static_cast<float>(o) + 0.5f) * scale - 0.5f : static_cast<float>(o) * scale;
    int i0 = floorToInt(s);
    i0 = i0 < 0 ? 0 : (i0 > size - 1 ? size - 1 : i0);
    int i1 = ceilToInt(s);
    i1 = i1 > size - 1 ? size - 1 : i1;
    return {i0, i1, s - static_cast<float>(i0)};
}

// Nearest source rows or columns along one axis, picked as TFLite's
// RESIZE_NEAREST_NEIGHBOR picks them: scale and coordinate in single
// precision (so a product just below a whole number stays below it), half-pixel
// centres adding 0.5 before the scaling, the coordinate floored, or rounded
// half away from zero with aligned corners, then kept inside the input.
struct NearestAxis {
    float scale;
    float offset;
    bool alignCorners;
    bool halfPixelCentres;
    int inSize;
};

static inline NearestAxis nearestAxis(int inSize, int outSize, bool alignCorners, bool halfPixelCentres) {
    return {bilinearScale(inSize, outSize, alignCorners), halfPixelCentres ? 0.5f : 0.0f, alignCorners,
            halfPixelCentres, inSize};
}

static inline int nearestSource(const NearestAxis& axis, int o) {
    const float s = (static_cast<float>(o) + axis.offset) * axis.scale;
    int i = axis.alignCorners ? static_cast<int>(std::round(s)) : floorToInt(s);
    i = i < axis.inSize - 1 ? i : axis.inSize - 1;
    return axis.halfPixelCentres && i < 0 ? 0 : i;
}

}  // namespace fx::kernels
