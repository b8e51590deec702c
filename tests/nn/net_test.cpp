// Loading a model into fx::Net: tables copied, buffers made, weights decoded
// and repacked, and a second load replacing everything of the first.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "fx/nn/net.h"
#include "model_builder.h"

namespace {

using fx::LayerKind;
using nntest::layerDesc;
using nntest::ModelBuilder;

// Copies into a plain vector, so that loaded weights can be compared with the vectors a test
// builds.
std::vector<float> valuesOf(const fx::FloatRun& run) { return std::vector<float>(run.begin(), run.end()); }

TEST(NetLoad, EmptyNetIsEmpty) {
    fx::Net net;
    EXPECT_TRUE(net.layers.empty());
    EXPECT_TRUE(net.buffers.empty());
    net.run();  // nothing to do, nothing to break
}

TEST(NetLoad, CopiesTablesAndMakesZeroBuffers) {
    ModelBuilder b;
    b.tensor(2, 3, 4);
    b.tensor(2, 3, 4);
    b.tensor(1, 1, 5);
    b.layers.push_back(layerDesc(LayerKind::Relu, 0, -1, 1));
    b.layers.push_back(layerDesc(LayerKind::GlobalAvgPool, 1, -1, 2));
    fx::Net net;
    net.load(b.model(0, 2));
    ASSERT_EQ(net.tensors.size(), 3u);
    EXPECT_EQ(net.tensors[2].c, 5);
    ASSERT_EQ(net.buffers.size(), 3u);
    // 2 x 3 x 4 values. Nothing has run yet, so the zeros checked below come from load() itself.
    EXPECT_EQ(net.buffers[0].size(), 24u);
    EXPECT_EQ(net.buffers[2].size(), 5u);
    for (const auto& buffer : net.buffers) {
        for (float v : buffer) EXPECT_EQ(v, 0.0f);
    }
    ASSERT_EQ(net.layers.size(), 2u);
    EXPECT_EQ(net.layers[1].kind, LayerKind::GlobalAvgPool);
    // A kind without weights gets neither weights nor biases, unlike a convolution without a bias
    // offset, which gets zeros.
    EXPECT_TRUE(net.layers[0].weights.empty());
    EXPECT_TRUE(net.layers[0].bias.empty());
    EXPECT_EQ(net.inputIndex, 0);
    EXPECT_EQ(net.outputIndex, 2);
    // One output: the second output index repeats the first.
    EXPECT_EQ(net.secondOutputIndex, 2);
}

TEST(NetLoad, SecondOutputOnlyWithTwoOutputs) {
    ModelBuilder b;
    b.tensor(1, 1, 1);
    b.tensor(1, 1, 1);
    b.tensor(1, 1, 1);
    fx::Model m = b.model(0, 2, 1);
    // The graph has no layers, as only the output indices matter here. The net is loaded twice, so
    // the second load must also reset the index 1 taken by the first.
    fx::Net net;
    net.load(m);
    EXPECT_EQ(net.secondOutputIndex, 1);
    m.outputCount = 1;  // the record's second index is then not used
    net.load(m);
    EXPECT_EQ(net.secondOutputIndex, 2);
}

// Conv weights [co][ky][kx][ci] become [ky][kx][ci][co]; the other weighted
// kinds keep the stored order.
TEST(NetLoad, RepacksOnlyConvWeights) {
    const int cout = 3, kh = 2, kw = 2, cin = 2;
    std::vector<float> stored;
    // Each weight's value is its own position in the stored order, so a misplaced one shows where
    // it came from.
    for (int i = 0; i < cout * kh * kw * cin; ++i) stored.push_back(float(i));
    for (LayerKind kind : {LayerKind::Conv, LayerKind::TransposeConv}) {
        ModelBuilder b;
        b.tensor(4, 4, cin);
        b.tensor(4, 4, cout);
        fx::LayerDesc d = layerDesc(kind, 0, -1, 1);
        d.kernelH = kh;
        d.kernelW = kw;
        d.weightOffset = b.addWeights({-7.0f, -7.0f});  // weights need not start at 0
        b.addWeights(stored);
        // The offset returned above points at the two -7 values. Moving it by 2 reaches the real
        // weights, which the second call put right behind them. A load that ignored the offset
        // would bring in the -7s.
        d.weightOffset += 2;
        d.biasOffset = b.addWeights({0.5f, 1.5f, 2.5f});
        b.layers.push_back(d);
        fx::Net net;
        net.load(b.model(0, 1));
        const fx::FloatRun& w = net.layers[0].weights;
        ASSERT_EQ(w.size(), stored.size());
        for (int co = 0; co < cout; ++co) {
            for (int ky = 0; ky < kh; ++ky) {
                for (int kx = 0; kx < kw; ++kx) {
                    for (int ci = 0; ci < cin; ++ci) {
                        // For a Conv the output channel becomes the innermost index. Take co 1, ky
                        // 0, kx 1, ci 1: the stored position is ((1 x 2 + 0) x 2 + 1) x 2 + 1 = 11
                        // and the packed one ((0 x 2 + 1) x 2 + 1) x 3 + 1 = 10, so w[10] must be
                        // 11.
                        const float value = stored[((co * kh + ky) * kw + kx) * cin + ci];
                        const int packed = kind == LayerKind::Conv ? ((ky * kw + kx) * cin + ci) * cout + co
                                                                   : ((co * kh + ky) * kw + kx) * cin + ci;
                        EXPECT_EQ(w[packed], value);
                    }
                }
            }
        }
        EXPECT_EQ(valuesOf(net.layers[0].bias), (std::vector<float>{0.5f, 1.5f, 2.5f}));
    }
}

// A model whose Conv filters come by tap (as the build embeds them) loads
// and runs as the same model in the stored order.
TEST(NetLoad, FiltersByTapLoadAsTheStoredOrder) {
    const int cout = 5, kh = 3, kw = 2, cin = 4;
    // A tap is one kernel position and one input channel, 3 x 2 x 4 = 24 per filter. Going by tap
    // puts the five filters' values for one tap side by side: filter 2, tap 3 moves from 2 x 24 +
    // 3 = 51 to 3 x 5 + 2 = 17.
    const int taps = kh * kw * cin;
    std::vector<float> stored, byTap(size_t(cout * taps));
    for (int i = 0; i < cout * taps; ++i) stored.push_back(float(i % 23) * 0.125f - 1.0f);
    for (int co = 0; co < cout; ++co)
        for (int tap = 0; tap < taps; ++tap) byTap[size_t(tap * cout + co)] = stored[size_t(co * taps + tap)];
    std::vector<float> input;
    for (int i = 0; i < 6 * 5 * cin; ++i) input.push_back(float(i % 7) - 3.0f);
    // Slot 0 is for the stored order and slot 1 for the order by tap, indexed by the bool
    // tapOrder.
    std::vector<float> weightsSeen[2], outputs[2];
    for (const fx::FilterOrder order : {fx::FilterOrder::Stored, fx::FilterOrder::ByTap}) {
        const bool tapOrder = order == fx::FilterOrder::ByTap;
        ModelBuilder b;
        b.tensor(6, 5, cin);
        b.tensor(6, 5, cout);
        fx::LayerDesc d = layerDesc(LayerKind::Conv, 0, -1, 1);
        d.kernelH = kh;
        d.kernelW = kw;
        d.weightOffset = b.addWeights(tapOrder ? byTap : stored);
        d.biasOffset = b.addWeights({0.5f, -0.5f, 1.0f, 0.0f, 2.0f});
        b.layers.push_back(d);
        fx::Model m = b.model(0, 1);
        m.filterOrder = order;
        fx::Net net;
        net.load(m);
        weightsSeen[tapOrder] = valuesOf(net.layers[0].weights);
        outputs[tapOrder] = nntest::runModel(m, {{0, input}}, 1);
    }
    // The tap order is what a Conv is packed into anyway, so such weights load unchanged, and the
    // stored order must end up the same.
    EXPECT_EQ(weightsSeen[1], byTap);
    EXPECT_EQ(weightsSeen[0], weightsSeen[1]);
    EXPECT_EQ(outputs[0], outputs[1]);
}

TEST(NetLoad, DepthwiseWeightsAndMissingBias) {
    ModelBuilder b;
    b.tensor(3, 3, 2);
    b.tensor(3, 3, 2);
    fx::LayerDesc d = layerDesc(LayerKind::DepthwiseConv, 0, -1, 1);
    d.kernelH = 3;
    d.kernelW = 3;
    std::vector<float> stored;
    for (int i = 0; i < 18; ++i) stored.push_back(float(i) * 0.25f);
    d.weightOffset = b.addWeights(stored);
    // biasOffset is left as layerDesc() sets it. The load then supplies one zero per output
    // channel, two here, so the bias is not empty. The 3 x 3 x 2 = 18 weights keep their stored
    // order.
    b.layers.push_back(d);
    fx::Net net;
    net.load(b.model(0, 1));
    EXPECT_EQ(valuesOf(net.layers[0].weights), stored);
    EXPECT_EQ(valuesOf(net.layers[0].bias), (std::vector<float>{0.0f, 0.0f}));
}

// A layer with bias offset -1 computes what the same layer with zero biases
// computes.
TEST(NetLoad, NoBiasEqualsZeroBias) {
    std::vector<float> input;
    for (int i = 0; i < 5 * 5 * 3; ++i) input.push_back(float(i % 7) - 3.0f);
    std::vector<std::vector<float>> results;
    // The two rounds differ in nothing but the bias offset; results[0] is the layer without one.
    for (bool explicitZeros : {false, true}) {
        ModelBuilder b;
        b.tensor(5, 5, 3);
        b.tensor(5, 5, 4);
        fx::LayerDesc d = layerDesc(LayerKind::Conv, 0, -1, 1);
        d.kernelH = 3;
        d.kernelW = 3;
        std::vector<float> w;
        for (int i = 0; i < 4 * 9 * 3; ++i) w.push_back(float(i % 5) - 2.0f);
        d.weightOffset = b.addWeights(w);
        if (explicitZeros) d.biasOffset = b.addWeights({0, 0, 0, 0});
        b.layers.push_back(d);
        results.push_back(nntest::runModel(b.model(0, 1), {{0, input}}, 1));
    }
    EXPECT_EQ(results[0], results[1]);
}

// Codes outside 1..16 do nothing: the output keeps whatever it holds.
TEST(NetRun, UnknownKindsLeaveTheirOutput) {
    // 0 and 17 lie just outside the two ends of the valid range; the others are far off.
    for (int code : {0, -3, 17, 1000}) {
        ModelBuilder b;
        b.tensor(2, 2, 1);
        b.tensor(2, 2, 1);
        fx::LayerDesc d = layerDesc(LayerKind::Relu, 0, -1, 1);
        d.kind = code;
        b.layers.push_back(d);
        fx::Net net;
        net.load(b.model(0, 1));
        // With 5 as input, a layer that ran as a Relu would leave 5 in the output instead of the
        // zeros from load().
        net.buffers[0].assign(4, 5.0f);
        net.run();
        EXPECT_EQ(net.buffers[1], fx::FloatBuffer(4, 0.0f)) << "code " << code;
        // A run that cleared the output would pass the check above, so the second one starts from
        // 7. Four values are the buffer's own size, 2 x 2 x 1.
        net.buffers[1].assign(4, 7.0f);
        net.run();
        EXPECT_EQ(net.buffers[1], fx::FloatBuffer(4, 7.0f)) << "code " << code;
    }
}

// Buffers stay where they are between runs, so callers may keep pointers.
TEST(NetRun, BuffersKeepTheirAddresses) {
    ModelBuilder b;
    b.tensor(4, 4, 8);
    b.tensor(4, 4, 8);
    b.layers.push_back(layerDesc(LayerKind::Relu6, 0, -1, 1));
    fx::Net net;
    net.load(b.model(0, 1));
    // The pointers are taken after load(), which makes the buffers; the promise is for runs, not
    // for another load.
    const float* in = net.buffers[0].data();
    const float* out = net.buffers[1].data();
    for (int i = 0; i < 3; ++i) net.run();
    EXPECT_EQ(net.buffers[0].data(), in);
    EXPECT_EQ(net.buffers[1].data(), out);
}

// Buffers and weights start on a cache line, so that the kernels' whole
// vectors at multiples of 16 channels never straddle two lines.
TEST(NetLoad, BuffersAndWeightsStartOnACacheLine) {
    ModelBuilder b;
    b.tensor(4, 4, 3);
    b.tensor(4, 4, 16);
    b.tensor(4, 4, 16);
    fx::LayerDesc conv = layerDesc(LayerKind::Conv, 0, -1, 1);
    conv.weightOffset = b.addWeights(std::vector<float>(3 * 16, 0.5f));
    conv.biasOffset = b.addWeights(std::vector<float>(16, 0.25f));
    b.layers.push_back(conv);
    b.layers.push_back(layerDesc(LayerKind::Relu, 1, -1, 2));
    fx::Net net;
    net.load(b.model(0, 2));
    // 64 bytes are 16 floats, hence the 16 channels. The input tensor has 3 channels, so the start
    // of a buffer must be aligned whatever its size.
    const auto lineStart = [](const float* p) { return reinterpret_cast<uintptr_t>(p) % 64 == 0; };
    for (const auto& buffer : net.buffers) EXPECT_TRUE(lineStart(buffer.data()));
    EXPECT_TRUE(lineStart(net.layers[0].weights.data()));
    EXPECT_TRUE(lineStart(net.layers[0].bias.data()));
}

// The first model is larger in every way: four tensors of 1024 values, three layers and two
// outputs. Anything that survives the second load would therefore show in a count, a size or an
// index.
TEST(NetLoad, SecondModelReplacesTheFirst) {
    ModelBuilder first;
    for (int i = 0; i < 4; ++i) first.tensor(8, 8, 16);
    fx::LayerDesc conv = layerDesc(LayerKind::Conv, 0, -1, 1);
    conv.weightOffset = first.addWeights(std::vector<float>(256, 0.5f));
    first.layers.push_back(conv);
    first.layers.push_back(layerDesc(LayerKind::Relu, 1, -1, 2));
    first.layers.push_back(layerDesc(LayerKind::Relu, 2, -1, 3));

    ModelBuilder second;
    second.tensor(2, 2, 3);
    second.tensor(1, 1, 3);
    second.layers.push_back(layerDesc(LayerKind::GlobalAvgPool, 0, -1, 1));

    fx::Net net;
    net.load(first.model(0, 3, 2));
    // Nonzero values everywhere, so that the zeros checked after the second load cannot be left
    // from the first.
    for (auto& buffer : net.buffers) buffer.assign(buffer.size(), 9.0f);
    net.load(second.model(0, 1));

    ASSERT_EQ(net.tensors.size(), 2u);
    EXPECT_EQ(net.tensors[0].c, 3);
    ASSERT_EQ(net.buffers.size(), 2u);
    EXPECT_EQ(net.buffers[0], fx::FloatBuffer(12, 0.0f));
    EXPECT_EQ(net.buffers[1], fx::FloatBuffer(3, 0.0f));
    // Exactly 2 x 2 x 3 values: the storage for the first model's 1024 floats is given up, not
    // reused at a smaller size.
    EXPECT_EQ(net.buffers[0].capacity(), 12u);
    ASSERT_EQ(net.layers.size(), 1u);
    EXPECT_EQ(net.layers[0].kind, LayerKind::GlobalAvgPool);
    EXPECT_EQ(net.outputIndex, 1);
    EXPECT_EQ(net.secondOutputIndex, 1);

    // Channels alternate within the buffer. Channel 0 holds 1, 4, 7 and 10 with mean 5.5, and the
    // other two lie one and two higher. A right result also shows that the run follows the new
    // model's layers.
    net.buffers[0] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    net.run();
    EXPECT_EQ(net.buffers[1], (fx::FloatBuffer{5.5f, 6.5f, 7.5f}));
}

}  // namespace
