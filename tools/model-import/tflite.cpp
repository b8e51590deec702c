#include "tflite.h"

#include <algorithm>
#include <cstring>

namespace fx::modelimport {

namespace {

// BuiltinOptions union codes of the option tables read below.
enum : int {
    kOptConv = 1,
    kOptDepthwise = 2,
    kOptPool = 5,
    kOptConcat = 10,
    kOptAdd = 11,
    kOptResizeBilinear = 15,
    kOptMul = 21,
    kOptReducer = 27,
    kOptResizeNearest = 74,
};

std::string opLabel(size_t index, int code) {
    return "operator " + std::to_string(index) + " (" + tfOpName(code) + ")";
}

// Reads the option table of one operator into `o`, checking that the file
// holds the option table that belongs to the operator.
void readOptions(const FbTable& op, size_t index, int code, TfOptions& o) {
    int expected = 0;
    switch (code) {
        case kTfConv:
            expected = kOptConv;
            break;
        case kTfDepthwiseConv:
            expected = kOptDepthwise;
            break;
        case kTfAveragePool:
        case kTfMaxPool:
            expected = kOptPool;
            break;
        case kTfConcat:
            expected = kOptConcat;
            break;
        case kTfAdd:
            expected = kOptAdd;
            break;
        case kTfMul:
            expected = kOptMul;
            break;
        case kTfMean:
            expected = kOptReducer;
            break;
        case kTfResizeBilinear:
            expected = kOptResizeBilinear;
            break;
        case kTfResizeNearest:
            expected = kOptResizeNearest;
            break;
        default:
            return;  // no options the import reads
    }
    const int type = op.u8(3);
    const FbTable t = op.table(4);
    if (!t.present()) return;  // every option at its default
    if (type != expected)
        throw ImportError(opLabel(index, code) + " carries options of union type " + std::to_string(type) +
                          ", expected " + std::to_string(expected));
    switch (code) {
        case kTfConv:
            o.padding = t.u8(0);
            o.strideW = t.i32(1);
            o.strideH = t.i32(2);
            o.activation = t.u8(3);
            o.dilationW = t.i32(4, 1);
            o.dilationH = t.i32(5, 1);
            break;
        case kTfDepthwiseConv:
            o.padding = t.u8(0);
            o.strideW = t.i32(1);
            o.strideH = t.i32(2);
            o.depthMultiplier = t.i32(3);
            o.activation = t.u8(4);
            o.dilationW = t.i32(5, 1);
            o.dilationH = t.i32(6, 1);
            break;
        case kTfAveragePool:
        case kTfMaxPool:
            o.padding = t.u8(0);
            o.strideW = t.i32(1);
            o.strideH = t.i32(2);
            o.filterW = t.i32(3);
            o.filterH = t.i32(4);
            o.activation = t.u8(5);
            break;
        case kTfConcat:
            o.axis = t.i32(0);
            o.activation = t.u8(1);
            break;
        case kTfAdd:
        case kTfMul:
            o.activation = t.u8(0);
            break;
        case kTfMean:
            o.keepDims = t.u8(0) != 0;
            break;
        case kTfResizeBilinear:
            o.alignCorners = t.u8(2) != 0;
            o.halfPixelCenters = t.u8(3) != 0;
            break;
        case kTfResizeNearest:
            o.alignCorners = t.u8(0) != 0;
            o.halfPixelCenters = t.u8(1) != 0;
            break;
    }
}

std::vector<int32_t> readInts(const FbVector& v) {
    std::vector<int32_t> out(v.size());
    for (size_t i = 0; i < v.size(); ++i) out[i] = v.i32(i);
    return out;
}

}  // namespace

const char* tfOpName(int code) {
    switch (code) {
        case kTfAdd:
            return "ADD";
        case kTfAveragePool:
            return "AVERAGE_POOL_2D";
        case kTfConcat:
            return "CONCATENATION";
        case kTfConv:
            return "CONV_2D";
        case kTfDepthwiseConv:
            return "DEPTHWISE_CONV_2D";
        case kTfDequantize:
            return "DEQUANTIZE";
        case kTfLogistic:
            return "LOGISTIC";
        case kTfMaxPool:
            return "MAX_POOL_2D";
        case kTfMul:
            return "MUL";
        case kTfRelu:
            return "RELU";
        case kTfRelu6:
            return "RELU6";
        case kTfReshape:
            return "RESHAPE";
        case kTfResizeBilinear:
            return "RESIZE_BILINEAR";
        case kTfCustom:
            return "CUSTOM";
        case kTfPad:
            return "PAD";
        case kTfMean:
            return "MEAN";
        case kTfResizeNearest:
            return "RESIZE_NEAREST_NEIGHBOR";
        case kTfQuantize:
            return "QUANTIZE";
        case kTfHardSwish:
            return "HARD_SWISH";
        default:
            return "builtin operator";
    }
}

TfGraph readTfLite(const Bytes& file) {
    if (file.size() < 8 || std::memcmp(file.data() + 4, "TFL3", 4) != 0)
        throw ImportError("not a TensorFlow Lite model (no TFL3 identifier)");
    const FbTable model = fbRoot(file);
    const uint32_t version = model.u32(0);
    if (version != 3) throw ImportError("TensorFlow Lite schema version " + std::to_string(version) + ", expected 3");

    const FbVector codes = model.vector(1);
    const FbVector subgraphs = model.vector(2);
    const FbVector buffers = model.vector(4);
    if (subgraphs.size() != 1)
        throw ImportError("model has " + std::to_string(subgraphs.size()) + " subgraphs, expected 1");
    const FbTable sub = subgraphs.table(0);

    TfGraph g;
    const FbVector tensors = sub.vector(0);
    g.tensors.resize(tensors.size());
    for (size_t i = 0; i < tensors.size(); ++i) {
        const FbTable t = tensors.table(i);
        TfTensor& out = g.tensors[i];
        out.name = t.string(3);
        out.shape = readInts(t.vector(0));
        out.type = t.u8(1);
        if (t.has(6))
            throw ImportError("tensor " + std::to_string(i) + " '" + out.name +
                              "' is sparse; only dense tensors are supported");
        const uint32_t buffer = t.u32(2);
        if (buffer != 0) {
            if (buffer >= buffers.size())
                throw ImportError("tensor " + std::to_string(i) + " '" + out.name + "' names buffer " +
                                  std::to_string(buffer) + " of " + std::to_string(buffers.size()));
            const FbTable b = buffers.table(buffer);
            if (b.has(1))
                throw ImportError("tensor " + std::to_string(i) + " '" + out.name +
                                  "' keeps its data outside the flatbuffer; not supported");
            const FbVector data = b.vector(0);
            out.data = data.data(1);
            out.dataSize = data.size();
        }
        const FbTable q = t.table(4);
        if (q.present()) {
            const FbVector scales = q.vector(2);
            const FbVector zeros = q.vector(3);
            for (size_t k = 0; k < scales.size(); ++k) out.scales.push_back(scales.f32(k));
            for (size_t k = 0; k < zeros.size(); ++k) out.zeroPoints.push_back(zeros.i64(k));
            out.quantizedDimension = q.i32(6);
        }
    }
    g.inputs = readInts(sub.vector(1));
    g.outputs = readInts(sub.vector(2));

    const FbVector ops = sub.vector(3);
    g.ops.resize(ops.size());
    for (size_t i = 0; i < ops.size(); ++i) {
        const FbTable op = ops.table(i);
        TfOp& out = g.ops[i];
        const uint32_t codeIndex = op.u32(0);
        if (codeIndex >= codes.size())
            throw ImportError("operator " + std::to_string(i) + " names operator code " + std::to_string(codeIndex) +
                              " of " + std::to_string(codes.size()));
        const FbTable code = codes.table(codeIndex);
        // Files written before code 127 existed keep the code in the
        // deprecated byte field; later ones in the 32-bit field.
        out.code = std::max<int>(static_cast<int8_t>(code.u8(0)), code.i32(3));
        out.customCode = code.string(1);
        out.inputs = readInts(op.vector(1));
        out.outputs = readInts(op.vector(2));
        for (int32_t t : out.inputs)
            if (t < -1 || t >= static_cast<int32_t>(g.tensors.size()))
                throw ImportError(opLabel(i, out.code) + " reads tensor " + std::to_string(t) + " of " +
                                  std::to_string(g.tensors.size()));
        for (int32_t t : out.outputs)
            if (t < 0 || t >= static_cast<int32_t>(g.tensors.size()))
                throw ImportError(opLabel(i, out.code) + " writes tensor " + std::to_string(t) + " of " +
                                  std::to_string(g.tensors.size()));
        readOptions(op, i, out.code, out.options);
        const FbVector custom = op.vector(5);
        if (const uint8_t* data = custom.data(1)) out.customOptions.assign(data, data + custom.size());
    }
    for (int32_t t : g.inputs)
        if (t < 0 || t >= static_cast<int32_t>(g.tensors.size()))
            throw ImportError("graph input names tensor " + std::to_string(t));
    for (int32_t t : g.outputs)
        if (t < 0 || t >= static_cast<int32_t>(g.tensors.size()))
            throw ImportError("graph output names tensor " + std::to_string(t));
    return g;
}

}  // namespace fx::modelimport
