// Sigmoid, reference: 1 / (e + 1) in float, with e = exp(-x) taken in double
// and rounded to float, so that any C runtime's exp gives the same result.
#include <cmath>

#include "fx/nn/kernels/kernels.h"

namespace fx::kernels {

void sigmoid(const float* input, float* output, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        const float e = static_cast<float>(std::exp(-static_cast<double>(input[i])));
        output[i] = 1.0f / (e + 1.0f);
    }
}

}  // namespace fx::kernels
