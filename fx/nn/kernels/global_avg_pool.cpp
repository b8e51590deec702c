// GlobalAvgPool, reference: per channel, the sum over all positions in
// row-major order, from 0, divided by the position count as a float.
#include "fx/nn/kernels/kernels.h"

namespace fx::kernels {

void globalAvgPool(const float* input, Shape in, float* output) {
    for (int c = 0; c < in.c; ++c) output[c] = 0.0f;
    for (int y = 0; y < in.h; ++y) {
        for (int x = 0; x < in.w; ++x) {
            const float* p = input + offsetOf(in, y, x);
            for (int c = 0; c < in.c; ++c) output[c] += p[c];
        }
    }
    const float count = static_cast<float>(static_cast<long long>(in.h) * in.w);
    for (int c = 0; c < in.c; ++c) output[c] /= count;
}

}  // namespace fx::kernels
