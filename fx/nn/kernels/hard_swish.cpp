// HardSwish, reference: (x * min(max(x + 3, 0), 6)) * (1/6 as a float).
#include "fx/nn/kernels/kernels.h"

namespace fx::kernels {

void hardSwish(const float* input, float* output, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        const float x = input[i];
        output[i] = (x * relu6Of(x + 3.0f)) * kOneSixth;
    }
}

}  // namespace fx::kernels
