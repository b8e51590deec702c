// The Bayer look's formula evaluated on the CPU in 32-bit floats, written
// independently of its shader, to check rendered frames against.
//
// A GPU and this model cannot agree to the last bit on three things, so a
// pixel is accepted when it matches any of the few outcomes those leave open,
// and counted separately:
//   - the cell: the GPU's interpolated pixel position may land on the other
//     side of a cell edge when px / ps is within 1e-3 cells of an integer;
//   - the texel read at the cell centre: likewise within 2e-3 texels of a
//     texel edge (inputs are sampled with nearest filtering);
//   - the bit: a levelled value within 1e-4 of its threshold. The Noise
//     matrix's hash is a long chain of float operations that GLSL lets the
//     compiler evaluate in its own way (nothing is `precise`); on llvmpipe it
//     differs from the plain evaluation by up to 8e-3 (measured) and can wrap
//     across 0/1. There the allowance is 1e-2, and thresholds within 1e-2 of
//     0 or 1 may give either bit.
// Everything else must match within 1/255 per channel.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zoqtest {

// Premultiplied RGBA8, bottom row first.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;
};

struct BayerFrame {
    const Picture* input = nullptr;              // same size as the output
    const std::vector<uint8_t>* mask = nullptr;  // R8, same size; read when personActive
    float params[7] = {};
    bool personActive = false;
    float personLuma[3] = {};
    float time = 0.0f;
    float mix = 1.0f;
};

struct Comparison {
    long exact = 0;    // pixels that match the model's own outcome
    long allowed = 0;  // pixels that match another outcome the tolerances leave open
    long failed = 0;
    std::string firstFailure;
};

// Threshold matrices for a cell position (y up), built from the 2x2 tile.
int bayer2(int x, int y);
int bayer4(int x, int y);
int bayer8(int x, int y);
// The prelude's fxHash12, in 32-bit floats.
float hash12(float x, float y);

// `rendered` is the look's RGBA8 output, bottom row first, of the input's size.
Comparison compareBayer(const BayerFrame& frame, const uint8_t* rendered);

}  // namespace zoqtest
