// A layer as the engine reads it: the twelve stored integers of a LayerDesc
// (model.h) decoded once, at load, into the record of its kind with named
// fields and typed enums. The plan, the runner and the kernels read only these
// records; model.h alone says which stored field carries what.
#pragma once

#include <cstddef>
#include <cstdint>
#include <variant>

#include "fx/nn/model.h"

namespace fx {

// Concat joins per position along the channels, or one buffer after the other.
enum class ConcatAxis : int32_t { Flat, Channels };

// Conv, DepthwiseConv, TransposeConv, AvgPool and MaxPool.
struct WindowParams {
    int32_t kernelH = 1;
    int32_t kernelW = 1;
    int32_t strideY = 1;
    int32_t strideX = 1;
    Padding padding = Padding::Same;  // TransposeConv's follows from the shapes instead
    Activation activation = Activation::None;
    int32_t weightOffset = 0;  // the convolutions' first binary16 weight
    int32_t biasOffset = -1;   // their first bias value, -1 when there is none
};

// Add and Mul.
struct BinaryParams {
    Activation activation = Activation::None;
};

// Resize, one record per kernel: which one a layer has says which kernel
// runs it. Both kernels place their samples by the same two conventions.
struct NearestResizeParams {
    bool alignCorners = false;
    bool halfPixelCentres = false;
};

struct BilinearResizeParams {
    bool alignCorners = false;
    bool halfPixelCentres = false;
};

// Zeros added around the input: rows, columns and channels.
struct PadParams {
    int32_t top = 0;
    int32_t bottom = 0;
    int32_t left = 0;
    int32_t right = 0;
    int32_t front = 0;
    int32_t behind = 0;
};

struct ConcatParams {
    ConcatAxis axis = ConcatAxis::Flat;
};

// Nothing for the kinds without parameters (the activation layers, Sigmoid,
// GlobalAvgPool, Copy) and for a no-operation.
using LayerParams = std::variant<std::monostate, WindowParams, BinaryParams, NearestResizeParams, BilinearResizeParams,
                                 PadParams, ConcatParams>;

// A run of floats another record owns (a net's weight block, net.h).
struct FloatRun {
    const float* values = nullptr;
    size_t count = 0;

    const float* data() const { return values; }
    size_t size() const { return count; }
    bool empty() const { return count == 0; }
    const float& operator[](size_t i) const { return values[i]; }
    const float* begin() const { return values; }
    const float* end() const { return values + count; }
};

// One layer of a loaded net. Conv weights are repacked to [kernel row][kernel
// column][input channel][output channel] so that the innermost loop runs over
// one position's output channels; DepthwiseConv and TransposeConv keep the
// stored order. bias holds one value per output channel (zeros when the model
// has none) for the convolutions and is empty for the other kinds. Both lie in
// the net's one weight block (Net::weights), each from the start of a line.
struct NetLayer {
    LayerKind kind = LayerKind::NoOperation;
    int32_t inputA = 0;
    int32_t inputB = -1;  // -1 when none
    int32_t output = 0;
    LayerParams params;
    FloatRun weights;
    FloatRun bias;

    // The record of the layer's kind; reading another kind's is a defect
    // (std::bad_variant_access).
    const WindowParams& window() const { return std::get<WindowParams>(params); }
    const BinaryParams& binary() const { return std::get<BinaryParams>(params); }
    const NearestResizeParams& nearestResize() const { return std::get<NearestResizeParams>(params); }
    const BilinearResizeParams& bilinearResize() const { return std::get<BilinearResizeParams>(params); }
    bool isNearestResize() const { return std::holds_alternative<NearestResizeParams>(params); }
    const PadParams& pad() const { return std::get<PadParams>(params); }
    const ConcatParams& concat() const { return std::get<ConcatParams>(params); }
};

// The layer's kind and parameters; weights and bias are left empty.
NetLayer decodeLayer(const LayerDesc& stored);

bool isConvolution(LayerKind kind);      // Conv, DepthwiseConv, TransposeConv
bool isActivationLayer(LayerKind kind);  // HardSwish, Relu, Relu6

}  // namespace fx
