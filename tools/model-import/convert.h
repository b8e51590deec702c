// Maps the operators of a TensorFlow Lite model onto the layer table of an
// embedded model, checks the result against the model's architecture and
// takes the weights.
//
// Binary16 models (each weight a float16 constant behind a DEQUANTIZE) are
// carried over bit for bit. INT8 models with per-channel scales are
// dequantised (scale x q; biases with input scale x weight scale) and rounded
// to binary16, to nearest, ties to even. QUANTIZE operators disappear, and a
// PAD that only gives a following stride-1 convolution its Same border becomes
// that convolution's padding.
#pragma once

#include "architecture.h"
#include "flatbuffer.h"

#include <cstdint>
#include <vector>

namespace fx::modelimport {

// The weight array of `arch` filled from the model file. Throws ImportError
// naming the model, the layer and the field on every difference between the
// file and the architecture, and on anything in the file it cannot follow.
std::vector<uint16_t> importWeights(const Architecture& arch, const Bytes& file);

// Round-to-nearest-even binary16 of m x 2^e; throws ImportError when the value
// is beyond the binary16 range.
uint16_t halfFromScaled(int64_t m, int e);

}  // namespace fx::modelimport
