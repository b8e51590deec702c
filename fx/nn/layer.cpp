#include "fx/nn/layer.h"

namespace fx {

namespace {

LayerKind kindOf(int32_t code) {
    return code >= static_cast<int32_t>(LayerKind::Conv) && code <= static_cast<int32_t>(LayerKind::TransposeConv)
               ? static_cast<LayerKind>(code)
               : LayerKind::NoOperation;
}

Activation activationOf(int32_t code) {
    if (code == static_cast<int32_t>(Activation::Relu)) return Activation::Relu;
    if (code == static_cast<int32_t>(Activation::Relu6)) return Activation::Relu6;
    return Activation::None;
}

WindowParams windowOf(const LayerDesc& d) {
    WindowParams w;
    w.kernelH = d.kernelH;
    w.kernelW = d.kernelW;
    w.strideY = d.strideY;
    w.strideX = d.strideX;
    w.padding = d.padding == static_cast<int32_t>(Padding::Same) ? Padding::Same : Padding::Valid;
    w.activation = activationOf(d.activation);
    w.weightOffset = d.weightOffset;
    w.biasOffset = d.biasOffset;
    return w;
}

LayerParams paramsOf(LayerKind kind, const LayerDesc& d) {
    switch (kind) {
        case LayerKind::Conv:
        case LayerKind::DepthwiseConv:
        case LayerKind::TransposeConv:
        case LayerKind::AvgPool:
        case LayerKind::MaxPool:
            return windowOf(d);
        case LayerKind::Add:
        case LayerKind::Mul:
            return BinaryParams{activationOf(d.activation)};
        case LayerKind::Resize:
            if (d.padding == 1) return NearestResizeParams{d.strideX != 0, d.strideY != 0};
            return BilinearResizeParams{d.strideX != 0, d.strideY != 0};
        case LayerKind::Pad:
            return PadParams{d.strideX, d.strideY, d.padding, d.activation, d.weightOffset, d.biasOffset};
        case LayerKind::Concat:
            return ConcatParams{d.strideX == 3 ? ConcatAxis::Channels : ConcatAxis::Flat};
        default:
            return std::monostate{};
    }
}

}  // namespace

NetLayer decodeLayer(const LayerDesc& stored) {
    NetLayer layer;
    layer.kind = kindOf(stored.kind);
    layer.inputA = stored.inputA;
    layer.inputB = stored.inputB;
    layer.output = stored.output;
    layer.params = paramsOf(layer.kind, stored);
    return layer;
}

bool isConvolution(LayerKind kind) {
    return kind == LayerKind::Conv || kind == LayerKind::DepthwiseConv || kind == LayerKind::TransposeConv;
}

bool isActivationLayer(LayerKind kind) {
    return kind == LayerKind::HardSwish || kind == LayerKind::Relu || kind == LayerKind::Relu6;
}

}  // namespace fx
