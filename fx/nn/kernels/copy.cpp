// Copy: a reshape; as many elements as the smaller buffer holds.
#include <cstring>

#include "fx/nn/kernels/kernels.h"

namespace fx::kernels {

void copy(const float* input, size_t inputSize, float* output, size_t outputSize) {
    const size_t count = inputSize < outputSize ? inputSize : outputSize;
    for (size_t i = 0; i < count; ++i) output[i] = input[i];
}

void copyBlock(const float* input, size_t inputSize, float* output, size_t outputSize) {
    const size_t count = inputSize < outputSize ? inputSize : outputSize;
    if (count > 0) std::memcpy(output, input, sizeof(float) * count);
}

}  // namespace fx::kernels
