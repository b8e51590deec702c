#include "convert.h"

#include "layer_check.h"
#include "tflite.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <set>

namespace fx::modelimport {

namespace {

constexpr int32_t code(LayerKind k) { return static_cast<int32_t>(k); }

constexpr int32_t kMaxDimension = 1 << 16;

// One layer as the file has it, with where it came from.
struct Found {
    LayerDesc d{};
    TensorDesc shape{};
    size_t op = 0;        // file operator, for messages
    int32_t input = -1;   // file tensor read as input A
    int32_t filter = -1;  // file tensors holding the weights and biases
    int32_t bias = -1;
};

int64_t elements(const TensorDesc& t) { return static_cast<int64_t>(t.n) * t.h * t.w * t.c; }

// Walks the file's operators in order and writes one layer per compute
// operator, layer i writing tensor i + 1.
class Converter {
  public:
    Converter(const Architecture& arch, const TfGraph& g) : arch_(arch), g_(g) {
        producer_.assign(g.tensors.size(), -1);
        consumers_.assign(g.tensors.size(), 0);
        ours_.assign(g.tensors.size(), -1);
        for (size_t i = 0; i < g.ops.size(); ++i) {
            for (int32_t t : g.ops[i].outputs) producer_[static_cast<size_t>(t)] = static_cast<int>(i);
            for (int32_t t : g.ops[i].inputs)
                if (t >= 0) ++consumers_[static_cast<size_t>(t)];
        }
    }

    void run() {
        if (g_.inputs.size() != 1) fail("the model has " + std::to_string(g_.inputs.size()) + " inputs, expected 1");
        ours_[static_cast<size_t>(g_.inputs[0])] = 0;
        inputShape_ = to4d(g_.inputs[0]);
        for (size_t i = 0; i < g_.ops.size(); ++i) convert(i);
        for (int32_t t : g_.outputs) outputs_.push_back(ours(g_.ops.size(), t));
    }

    const std::vector<Found>& layers() const { return layers_; }
    const std::vector<int32_t>& outputs() const { return outputs_; }
    const TensorDesc& inputShape() const { return inputShape_; }
    int64_t weightsUsed() const { return next_; }

  private:
    [[noreturn]] void fail(const std::string& what) const { throw ImportError("model '" + arch_.name + "': " + what); }

    [[noreturn]] void failOp(size_t op, const std::string& what) const {
        fail("file operator " + std::to_string(op) + " (" + opName(op) + "): " + what);
    }

    std::string opName(size_t op) const {
        const TfOp& o = g_.ops[op];
        return o.code == kTfCustom ? o.customCode : tfOpName(o.code);
    }

    const TfTensor& tensor(int32_t t) const { return g_.tensors[static_cast<size_t>(t)]; }

    // The shape of a file tensor, checked to be 1 to 4 positive dimensions
    // of fewer than 2^31 elements in all.
    const std::vector<int32_t>& dims(int32_t t) const {
        const std::vector<int32_t>& s = tensor(t).shape;
        if (s.size() > 4 || s.empty())
            fail("tensor '" + tensor(t).name + "' has " + std::to_string(s.size()) +
                 " dimensions; 1 to 4 are supported");
        int64_t count = 1;
        for (int32_t d : s) {
            if (d < 1 || d > kMaxDimension)
                fail("tensor '" + tensor(t).name + "' has a dimension of " + std::to_string(d));
            count *= d;
        }
        if (count > INT32_MAX) fail("tensor '" + tensor(t).name + "' is too large");
        return s;
    }

    // A shape of fewer dimensions gains leading ones, as in TensorFlow Lite.
    TensorDesc to4d(int32_t t) const {
        const std::vector<int32_t>& s = dims(t);
        int32_t d[4] = {1, 1, 1, 1};
        std::copy(s.begin(), s.end(), d + 4 - s.size());
        return TensorDesc{d[0], d[1], d[2], d[3]};
    }

    // Our index of a file tensor that an earlier layer wrote.
    int32_t ours(size_t op, int32_t t) const {
        const int32_t index = t >= 0 ? ours_[static_cast<size_t>(t)] : -1;
        if (index < 0) {
            const std::string name = t >= 0 ? "'" + tensor(t).name + "'" : "(omitted)";
            if (op < g_.ops.size()) failOp(op, "reads tensor " + name + ", which no earlier layer writes");
            fail("the model output " + name + " is written by no layer");
        }
        return index;
    }

    // The file tensor holding the data of a constant input, directly or
    // behind a DEQUANTIZE.
    int32_t constant(size_t op, int32_t t) const {
        if (t >= 0 && tensor(t).data) return t;
        const int p = t >= 0 ? producer_[static_cast<size_t>(t)] : -1;
        if (p >= 0 && g_.ops[static_cast<size_t>(p)].code == kTfDequantize &&
            !g_.ops[static_cast<size_t>(p)].inputs.empty()) {
            const int32_t source = g_.ops[static_cast<size_t>(p)].inputs[0];
            if (source >= 0 && tensor(source).data) return source;
        }
        failOp(op, "input " + std::string(t >= 0 ? "'" + tensor(t).name + "'" : "(omitted)") + " is not a constant");
    }

    std::vector<int32_t> intConstant(size_t op, int32_t t) const {
        const TfTensor& c = tensor(constant(op, t));
        if (c.type != kTfInt32 || c.dataSize % 4 != 0) failOp(op, "constant '" + c.name + "' is not int32");
        std::vector<int32_t> v(c.dataSize / 4);
        std::memcpy(v.data(), c.data, c.dataSize);
        return v;
    }

    int32_t activation(size_t op, int act) const {
        switch (act) {
            case kTfActNone:
                return static_cast<int32_t>(Activation::None);
            case kTfActRelu:
                return static_cast<int32_t>(Activation::Relu);
            case kTfActRelu6:
                return static_cast<int32_t>(Activation::Relu6);
            default:
                failOp(op, "fused activation " + std::to_string(act) + " is not supported");
        }
    }

    // The operator has at least `count` inputs, none of them omitted, and one output.
    void needInputs(size_t op, size_t count) const {
        const TfOp& o = g_.ops[op];
        if (o.inputs.size() < count || o.outputs.size() != 1)
            failOp(op, "has " + std::to_string(o.inputs.size()) + " inputs and " + std::to_string(o.outputs.size()) +
                           " outputs");
        for (size_t i = 0; i < count; ++i)
            if (o.inputs[i] < 0) failOp(op, "input " + std::to_string(i) + " is omitted");
    }

    LayerDesc plain(size_t op, LayerKind kind) const {
        LayerDesc d{};
        d.kind = code(kind);
        d.inputA = ours(op, g_.ops[op].inputs[0]);
        d.inputB = -1;
        return d;
    }

    void emit(size_t op, const LayerDesc& desc, int32_t filter = -1, int32_t bias = -1) {
        Found f;
        f.d = desc;
        f.d.output = static_cast<int32_t>(layers_.size()) + 1;
        f.shape = to4d(g_.ops[op].outputs[0]);
        f.op = op;
        f.input = g_.ops[op].inputs[0];
        f.filter = filter;
        f.bias = bias;
        ours_[static_cast<size_t>(g_.ops[op].outputs[0])] = f.d.output;
        layers_.push_back(f);
    }

    void convert(size_t op) {
        const TfOp& o = g_.ops[op];
        switch (o.code) {
            case kTfDequantize:
                // Constants behind a DEQUANTIZE are read where they are used.
                needInputs(op, 1);
                if (!tensor(o.inputs[0]).data) failOp(op, "dequantises a computed tensor");
                return;
            case kTfQuantize:
                // The float engine has no quantised activations: pass through.
                needInputs(op, 1);
                ours_[static_cast<size_t>(o.outputs[0])] = ours(op, o.inputs[0]);
                return;
            case kTfConv:
            case kTfDepthwiseConv:
                return convolution(op);
            case kTfCustom:
                if (o.customCode == "Convolution2DTransposeBias") return transposeConv(op);
                failOp(op, "custom operator '" + o.customCode + "' is not supported");
            case kTfHardSwish:
                return unary(op, LayerKind::HardSwish);
            case kTfRelu:
                return unary(op, LayerKind::Relu);
            case kTfRelu6:
                return unary(op, LayerKind::Relu6);
            case kTfLogistic:
                return unary(op, LayerKind::Sigmoid);
            case kTfAdd:
                return binary(op, LayerKind::Add);
            case kTfMul:
                return binary(op, LayerKind::Mul);
            case kTfAveragePool:
                return averagePool(op);
            case kTfMean:
                return mean(op);
            case kTfMaxPool:
                return pool(op, LayerKind::MaxPool);
            case kTfResizeBilinear:
            case kTfResizeNearest:
                return resize(op);
            case kTfPad:
                return pad(op);
            case kTfReshape:
                return reshape(op);
            case kTfConcat:
                return concat(op);
            default:
                failOp(op, "operator code " + std::to_string(o.code) + " is not supported");
        }
    }

    void convolution(size_t op) {
        needInputs(op, 2);
        const TfOp& o = g_.ops[op];
        const bool depthwise = o.code == kTfDepthwiseConv;
        const TfOptions& p = o.options;
        LayerDesc d = plain(op, depthwise ? LayerKind::DepthwiseConv : LayerKind::Conv);
        const TensorDesc in = to4d(o.inputs[0]);
        const TensorDesc out = to4d(o.outputs[0]);
        const int32_t filter = constant(op, o.inputs[1]);
        const std::vector<int32_t>& fs = dims(filter);
        if (fs.size() != 4) failOp(op, "filter is not four-dimensional");
        if (p.dilationW != 1 || p.dilationH != 1) failOp(op, "dilated convolution is not supported");
        // Conv filters are [out][kh][kw][in], depthwise ones [1][kh][kw][c]:
        // both already in the order of the weight array.
        const bool fits = depthwise ? fs[0] == 1 && fs[3] == in.c && out.c == in.c : fs[0] == out.c && fs[3] == in.c;
        if (!fits) failOp(op, "filter shape does not fit input and output channels");
        if (depthwise && p.depthMultiplier > 1) failOp(op, "depth multiplier above 1 is not supported");
        d.strideX = p.strideW;
        d.strideY = p.strideH;
        // The file's padding codes, SAME 0 and VALID 1, are the table's.
        d.padding = folded_.count(o.inputs[0]) ? static_cast<int32_t>(Padding::Same) : p.padding;
        d.activation = activation(op, p.activation);
        d.kernelH = fs[1];
        d.kernelW = fs[2];
        weighted(op, d, filter, int64_t{fs[0]} * fs[1] * fs[2] * fs[3], out.c);
    }

    // MediaPipe's transposed convolution with bias: options are three int32
    // (padding, stride x, stride y), the filter [out][kh][kw][in].
    void transposeConv(size_t op) {
        needInputs(op, 3);
        const TfOp& o = g_.ops[op];
        if (o.customOptions.size() != 12) failOp(op, "options are not three int32 values");
        int32_t opts[3];
        std::memcpy(opts, o.customOptions.data(), sizeof opts);
        LayerDesc d = plain(op, LayerKind::TransposeConv);
        const TensorDesc in = to4d(o.inputs[0]);
        const TensorDesc out = to4d(o.outputs[0]);
        const int32_t filter = constant(op, o.inputs[1]);
        const std::vector<int32_t>& fs = dims(filter);
        if (fs.size() != 4 || fs[0] != out.c || fs[3] != in.c)
            failOp(op, "filter shape does not fit input and output channels");
        d.padding = opts[0];  // kept as written; the engine derives the padding from the shapes
        d.strideX = opts[1];
        d.strideY = opts[2];
        d.kernelH = fs[1];
        d.kernelW = fs[2];
        weighted(op, d, filter, int64_t{fs[0]} * fs[1] * fs[2] * fs[3], out.c);
    }

    void weighted(size_t op, LayerDesc d, int32_t filter, int64_t count, int32_t channels) {
        const TfOp& o = g_.ops[op];
        int32_t bias = -1;
        if (o.inputs.size() > 2 && o.inputs[2] >= 0) {
            bias = constant(op, o.inputs[2]);
            const std::vector<int32_t>& bs = dims(bias);
            if (bs.size() != 1 || bs[0] != channels) failOp(op, "bias shape does not fit output channels");
        }
        if (next_ + count + channels > INT32_MAX) failOp(op, "weights beyond 2^31 values");
        d.weightOffset = static_cast<int32_t>(next_);
        next_ += count;
        d.biasOffset = bias >= 0 ? static_cast<int32_t>(next_) : -1;
        if (bias >= 0) next_ += channels;
        emit(op, d, filter, bias);
    }

    void unary(size_t op, LayerKind kind) {
        needInputs(op, 1);
        emit(op, plain(op, kind));
    }

    // The engine broadcasts an operand only as one value per channel.
    void binary(size_t op, LayerKind kind) {
        needInputs(op, 2);
        const TfOp& o = g_.ops[op];
        const TensorDesc out = to4d(o.outputs[0]);
        for (int32_t t : {o.inputs[0], o.inputs[1]}) {
            const TensorDesc s = to4d(t);
            if (!sameShape(s, out) && !(s.n == 1 && s.h == 1 && s.w == 1 && s.c == out.c))
                failOp(op, "operand shape " + shapeText(s) + " does not broadcast per channel onto " + shapeText(out));
        }
        LayerDesc d = plain(op, kind);
        d.inputB = ours(op, o.inputs[1]);
        d.activation = activation(op, o.options.activation);
        emit(op, d);
    }

    void pool(size_t op, LayerKind kind) {
        needInputs(op, 1);
        const TfOptions& p = g_.ops[op].options;
        LayerDesc d = plain(op, kind);
        d.strideX = p.strideW;
        d.strideY = p.strideH;
        d.padding = p.padding;
        d.activation = activation(op, p.activation);
        d.kernelH = p.filterH;
        d.kernelW = p.filterW;
        emit(op, d);
    }

    // A window over the whole input is a global average; its window fields
    // are kept as written.
    void averagePool(size_t op) {
        needInputs(op, 1);
        const TensorDesc in = to4d(g_.ops[op].inputs[0]);
        const TensorDesc out = to4d(g_.ops[op].outputs[0]);
        const TfOptions& p = g_.ops[op].options;
        const bool global =
            p.filterH == in.h && p.filterW == in.w && out.h == 1 && out.w == 1 && p.activation == kTfActNone;
        pool(op, global ? LayerKind::GlobalAvgPool : LayerKind::AvgPool);
    }

    void mean(size_t op) {
        needInputs(op, 2);
        std::vector<int32_t> axes = intConstant(op, g_.ops[op].inputs[1]);
        std::sort(axes.begin(), axes.end());
        if (axes != std::vector<int32_t>{1, 2} || !g_.ops[op].options.keepDims)
            failOp(op, "only a mean over rows and columns keeping dimensions is supported");
        emit(op, plain(op, LayerKind::GlobalAvgPool));
    }

    void resize(size_t op) {
        needInputs(op, 2);
        const TfOp& o = g_.ops[op];
        const TensorDesc out = to4d(o.outputs[0]);
        if (intConstant(op, o.inputs[1]) != std::vector<int32_t>{out.h, out.w})
            failOp(op, "size constant differs from the output shape");
        LayerDesc d = plain(op, LayerKind::Resize);
        d.strideX = o.options.alignCorners ? 1 : 0;
        d.strideY = o.options.halfPixelCenters ? 1 : 0;
        d.padding = o.code == kTfResizeNearest ? 1 : 0;
        emit(op, d);
    }

    // A PAD that only gives the one stride-1 convolution reading it the
    // border Same would give is folded into that convolution.
    void pad(size_t op) {
        needInputs(op, 2);
        const TfOp& o = g_.ops[op];
        const std::vector<int32_t> amounts = intConstant(op, o.inputs[1]);
        if (amounts.size() != 8 || amounts[0] != 0 || amounts[1] != 0 ||
            *std::min_element(amounts.begin(), amounts.end()) < 0)
            failOp(op, "only non-negative padding of rows, columns and channels is supported");
        if (foldsIntoNext(o.outputs[0], amounts)) {
            folded_.insert(o.outputs[0]);
            ours_[static_cast<size_t>(o.outputs[0])] = ours(op, o.inputs[0]);
            return;
        }
        LayerDesc d = plain(op, LayerKind::Pad);
        d.strideX = amounts[2];
        d.strideY = amounts[3];
        d.padding = amounts[4];
        d.activation = amounts[5];
        d.weightOffset = amounts[6];
        d.biasOffset = amounts[7];
        emit(op, d);
    }

    bool foldsIntoNext(int32_t padded, const std::vector<int32_t>& a) const {
        if (consumers_[static_cast<size_t>(padded)] != 1 || a[6] != 0 || a[7] != 0) return false;
        for (const TfOp& c : g_.ops) {
            if (std::find(c.inputs.begin(), c.inputs.end(), padded) == c.inputs.end()) continue;
            if ((c.code != kTfConv && c.code != kTfDepthwiseConv) || c.inputs.size() < 2 || c.inputs[0] != padded ||
                c.inputs[1] < 0 || c.options.padding != 1 || c.options.strideW != 1 || c.options.strideH != 1)
                return false;
            const std::vector<int32_t>& fs = dims(c.inputs[1]);
            if (fs.size() != 4 || fs[1] % 2 == 0 || fs[2] % 2 == 0) return false;
            const int32_t ph = fs[1] / 2;
            const int32_t pw = fs[2] / 2;
            return a[2] == ph && a[3] == ph && a[4] == pw && a[5] == pw;
        }
        return false;
    }

    void reshape(size_t op) {
        needInputs(op, 1);
        if (elements(to4d(g_.ops[op].inputs[0])) != elements(to4d(g_.ops[op].outputs[0])))
            failOp(op, "changes the number of elements");
        emit(op, plain(op, LayerKind::Copy));
    }

    // Joining along the last axis interleaves per position (field 4 = 3);
    // along an earlier axis it must be the two buffers end to end, which it
    // is when every dimension before the axis is 1.
    void concat(size_t op) {
        needInputs(op, 2);
        const TfOp& o = g_.ops[op];
        if (o.inputs.size() != 2) failOp(op, "only two inputs are supported");
        const std::vector<int32_t>& shape = tensor(o.outputs[0]).shape;
        const int32_t rank = static_cast<int32_t>(shape.size());
        const int32_t axis = o.options.axis < 0 ? o.options.axis + rank : o.options.axis;
        if (axis < 0 || axis >= rank) failOp(op, "axis out of range");
        if (o.options.activation != kTfActNone) failOp(op, "fused activation is not supported");
        LayerDesc d = plain(op, LayerKind::Concat);
        d.inputB = ours(op, o.inputs[1]);
        if (axis == rank - 1) {
            d.strideX = 3;
        } else {
            for (int32_t i = 0; i < axis; ++i)
                if (shape[static_cast<size_t>(i)] != 1) failOp(op, "join along an inner axis is not supported");
            d.strideX = axis;
        }
        emit(op, d);
    }

    const Architecture& arch_;
    const TfGraph& g_;
    std::vector<int> producer_;
    std::vector<int> consumers_;
    std::vector<int32_t> ours_;  // file tensor -> our tensor, -1 when none yet
    std::set<int32_t> folded_;   // PAD outputs folded into the next convolution
    std::vector<Found> layers_;
    std::vector<int32_t> outputs_;
    TensorDesc inputShape_{};
    int64_t next_ = 0;
};

void compare(const Architecture& arch, const Converter& c, const TfGraph& g) {
    std::vector<ImportedLayer> layers;
    for (const Found& f : c.layers()) {
        const TfOp& o = g.ops[f.op];
        layers.push_back(ImportedLayer{
            f.d, f.shape,
            "file operator " + std::to_string(f.op) + " " + (o.code == kTfCustom ? o.customCode : tfOpName(o.code))});
    }
    checkAgainstArchitecture(arch, layers, c.inputShape(), c.outputs(), c.weightsUsed());
}

// Splits a positive finite float into m x 2^e with an integer m of 24 bits.
void splitScale(float scale, int64_t& m, int& e) {
    const double fraction = std::frexp(static_cast<double>(scale), &e);
    m = static_cast<int64_t>(std::ldexp(fraction, 24));
    e -= 24;
}

class WeightWriter {
  public:
    WeightWriter(const Architecture& arch, const TfGraph& g, std::vector<uint16_t>& out)
        : arch_(arch), g_(g), out_(out) {}

    void layer(size_t index, const Found& f) {
        where_ = "model '" + arch_.name + "': layer " + std::to_string(index) + " (" + kindName(f.d.kind) + ")";
        const int64_t count = static_cast<int64_t>(f.d.biasOffset) - f.d.weightOffset;
        if (f.bias < 0) fail("has no bias");
        const TfTensor& w = g_.tensors[static_cast<size_t>(f.filter)];
        const TfTensor& b = g_.tensors[static_cast<size_t>(f.bias)];
        if (w.type == kTfFloat16 && b.type == kTfFloat16) {
            half(w, count);
            half(b, f.shape.c);
        } else if (w.type == kTfInt8 && b.type == kTfInt32) {
            const TfTensor& in = g_.tensors[static_cast<size_t>(f.input)];
            if (in.scales.size() != 1) fail("input tensor '" + in.name + "' has no single scale");
            const std::vector<float> scales = int8Weights(w, count, f.shape.c);
            int32Bias(b, in.scales[0], scales);
        } else {
            fail("weights of type " + std::to_string(w.type) + " with biases of type " + std::to_string(b.type) +
                 "; binary16 or int8 with int32 expected");
        }
    }

  private:
    [[noreturn]] void fail(const std::string& what) const { throw ImportError(where_ + ": " + what); }

    void checkSize(const TfTensor& t, int64_t count, size_t width) const {
        if (t.dataSize != static_cast<size_t>(count) * width)
            fail("constant '" + t.name + "' holds " + std::to_string(t.dataSize) + " bytes, expected " +
                 std::to_string(count * static_cast<int64_t>(width)));
    }

    void half(const TfTensor& t, int64_t count) {
        checkSize(t, count, 2);
        const size_t at = out_.size();
        out_.resize(at + static_cast<size_t>(count));
        std::memcpy(out_.data() + at, t.data, t.dataSize);  // bit for bit
    }

    // Per-channel symmetric int8: value = scale[channel] x q.
    std::vector<float> int8Weights(const TfTensor& t, int64_t count, int32_t channels) {
        checkSize(t, count, 1);
        const int dim = t.quantizedDimension;
        if (dim < 0 || static_cast<size_t>(dim) >= t.shape.size() || t.shape[static_cast<size_t>(dim)] != channels)
            fail("constant '" + t.name + "' is not quantised along its output channels");
        std::vector<float> scales = t.scales;
        if (scales.size() == 1) scales.assign(static_cast<size_t>(channels), scales[0]);
        if (scales.size() != static_cast<size_t>(channels))
            fail("constant '" + t.name + "' has " + std::to_string(t.scales.size()) + " scales");
        for (int64_t z : t.zeroPoints)
            if (z != 0) fail("constant '" + t.name + "' has a non-zero zero point");
        for (float s : scales)
            if (!(s > 0) || !std::isfinite(s)) fail("constant '" + t.name + "' has a bad scale");
        int64_t inner = 1;
        for (size_t d = static_cast<size_t>(dim) + 1; d < t.shape.size(); ++d) inner *= t.shape[d];
        const auto* q = reinterpret_cast<const int8_t*>(t.data);
        for (int64_t i = 0; i < count; ++i) {
            const size_t channel = static_cast<size_t>((i / inner) % channels);
            int64_t m;
            int e;
            splitScale(scales[channel], m, e);
            out_.push_back(halfFromScaled(m * q[i], e));
        }
        return scales;
    }

    // int32 biases carry the scale input x weight of their channel.
    void int32Bias(const TfTensor& t, float inputScale, const std::vector<float>& weightScales) {
        const int64_t channels = static_cast<int64_t>(weightScales.size());
        checkSize(t, channels, 4);
        if (t.scales.size() != weightScales.size()) fail("bias '" + t.name + "' has no scale per channel");
        for (int64_t z : t.zeroPoints)
            if (z != 0) fail("bias '" + t.name + "' has a non-zero zero point");
        for (size_t c = 0; c < weightScales.size(); ++c) {
            const float product = static_cast<float>(static_cast<double>(inputScale) * weightScales[c]);
            if (t.scales[c] != product)
                fail("bias '" + t.name + "' channel " + std::to_string(c) +
                     ": scale is not input scale x weight scale");
            int32_t q;
            std::memcpy(&q, t.data + 4 * c, 4);
            int64_t m;
            int e;
            splitScale(t.scales[c], m, e);
            out_.push_back(halfFromScaled(m * q, e));
        }
    }

    const Architecture& arch_;
    const TfGraph& g_;
    std::vector<uint16_t>& out_;
    std::string where_;
};

}  // namespace

uint16_t halfFromScaled(int64_t m, int e) {
    const uint16_t sign = m < 0 ? 0x8000 : 0;
    const uint64_t a = m < 0 ? 0 - static_cast<uint64_t>(m) : static_cast<uint64_t>(m);
    if (a == 0) return sign;
    int bits = 0;
    while (bits < 64 && (a >> bits) != 0) ++bits;
    int exponent = bits - 1 + e;  // the value lies in [2^exponent, 2^(exponent + 1))
    const bool normal = exponent >= -14;
    // Normal values keep 11 significant bits; below 2^-14 the step is 2^-24.
    const int shift = normal ? bits - 11 : -(e + 24);
    uint64_t kept;
    if (shift <= 0) {
        kept = a << -shift;
    } else if (shift >= 64) {
        kept = shift == 64 && a > (uint64_t{1} << 63) ? 1 : 0;  // below half a step: zero
    } else {
        kept = a >> shift;
        const uint64_t rest = a & ((uint64_t{1} << shift) - 1);
        const uint64_t halfStep = uint64_t{1} << (shift - 1);
        if (rest > halfStep || (rest == halfStep && (kept & 1))) ++kept;
    }
    if (!normal) return static_cast<uint16_t>(sign | kept);  // 1024 is the smallest normal
    if (kept == 2048) {
        kept = 1024;
        ++exponent;
    }
    if (exponent > 15) throw ImportError("value beyond the binary16 range");
    return static_cast<uint16_t>(sign | (exponent + 15) << 10 | (kept - 1024));
}

std::vector<uint16_t> importWeights(const Architecture& arch, const Bytes& file) {
    TfGraph g;
    try {
        g = readTfLite(file);
    } catch (const ImportError& e) {
        throw ImportError("model '" + arch.name + "': " + e.what());
    }
    Converter c(arch, g);
    c.run();
    compare(arch, c, g);

    std::vector<uint16_t> weights;
    weights.reserve(static_cast<size_t>(arch.weightCount));
    WeightWriter writer(arch, g, weights);
    for (size_t i = 0; i < c.layers().size(); ++i)
        if (isWeighted(c.layers()[i].d.kind)) writer.layer(i, c.layers()[i]);
    return weights;
}

}  // namespace fx::modelimport
