// The parts of a TensorFlow Lite model file (schema 3) that the import needs:
// the first subgraph's tensors, constant data and operators, with each
// operator's options read into one plain record.
#pragma once

#include "flatbuffer.h"

#include <cstdint>
#include <string>
#include <vector>

namespace fx::modelimport {

// TensorType codes of the schema.
enum TfType : int { kTfFloat16 = 1, kTfInt32 = 2, kTfInt8 = 9 };

// BuiltinOperator codes of the schema that the embedded models use.
enum TfOpCode : int {
    kTfAdd = 0,
    kTfAveragePool = 1,
    kTfConcat = 2,
    kTfConv = 3,
    kTfDepthwiseConv = 4,
    kTfDequantize = 6,
    kTfLogistic = 14,
    kTfMaxPool = 17,
    kTfMul = 18,
    kTfRelu = 19,
    kTfRelu6 = 21,
    kTfReshape = 22,
    kTfResizeBilinear = 23,
    kTfCustom = 32,
    kTfPad = 34,
    kTfMean = 40,
    kTfResizeNearest = 97,
    kTfQuantize = 114,
    kTfHardSwish = 117,
};

// ActivationFunctionType codes.
enum TfActivation : int { kTfActNone = 0, kTfActRelu = 1, kTfActRelu6 = 3 };

struct TfTensor {
    std::string name;
    std::vector<int32_t> shape;
    int type = 0;
    const uint8_t* data = nullptr;  // constant contents inside the file, null for activations
    size_t dataSize = 0;
    std::vector<float> scales;  // quantisation, one per channel or one for all
    std::vector<int64_t> zeroPoints;
    int quantizedDimension = 0;
};

// Options of the operator kinds above; fields an operator does not have keep
// the schema's defaults.
struct TfOptions {
    int padding = 0;  // 0 SAME, 1 VALID
    int strideW = 0;
    int strideH = 0;
    int filterW = 0;
    int filterH = 0;
    int dilationW = 1;
    int dilationH = 1;
    int depthMultiplier = 0;
    int activation = kTfActNone;
    int axis = 0;
    bool keepDims = false;
    bool alignCorners = false;
    bool halfPixelCenters = false;
};

struct TfOp {
    int code = 0;                 // BuiltinOperator
    std::string customCode;       // for kTfCustom
    std::vector<int32_t> inputs;  // tensor indices, -1 for an omitted optional input
    std::vector<int32_t> outputs;
    TfOptions options;
    std::vector<uint8_t> customOptions;
};

struct TfGraph {
    std::vector<TfTensor> tensors;
    std::vector<TfOp> ops;
    std::vector<int32_t> inputs;
    std::vector<int32_t> outputs;
};

// Reads the first subgraph. Tensor data points into `file`, which must outlive
// the graph. Throws ImportError on anything it cannot follow.
TfGraph readTfLite(const Bytes& file);

const char* tfOpName(int code);

}  // namespace fx::modelimport
