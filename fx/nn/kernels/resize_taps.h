// Source rows and columns of a Resize, shared by every implementation so
// that they all read the same taps with the same weights.
#pragma once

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

static inline int nearestSource(int o, int inSize, int outSize) {
    const long long s = static_cast<long long>(inSize) * o / outSize;
    return s < inSize - 1 ? static_cast<int>(s) : inSize - 1;
}

}  // namespace fx::kernels
