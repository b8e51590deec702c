// Embedded network descriptions: constant tables compiled into the library.
//
// A model is a tensor table, a layer table in execution order and one array of
// IEEE 754 binary16 weights (the embedded models' Conv filters already in the
// order the kernels read: FilterOrder). Layer i writes tensor i + 1; tensor 0 is the input.
// Tensors are NHWC with N = 1, row 0 at the top of the picture, channels fastest.
// The engine (fx::Net) turns a model into a runnable net; nothing here is parsed
// or validated at run time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fx {

struct TensorDesc {
    int32_t n;  // batch, 1 in every model
    int32_t h;  // rows
    int32_t w;  // columns
    int32_t c;  // channels
};

enum class LayerKind : int32_t {
    NoOperation = 0,  // what any code not listed here decodes to (layer.h)
    Conv = 1,
    DepthwiseConv = 2,
    HardSwish = 3,
    Relu = 4,
    Relu6 = 5,
    Sigmoid = 6,
    Add = 7,
    Mul = 8,
    GlobalAvgPool = 9,
    AvgPool = 10,
    MaxPool = 11,
    Resize = 12,
    Pad = 13,
    Copy = 14,
    Concat = 15,
    TransposeConv = 16,
};

// Field 6 of a layer: 0 is Same, any other value Valid.
enum class Padding : int32_t { Same = 0, Valid = 1 };

// Field 7 of a layer, applied to the layer's result; any other value is None.
enum class Activation : int32_t { None = 0, Relu = 1, Relu6 = 2 };

// Twelve 32-bit fields, in this order. Pad, Resize and Concat give fields 4-9 a
// meaning of their own (see the field comments). fx::decodeLayer (layer.h) is
// the one place that reads them; everything after it reads named fields.
struct LayerDesc {
    int32_t kind;          // a LayerKind code; any other code is a no-operation
    int32_t inputA;        // tensor index of the first input
    int32_t inputB;        // tensor index of the second input, -1 when none
    int32_t output;        // tensor index written
    int32_t strideX;       // Pad: rows added at the top; Resize: align corners; Concat: axis
    int32_t strideY;       // Pad: rows added at the bottom; Resize: half-pixel centres
    int32_t padding;       // Pad: columns added at the left; Resize: 1 = nearest, else bilinear
    int32_t activation;    // Pad: columns added at the right
    int32_t weightOffset;  // Pad: channels added in front
    int32_t biasOffset;    // -1 = no bias; Pad: channels added behind
    int32_t kernelH;       // kernel or pooling window rows
    int32_t kernelW;       // kernel or pooling window columns
};

// The order of a Conv layer's filter in the weight array: a model file's, or
// the one the kernels read, which the build makes (zoq-model-import) so that
// loading has only to decode. DepthwiseConv and TransposeConv keep the
// stored order either way.
enum class FilterOrder : int32_t {
    Stored = 0,  // [output channel][kernel row][kernel column][input channel]
    ByTap = 1,   // [kernel row][kernel column][input channel][output channel]
};

struct Model {
    const TensorDesc* tensors;
    int32_t tensorCount;
    const LayerDesc* layers;
    int32_t layerCount;
    const uint16_t* weights;  // binary16
    int32_t weightCount;      // not read by the engine
    int32_t inputIndex;
    int32_t outputIndex;
    int32_t secondOutputIndex;  // -1 when the model has one output
    int32_t outputCount;        // 1 or 2
    FilterOrder filterOrder;    // of every Conv layer
};

// binary16 bit pattern to float; exact for every finite value, NaN as 0x7FC00000.
float halfToFloat(uint16_t h);
// halfToFloat of `count` values, the same bits: the whole array in one loop
// without branches, which the compiler vectorises (a net's weights at load).
void halvesToFloats(const uint16_t* halves, size_t count, float* out);

extern const Model subjectSquareModel;  // 256 x 256 x 3 -> 256 x 256 x 1
extern const Model subjectWideModel;    // 144 x 256 x 3 -> 144 x 256 x 1
extern const Model faceModel;           // 128 x 128 x 3 -> 896 x 16 and 896 x 1
extern const Model depthModel;          // 224 x 224 x 3 -> 224 x 224 x 1
// The person detector's heads, joined per position (fx/nn/person_detector_model.h).
extern const Model personDetectorModel;

}  // namespace fx
