// Relu and Relu6 as layers of their own, reference.
#include "fx/nn/kernels/kernels.h"

namespace fx::kernels {

void relu(const float* input, float* output, size_t size) {
    for (size_t i = 0; i < size; ++i) output[i] = reluOf(input[i]);
}

void relu6(const float* input, float* output, size_t size) {
    for (size_t i = 0; i < size; ++i) output[i] = relu6Of(input[i]);
}

}  // namespace fx::kernels
