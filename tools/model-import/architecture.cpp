/*
 * Builds the layer tables of five named networks: the shape of each tensor, the layer that writes
 * it and where its weights lie in one packed sequence. Each architecture function starts a
 * TableBuilder on the input, tensor 0, and passes the tensor numbers its calls return on to later
 * calls. The order of those calls is itself data, since it fixes the layer order, the tensor
 * numbers and the weight offsets; moving a call changes the table even where the graph stays the
 * same. findArchitecture hands out the finished tables by name, and the last functions classify
 * and name the numeric kinds and fields.
 */
#include "architecture.h"

#include "flatbuffer.h"
#include "fx/nn/person_detector_model.h"

namespace fx::modelimport {

namespace {

// Totals in single values, biases included, as TableBuilder counts them; finish compares against
// these.
constexpr int32_t kSubjectWeights = 106401;
constexpr int32_t kFaceWeights = 101390;
constexpr int32_t kDepthWeights = 1352225;

constexpr int32_t kSame = static_cast<int32_t>(Padding::Same);
constexpr int32_t kValid = static_cast<int32_t>(Padding::Valid);
constexpr int32_t kNone = static_cast<int32_t>(Activation::None);
constexpr int32_t kRelu = static_cast<int32_t>(Activation::Relu);
constexpr int32_t kRelu6 = static_cast<int32_t>(Activation::Relu6);

int32_t code(LayerKind kind) { return static_cast<int32_t>(kind); }

int32_t convSize(int32_t in, int32_t k, int32_t stride, int32_t padding) {
    // Same rounds up, so 9 at stride 2 gives 5. Valid counts whole windows, so 226 with k = 3 and
    // stride 2 gives 223 / 2 + 1 = 112. Any padding other than kSame is treated as Valid.
    return padding == kSame ? (in + stride - 1) / stride : (in - k) / stride + 1;
}

// Appends layers so that layer i writes tensor i + 1, computing each output
// shape from its input and packing weights and biases in layer order.
class TableBuilder {
  public:
    // The input replaces whatever tensors held, and layers must still be empty, or layer i would
    // no longer write tensor i + 1.
    TableBuilder(Architecture& arch, TensorDesc input) : a_(arch) { a_.tensors = {input}; }

    // The reference points into a vector that add grows, so it is good only until the next layer
    // is appended. Passing it straight to add is fine, because add takes the shape by value.
    const TensorDesc& shape(int32_t t) const { return a_.tensors[static_cast<size_t>(t)]; }

    int32_t conv(int32_t x, int32_t cout, int32_t k, int32_t stride, int32_t padding, int32_t act = kNone) {
        const TensorDesc& in = shape(x);
        const TensorDesc out{1, convSize(in.h, k, stride, padding), convSize(in.w, k, stride, padding), cout};
        // Each output channel has one k x k filter across the input channels: 3 channels to 16
        // with k = 3 take 16 x 9 x 3 = 432 weights.
        return weighted(LayerKind::Conv, x, out, stride, padding, act, k, cout * k * k * in.c);
    }

    int32_t depthwise(int32_t x, int32_t k, int32_t stride, int32_t padding, int32_t act = kNone, bool bias = true) {
        const TensorDesc& in = shape(x);
        const TensorDesc out{1, convSize(in.h, k, stride, padding), convSize(in.w, k, stride, padding), in.c};
        // One k x k filter per channel, so the channel count passes through unchanged and 16
        // channels with k = 3 need just 144 weights.
        return weighted(LayerKind::DepthwiseConv, x, out, stride, padding, act, k, k * k * in.c, bias);
    }

    // Field 6 holds what the source format wrote for the padding; the engine
    // ignores it for this kind.
    int32_t transposeConv(int32_t x, int32_t cout, int32_t k, int32_t stride, int32_t field6) {
        const TensorDesc& in = shape(x);
        const TensorDesc out{1, in.h * stride, in.w * stride, cout};
        return weighted(LayerKind::TransposeConv, x, out, stride, field6, kNone, k, cout * k * k * in.c);
    }

    int32_t unary(LayerKind kind, int32_t x) { return add(plain(kind, x), shape(x)); }

    // The result has the shape of the larger operand (a 1 x 1 x C operand is
    // broadcast over the other).
    int32_t binary(LayerKind kind, int32_t x, int32_t y) {
        // The operands keep their order as inputA and inputB, and equal areas take the shape of x.
        // Nothing compares the shapes, so the caller has to pass operands that fit.
        LayerDesc d = plain(kind, x);
        d.inputB = y;
        const TensorDesc& sx = shape(x);
        const TensorDesc& sy = shape(y);
        return add(d, sx.h * sx.w >= sy.h * sy.w ? sx : sy);
    }

    // windowFields: write the window and stride as the pooled size, with
    // padding Valid; otherwise those fields stay zero.
    int32_t globalAvgPool(int32_t x, bool windowFields) {
        const TensorDesc& in = shape(x);
        LayerDesc d = plain(LayerKind::GlobalAvgPool, x);
        if (windowFields) {
            d.strideX = in.w;
            d.strideY = in.h;
            d.padding = kValid;
            d.kernelH = in.h;
            d.kernelW = in.w;
        }
        return add(d, TensorDesc{1, 1, 1, in.c});
    }

    int32_t maxPool(int32_t x, int32_t k, int32_t stride, int32_t padding) {
        const TensorDesc& in = shape(x);
        LayerDesc d = plain(LayerKind::MaxPool, x);
        d.strideX = d.strideY = stride;
        d.padding = padding;
        d.kernelH = d.kernelW = k;
        return add(d, TensorDesc{1, convSize(in.h, k, stride, padding), convSize(in.w, k, stride, padding), in.c});
    }

    int32_t resize2x(int32_t x, bool halfPixel, bool nearest) {
        const TensorDesc& in = shape(x);
        LayerDesc d = plain(LayerKind::Resize, x);
        // This kind has no stride or padding of its own; the two fields carry the sampling flags
        // instead.
        d.strideY = halfPixel ? 1 : 0;
        d.padding = nearest ? 1 : 0;
        return add(d, TensorDesc{1, in.h * 2, in.w * 2, in.c});
    }

    int32_t pad(int32_t x, int32_t top, int32_t bottom, int32_t left, int32_t right, int32_t front, int32_t behind) {
        const TensorDesc& in = shape(x);
        LayerDesc d = plain(LayerKind::Pad, x);
        // The six amounts are spread over fields that mean something else for other kinds. The two
        // offsets hold channel counts here, so check isWeighted before reading them as positions
        // in the weights.
        d.strideX = top;
        d.strideY = bottom;
        d.padding = left;
        d.activation = right;
        d.weightOffset = front;
        d.biasOffset = behind;
        return add(d, TensorDesc{1, in.h + top + bottom, in.w + left + right, in.c + front + behind});
    }

    // The new shape is taken as given; it must hold as many values as x.
    int32_t copy(int32_t x, TensorDesc out) { return add(plain(LayerKind::Copy, x), out); }

    int32_t concat(int32_t x, int32_t y, int32_t axis, TensorDesc out) {
        LayerDesc d = plain(LayerKind::Concat, x);
        d.inputB = y;
        // The axis travels in the stride x field. The output shape is not derived from it, so the
        // caller must give one that agrees.
        d.strideX = axis;
        return add(d, out);
    }

    int32_t weightsUsed() const { return next_; }

  private:
    static LayerDesc plain(LayerKind kind, int32_t x) {
        // Fields a kind does not set stay zero. A missing second input needs -1, because 0 is the
        // number of the network's input.
        LayerDesc d{};
        d.kind = code(kind);
        d.inputA = x;
        d.inputB = -1;
        return d;
    }

    int32_t add(LayerDesc d, TensorDesc out) {
        // The number is read before the push, so it is the index the new tensor is about to get.
        d.output = static_cast<int32_t>(a_.tensors.size());
        a_.tensors.push_back(out);
        a_.layers.push_back(d);
        return d.output;
    }

    int32_t weighted(LayerKind kind, int32_t x, TensorDesc out, int32_t stride, int32_t padding, int32_t act, int32_t k,
                     int32_t weightCount, bool bias = true) {
        LayerDesc d = plain(kind, x);
        d.strideX = d.strideY = stride;
        d.padding = padding;
        d.activation = act;
        d.kernelH = d.kernelW = k;
        // Biases follow directly after their layer's weights, and -1 marks a layer without any. A
        // first layer of 432 weights and 16 biases has offsets 0 and 432, and the next layer
        // starts at 448.
        d.weightOffset = next_;
        d.biasOffset = bias ? next_ + weightCount : -1;
        next_ = next_ + weightCount + (bias ? out.c : 0);
        return add(d, out);
    }

    // Held by reference and filled in place, so the Architecture must outlive the builder.
    Architecture& a_;
    int32_t next_ = 0;
};

void finish(Architecture& a, const TableBuilder& b, int32_t expectedWeights) {
    // Call this after the last layer has been added, as the total is read once.
    a.weightCount = b.weightsUsed();
    // The weight totals are fixed for each model; a table that misses them is
    // a fault of this file, not of a model file.
    if (a.weightCount != expectedWeights)
        throw ImportError("internal: architecture '" + a.name + "' holds " + std::to_string(a.weightCount) +
                          " weights, expected " + std::to_string(expectedWeights));
}

// Squeeze-excite: global average, 1x1 down, Relu, 1x1 up, Sigmoid, scale x.
int32_t squeezeExcite(TableBuilder& b, int32_t x, int32_t reduced, bool windowFields) {
    const int32_t channels = b.shape(x).c;
    int32_t g = b.globalAvgPool(x, windowFields);
    // Calls are nested only where a single argument appends a layer. C++ leaves the order of
    // arguments open, so two appending arguments in one call could swap layers and their weights.
    g = b.unary(LayerKind::Relu, b.conv(g, reduced, 1, 1, kValid));
    g = b.unary(LayerKind::Sigmoid, b.conv(g, channels, 1, 1, kValid));
    return b.binary(LayerKind::Mul, x, g);
}

// Inverted residual with 5x5 depthwise, Hard-Swish and squeeze-excite.
int32_t encoderBlock(TableBuilder& b, int32_t x, int32_t expanded, int32_t reduced, bool windowFields) {
    int32_t y = b.unary(LayerKind::HardSwish, b.conv(x, expanded, 1, 1, kSame));
    y = b.unary(LayerKind::HardSwish, b.depthwise(y, 5, 1, kSame));
    y = squeezeExcite(b, y, reduced, windowFields);
    // The projection goes back to the channel count of x, for instance 32 to 128 to 32, so that
    // the sum below is possible.
    y = b.conv(y, b.shape(x).c, 1, 1, kSame);
    return b.binary(LayerKind::Add, y, x);
}

// Up-sample p, gate the skip s by the merged map, refine with a residual
// depthwise step.
int32_t decoderStage(TableBuilder& b, int32_t p, int32_t s, bool windowFields) {
    const int32_t c = b.shape(s).c;
    // Doubling p must land exactly on the size of s. In the square model the first stage takes 16
    // x 16 x 128 to 32 x 32 x 24, the shape of s3.
    const int32_t u = b.conv(b.resize2x(p, true, false), c, 1, 1, kValid);
    int32_t g = b.globalAvgPool(b.binary(LayerKind::Add, s, u), windowFields);
    g = b.unary(LayerKind::Relu, b.conv(g, c, 1, 1, kValid));
    g = b.unary(LayerKind::Sigmoid, b.conv(g, c, 1, 1, kValid));
    const int32_t merged = b.binary(LayerKind::Add, b.binary(LayerKind::Mul, s, g), u);
    const int32_t v = b.unary(LayerKind::Relu, b.conv(merged, c, 1, 1, kValid));
    const int32_t d = b.unary(LayerKind::Relu, b.depthwise(v, 3, 1, kSame));
    return b.binary(LayerKind::Add, v, d);
}

// One residual unit of the face detector.
int32_t faceUnit(TableBuilder& b, int32_t x, int32_t cout, int32_t stride) {
    const int32_t cin = b.shape(x).c;
    const int32_t d = b.depthwise(x, 3, stride, kSame);
    // The skip path has to shrink along with the depthwise step, or the two could not be added.
    const int32_t pooled = stride == 2 ? b.maxPool(x, 2, 2, kSame) : x;
    const int32_t c = b.conv(d, cout, 1, 1, kValid);
    // New channels are padded on behind the old ones: 28 to 32 adds 4. There is no branch for cout
    // below cin, so the unit table must never shrink.
    const int32_t skip = cout > cin ? b.pad(pooled, 0, 0, 0, 0, 0, cout - cin) : pooled;
    return b.unary(LayerKind::Relu, b.binary(LayerKind::Add, skip, c));
}

}  // namespace

Architecture subjectArchitecture(bool wide) {
    Architecture a;
    a.name = wide ? "subject-wide" : "subject-square";
    a.symbol = wide ? "subjectWideModel" : "subjectSquareModel";
    // Only the square model writes the window fields of its global averages.
    const bool win = !wide;
    TableBuilder b(a, TensorDesc{1, wide ? 144 : 256, 256, 3});

    const int32_t s1 = b.unary(LayerKind::HardSwish, b.conv(0, 16, 3, 2, kSame));

    int32_t x = b.unary(LayerKind::Relu, b.conv(s1, 16, 1, 1, kSame));
    x = b.unary(LayerKind::Relu, b.depthwise(x, 3, 2, kSame));
    x = squeezeExcite(b, x, 8, win);
    const int32_t s2 = b.conv(x, 16, 1, 1, kSame);

    x = b.unary(LayerKind::Relu, b.conv(s2, 72, 1, 1, kSame));
    x = b.unary(LayerKind::Relu, b.depthwise(x, 3, 2, kSame));
    const int32_t e2 = b.conv(x, 24, 1, 1, kSame);

    x = b.unary(LayerKind::Relu, b.conv(e2, 88, 1, 1, kSame));
    x = b.unary(LayerKind::Relu, b.depthwise(x, 3, 1, kSame));
    const int32_t s3 = b.binary(LayerKind::Add, b.conv(x, 24, 1, 1, kSame), e2);

    x = b.unary(LayerKind::HardSwish, b.conv(s3, 96, 1, 1, kSame));
    x = b.unary(LayerKind::HardSwish, b.depthwise(x, 5, 2, kSame));
    x = squeezeExcite(b, x, 24, win);
    x = b.conv(x, 32, 1, 1, kSame);
    x = encoderBlock(b, x, 128, 32, win);
    x = encoderBlock(b, x, 128, 32, win);
    x = encoderBlock(b, x, 96, 24, win);
    const int32_t e8 = encoderBlock(b, x, 96, 24, win);

    // Head gate: the features, widened, scaled by a gate from their average.
    const int32_t avg = b.globalAvgPool(e8, win);
    // Both convolutions come before their activations, and wideMap before gate; this order decides
    // whose weights are packed first.
    const int32_t wideMap = b.conv(e8, 128, 1, 1, kValid);
    const int32_t gate = b.conv(avg, 128, 1, 1, kValid);
    const int32_t r = b.unary(LayerKind::Relu, wideMap);
    const int32_t g = b.unary(LayerKind::Sigmoid, gate);
    x = b.binary(LayerKind::Mul, r, g);

    x = decoderStage(b, x, s3, win);
    x = decoderStage(b, x, s2, win);
    x = decoderStage(b, x, s1, win);
    b.unary(LayerKind::Sigmoid, b.transposeConv(x, 1, 2, 2, 1));

    // One total serves both shapes, because weight counts depend on kernels and channels and not
    // on height or width.
    finish(a, b, kSubjectWeights);
    // With the input as tensor 0 and one tensor per layer, the number of layers is also the number
    // of the last tensor.
    a.outputIndex = static_cast<int32_t>(a.layers.size());
    return a;
}

Architecture faceArchitecture() {
    Architecture a;
    a.name = "face";
    a.symbol = "faceModel";
    TableBuilder b(a, TensorDesc{1, 128, 128, 3});

    int32_t x = b.unary(LayerKind::Relu, b.conv(0, 24, 5, 2, kSame));
    const struct {
        int32_t cout, stride;
    } units[] = {{24, 1}, {28, 1}, {32, 2}, {36, 1}, {42, 1}, {48, 2}, {56, 1}, {64, 1},
                 {72, 1}, {80, 1}, {88, 1}, {96, 2}, {96, 1}, {96, 1}, {96, 1}, {96, 1}};
    constexpr int kLastUnitOfA = 10;  // 80 -> 88 at 16 x 16
    int32_t featureA = 0;
    for (int i = 0; i < 16; ++i) {
        // Strides of 2 in the first convolution and in units 2, 5 and 11 take 128 down to 64, 32,
        // 16 and 8, so featureB is 8 x 8 x 96.
        x = faceUnit(b, x, units[i].cout, units[i].stride);
        if (i == kLastUnitOfA) featureA = x;
    }
    const int32_t featureB = x;

    const int32_t scoresA = b.conv(featureA, 2, 1, 1, kSame);
    const int32_t scoresB = b.conv(featureB, 6, 1, 1, kSame);
    const int32_t boxesA = b.conv(featureA, 32, 1, 1, kSame);
    const int32_t boxesB = b.conv(featureB, 96, 1, 1, kSame);
    // Anchors in cell order: each map flattens to one row of anchors.
    const int32_t sa = b.copy(scoresA, TensorDesc{1, 1, 512, 1});
    const int32_t sb = b.copy(scoresB, TensorDesc{1, 1, 384, 1});
    const int32_t ba = b.copy(boxesA, TensorDesc{1, 1, 512, 16});
    const int32_t bb = b.copy(boxesB, TensorDesc{1, 1, 384, 16});
    const int32_t scores = b.concat(sa, sb, 1, TensorDesc{1, 1, 896, 1});
    const int32_t boxes = b.concat(ba, bb, 1, TensorDesc{1, 1, 896, 16});

    finish(a, b, kFaceWeights);
    // Boxes are the first output and scores the second, although scores are appended earlier.
    a.outputIndex = boxes;
    a.secondOutputIndex = scores;
    a.outputCount = 2;
    return a;
}

Architecture depthArchitecture() {
    Architecture a;
    a.name = "depth";
    a.symbol = "depthModel";
    TableBuilder b(a, TensorDesc{1, 224, 224, 3});

    // Encoder: MobileNet steps, Relu6; each stride-2 step pads explicitly.
    auto down = [&](int32_t x) { return b.pad(x, 1, 1, 1, 1, 0, 0); };
    int32_t x = b.conv(down(0), 16, 3, 2, kValid, kRelu6);
    x = b.depthwise(x, 3, 1, kSame, kRelu6);
    // The tensors kept for the decoder are d1 at 112 x 112, d2 at 56 x 56 and d3 at 28 x 28; the
    // encoder ends at 7 x 7 x 512.
    const int32_t d1 = b.conv(x, 56, 1, 1, kSame, kRelu6);
    x = b.depthwise(down(d1), 3, 2, kValid, kRelu6);
    x = b.conv(x, 88, 1, 1, kSame, kRelu6);
    x = b.depthwise(x, 3, 1, kSame, kRelu6);
    const int32_t d2 = b.conv(x, 120, 1, 1, kSame, kRelu6);
    x = b.depthwise(down(d2), 3, 2, kValid, kRelu6);
    x = b.conv(x, 144, 1, 1, kSame, kRelu6);
    x = b.depthwise(x, 3, 1, kSame, kRelu6);
    const int32_t d3 = b.conv(x, 256, 1, 1, kSame, kRelu6);
    x = b.depthwise(down(d3), 3, 2, kValid, kRelu6);
    x = b.conv(x, 408, 1, 1, kSame, kRelu6);
    for (int32_t c : {376, 272, 288, 296, 328}) {
        x = b.depthwise(x, 3, 1, kSame, kRelu6);
        x = b.conv(x, c, 1, 1, kSame, kRelu6);
    }
    x = b.depthwise(down(x), 3, 2, kValid, kRelu6);
    x = b.conv(x, 480, 1, 1, kSame, kRelu6);
    x = b.depthwise(x, 3, 1, kSame, kRelu6);
    x = b.conv(x, 512, 1, 1, kSame, kRelu6);

    // Decoder: 5x5 depthwise-separable steps, Relu, nearest up-sampling and
    // additive skips.
    auto up = [&](int32_t in, int32_t c) {
        const int32_t y = b.depthwise(in, 5, 1, kSame, kRelu);
        return b.resize2x(b.conv(y, c, 1, 1, kSame, kRelu), false, true);
    };
    x = up(x, 200);
    // The channel count given to up must equal that of the skip: 256 for d3, 120 for d2, 56 for
    // d1. The first step, 7 to 14, and the last, 112 to 224, have no skip.
    x = b.binary(LayerKind::Add, up(x, 256), d3);
    x = b.binary(LayerKind::Add, up(x, 120), d2);
    x = b.binary(LayerKind::Add, up(x, 56), d1);
    x = up(x, 16);
    b.conv(x, 1, 1, 1, kSame, kRelu);

    finish(a, b, kDepthWeights);
    a.outputIndex = static_cast<int32_t>(a.layers.size());
    return a;
}

Architecture personDetectorArchitecture(int32_t rows, int32_t columns) {
    namespace pd = persondetector;
    // Five steps of stride 2 divide the input by 32, and the pyramid doubles back up. With 100
    // rows the sizes would round to 50, 25, 13, 7 and 4, and 4 doubled is 8, which does not fit
    // the lateral of 7 rows. The lower bound also turns away zero and negative sizes.
    if (rows < 32 || columns < 32 || rows % 32 || columns % 32 || rows > 4096 || columns > 4096)
        throw ImportError("the person detector's input must be multiples of 32 up to 4096, not " +
                          std::to_string(rows) + " x " + std::to_string(columns));
    Architecture a;
    a.name = "person-detector";
    a.symbol = "personDetectorModel";
    a.inputScale = pd::kInputScale;
    a.inputOffset = pd::kInputOffset;
    TableBuilder b(a, TensorDesc{1, rows, columns, 3});

    // MobileNetV2 inverted residuals: 1x1 expansion, 3x3 depthwise, 1x1
    // projection, the input added back when the shape allows.
    auto block = [&](int32_t x, int32_t expanded, int32_t out, int32_t stride) {
        int32_t y = b.conv(x, expanded, 1, 1, kSame, kRelu6);
        y = b.depthwise(y, 3, stride, kSame, kRelu6);
        y = b.conv(y, out, 1, 1, kSame);
        // A block such as 96 to 144 channels keeps its size but has no sum, since the channel
        // counts differ.
        return stride == 1 && out == b.shape(x).c ? b.binary(LayerKind::Add, x, y) : y;
    };
    int32_t x = b.conv(0, 48, 3, 2, kSame, kRelu6);
    x = b.depthwise(x, 3, 1, kSame, kRelu6);
    x = b.conv(x, 24, 1, 1, kSame);
    x = block(block(x, 144, 40, 2), 240, 40, 1);
    // The laterals leave the backbone at a quarter, an eighth and a sixteenth of the input. Each
    // is appended where it branches off, so its weights lie between those of the backbone blocks.
    const int32_t lateral4 = b.conv(x, 24, 1, 1, kSame);
    x = block(block(block(x, 240, 48, 2), 288, 48, 1), 288, 48, 1);
    const int32_t lateral8 = b.conv(x, 32, 1, 1, kSame);
    x = block(x, 288, 96, 2);
    for (int i = 0; i < 3; ++i) x = block(x, 576, 96, 1);
    const int32_t lateral16 = b.conv(x, 64, 1, 1, kSame);
    x = block(x, 576, 144, 1);
    x = block(block(x, 864, 144, 1), 864, 144, 1);
    x = block(x, 864, 240, 2);
    x = block(block(x, 1440, 240, 1), 1440, 240, 1);
    x = block(x, 1440, 480, 1);
    x = b.conv(x, 1280, 1, 1, kSame, kRelu6);
    x = b.conv(x, 64, 1, 1, kSame);

    // The feature pyramid down to a quarter of the input: up-sample, add the
    // lateral, a separable 3x3 step.
    for (int32_t lateral : {lateral16, lateral8, lateral4}) {
        x = b.binary(LayerKind::Add, b.resize2x(x, true, false), lateral);
        x = b.depthwise(x, 3, 1, kSame, kNone, false);
        // The output is made to fit the next lateral: 32 channels after the one of 64, then 24 for
        // the last. The 64 channels set before the loop fit lateral16 in the same way.
        x = b.conv(x, b.shape(lateral).c == 64 ? 32 : 24, 1, 1, kValid, kRelu);
    }

    // Six heads, in the file's order: keypoint offsets, keypoint regression,
    // keypoint heat, box offset, box size, centre.
    const int32_t channels[6] = {2 * pd::kKeypoints, 2 * pd::kKeypoints, pd::kKeypoints, 2, 2, 1};
    int32_t head[6];
    // Three loops rather than one: the six depthwise layers come first, then the six widening
    // ones, then the six projections. Merging them would interleave the layers and shift the
    // weight offsets.
    for (int i = 0; i < 6; ++i) head[i] = b.depthwise(x, 3, 1, kSame, kNone, false);
    for (int i = 0; i < 6; ++i) head[i] = b.conv(head[i], 96, 1, 1, kValid, kRelu);
    for (int i = 0; i < 6; ++i) head[i] = b.conv(head[i], channels[i], 1, 1, kValid);
    const int32_t heat = b.unary(LayerKind::Sigmoid, head[2]);
    const int32_t center = b.unary(LayerKind::Sigmoid, head[5]);

    // The output: the heads joined per position in the order of
    // persondetector::Channel.
    const std::string prefix = "StatefulPartitionedCall/";
    // The names follow the order in which the heads are joined below, so a change to one list
    // needs the same change in the other.
    a.cutNodes = {prefix + "Sigmoid",
                  prefix + "box_offset_0/conv2d_6/BiasAdd",
                  prefix + "box_scale_0/conv2d_5/BiasAdd",
                  prefix + "kpt_regress_0/conv2d_8/BiasAdd",
                  prefix + "Sigmoid_1",
                  prefix + "kpt_offset_0/conv2d_9/BiasAdd"};
    int32_t joined = center;
    for (int32_t part : {head[3], head[4], head[1], heat, head[0]}) {
        const TensorDesc& s = b.shape(joined);
        // The channels grow from 1 to 3, 5, 5 + 2K, 5 + 3K and 5 + 5K, with K for kKeypoints; the
        // test after the loop holds that sum against kChannels. The new shape is complete before
        // concat appends, so s is still valid when read.
        joined = b.concat(joined, part, 3, TensorDesc{1, s.h, s.w, s.c + b.shape(part).c});
    }
    if (b.shape(joined).c != pd::kChannels)
        throw ImportError("internal: the person detector's heads do not fill kChannels");
    a.weightCount = b.weightsUsed();
    a.outputIndex = joined;
    return a;
}

const Architecture* findArchitecture(const std::string& name) {
    // Built on the first call and kept, so the returned pointers stay valid while the program
    // runs. An ImportError from one table surfaces whichever name was asked for, and the next call
    // builds again. The person detector is listed at its default size only; other sizes come from
    // personDetectorArchitecture.
    static const std::vector<Architecture> all = {
        subjectArchitecture(false), subjectArchitecture(true), faceArchitecture(), depthArchitecture(),
        personDetectorArchitecture(persondetector::kInputHeight, persondetector::kInputWidth)};
    for (const Architecture& a : all)
        if (a.name == name) return &a;
    return nullptr;
}

std::vector<std::string> architectureNames() {
    // Written out by hand: each entry must equal the name its architecture function sets, or
    // findArchitecture returns null for it.
    return {"subject-square", "subject-wide", "face", "depth", "person-detector"};
}

bool isWeighted(int32_t kind) {
    // For these kinds the weight and bias offsets are positions in the packed weights; Pad stores
    // channel counts there.
    return kind == code(LayerKind::Conv) || kind == code(LayerKind::DepthwiseConv) ||
           kind == code(LayerKind::TransposeConv);
}

const char* kindName(int32_t kind) {
    static const char* const names[] = {"?",       "Conv", "DepthwiseConv", "HardSwish",     "Relu",         "Relu6",
                                        "Sigmoid", "Add",  "Mul",           "GlobalAvgPool", "AvgPool",      "MaxPool",
                                        "Resize",  "Pad",  "Copy",          "Concat",        "TransposeConv"};
    // The kind is the index, and entry 0 only fills the gap below Conv. A new kind needs both a
    // name at its own number and a higher bound here.
    return kind >= 1 && kind <= 16 ? names[kind] : "unknown kind";
}

const char* fieldName(int field) {
    // Positions count from 0, which makes padding the field 6 that transposeConv speaks of. The
    // labels fit the convolutions; Pad, Resize and Concat keep other values under some of them.
    static const char* const names[] = {"kind",          "input A",     "input B",       "output",
                                        "stride x",      "stride y",    "padding",       "activation",
                                        "weight offset", "bias offset", "kernel height", "kernel width"};
    return field >= 0 && field < 12 ? names[field] : "?";
}

}  // namespace fx::modelimport
