// Add and Mul, reference: element by element; an operand that does not hold
// the output's element count holds one value per channel and is broadcast.
#include "fx/nn/kernels/kernels.h"

namespace fx::kernels {

static float operand(const float* values, size_t count, size_t i, const BinaryArgs& args) {
    return count == args.size ? values[i] : values[i % static_cast<size_t>(args.channels)];
}

void add(const BinaryArgs& args) {
    for (size_t i = 0; i < args.size; ++i) {
        const float a = operand(args.a, args.aSize, i, args);
        const float b = operand(args.b, args.bSize, i, args);
        args.output[i] = activate(a + b, args.activation);
    }
}

void mul(const BinaryArgs& args) {
    for (size_t i = 0; i < args.size; ++i) {
        const float a = operand(args.a, args.aSize, i, args);
        const float b = operand(args.b, args.bSize, i, args);
        args.output[i] = activate(a * b, args.activation);
    }
}

}  // namespace fx::kernels
