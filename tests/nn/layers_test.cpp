// Every layer kind against hand-computed results, on every kernel path the
// CPU has. Values are chosen so that the expected results are exact.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fx/nn/kernels/kernels.h"
#include "fx/nn/net.h"
#include "model_builder.h"

namespace {

using fx::LayerKind;
using nntest::bitsOf;
using nntest::layerDesc;
using nntest::ModelBuilder;
using nntest::runModel;

class Layers : public ::testing::TestWithParam<fx::Isa> {
  protected:
    void SetUp() override {
        scope_ = std::make_unique<nntest::IsaScope>(GetParam());
        if (!scope_->supported()) GTEST_SKIP() << "this CPU has no " << fx::isaName(GetParam()) << " path";
    }
    std::unique_ptr<nntest::IsaScope> scope_;
};

INSTANTIATE_TEST_SUITE_P(Paths, Layers, ::testing::ValuesIn(nntest::allIsas()),
                         [](const auto& info) { return nntest::isaTestName(info.param); });

// Integer-valued picture, so that every sum below is exact in any order.
float pixel(int y, int x, int c) { return float((y * 7 + x * 3 + c * 5) % 11) - 4.0f; }

struct PaddingCase {
    int kernel;
    int stride;
    int padding;  // field 6
    int inSize;
    int outSize;
    int padBefore;  // expected rows above (and columns to the left)
};

// A Conv with one input channel, weights 1..k*k and bias 0.5 reads exactly the
// taps the padding offsets select, and nothing else: the input row and
// column just past the last tap of a Valid layer hold NaN.
TEST_P(Layers, ConvPaddingOffsets) {
    const PaddingCase cases[] = {
        {3, 2, 0, 256, 128, 0},                          // total padding 1: nothing above, the last window hangs over
        {5, 2, 0, 128, 64, 1},  {3, 2, 1, 226, 112, 0},  // Valid: rows 0..224, row 225 never read
        {3, 1, 0, 9, 9, 1},     {5, 1, 0, 9, 9, 2},
        {2, 2, 0, 8, 4, 0},     {2, 1, 0, 6, 6, 0},  // total 1, rounded down to 0 above
        {3, 2, 0, 7, 4, 1},     {1, 2, 1, 9, 5, 0},
    };
    for (const PaddingCase& pc : cases) {
        const int k = pc.kernel, s = pc.stride, n = pc.inSize, m = pc.outSize;
        ModelBuilder b;
        b.tensor(n, n, 1);
        b.tensor(m, m, 2);
        fx::LayerDesc d = layerDesc(LayerKind::Conv, 0, -1, 1);
        d.kernelH = d.kernelW = k;
        d.strideX = d.strideY = s;
        d.padding = pc.padding;
        std::vector<float> w;
        for (int co = 0; co < 2; ++co) {
            for (int i = 0; i < k * k; ++i) w.push_back(float(i + 1) * (co == 0 ? 1.0f : -1.0f));
        }
        d.weightOffset = b.addWeights(w);
        d.biasOffset = b.addWeights({0.5f, 0.5f});
        b.layers.push_back(d);

        std::vector<float> input(size_t(n) * n);
        for (int y = 0; y < n; ++y) {
            for (int x = 0; x < n; ++x) input[size_t(y) * n + x] = pixel(y, x, 0);
        }
        const int lastRead = (m - 1) * s - pc.padBefore + k - 1;
        if (pc.padding != 0 && lastRead + 1 < n) {
            for (int i = 0; i < n; ++i) {
                input[size_t(lastRead + 1) * n + i] = NAN;
                input[size_t(i) * n + lastRead + 1] = NAN;
            }
        }
        const std::vector<float> out = runModel(b.model(0, 1), {{0, input}}, 1);
        int mismatches = 0;
        for (int oy = 0; oy < m; ++oy) {
            for (int ox = 0; ox < m; ++ox) {
                float expected = 0.5f;
                for (int ky = 0; ky < k; ++ky) {
                    for (int kx = 0; kx < k; ++kx) {
                        const int iy = oy * s - pc.padBefore + ky, ix = ox * s - pc.padBefore + kx;
                        if (iy >= 0 && iy < n && ix >= 0 && ix < n)
                            expected += pixel(iy, ix, 0) * float(ky * k + kx + 1);
                    }
                }
                const float got = out[(size_t(oy) * m + ox) * 2];
                const float negated = out[(size_t(oy) * m + ox) * 2 + 1];
                if (got != expected || negated != 1.0f - expected) ++mismatches;
            }
        }
        EXPECT_EQ(mismatches, 0) << "kernel " << k << " stride " << s << " padding " << pc.padding << " " << n << "->"
                                 << m;
    }
}

// Conv with several channels: bias, [co][ky][kx][ci] weights and the fused
// activation, at one position computed by hand.
TEST_P(Layers, ConvChannelsAndActivation) {
    ModelBuilder b;
    b.tensor(1, 1, 2);
    b.tensor(1, 1, 3);
    fx::LayerDesc d = layerDesc(LayerKind::Conv, 0, -1, 1);
    // out[co] = bias[co] + 3 * w[co][0] + 5 * w[co][1]
    d.weightOffset = b.addWeights({1, 2, -1, -1, 0.5f, 0.25f});
    d.biasOffset = b.addWeights({0.5f, 1, -2});
    b.layers.push_back(d);
    for (int activation : {0, 1, 2}) {
        b.layers[0].activation = activation;
        const std::vector<float> out = runModel(b.model(0, 1), {{0, {3, 5}}}, 1);
        const float raw[3] = {13.5f, -7.0f, 0.75f};
        for (int co = 0; co < 3; ++co) {
            const float expected = activation == 1   ? std::max(raw[co], 0.0f)
                                   : activation == 2 ? std::min(std::max(raw[co], 0.0f), 6.0f)
                                                     : raw[co];
            EXPECT_EQ(out[co], expected) << "activation " << activation << " channel " << co;
        }
    }
}

TEST_P(Layers, DepthwiseConvByHand) {
    // 3x3 input, 2 channels; 3x3 Same stride 1 with channel 0 weights all 1,
    // channel 1 weights 1..9; bias 10 and 20.
    ModelBuilder b;
    b.tensor(3, 3, 2);
    b.tensor(3, 3, 2);
    fx::LayerDesc d = layerDesc(LayerKind::DepthwiseConv, 0, -1, 1);
    d.kernelH = d.kernelW = 3;
    std::vector<float> w;
    for (int i = 0; i < 9; ++i) {
        w.push_back(1.0f);
        w.push_back(float(i + 1));
    }
    d.weightOffset = b.addWeights(w);
    d.biasOffset = b.addWeights({10, 20});
    b.layers.push_back(d);
    std::vector<float> input;
    for (int i = 1; i <= 9; ++i) {
        input.push_back(float(i));
        input.push_back(float(i) * 2.0f);
    }
    const std::vector<float> out = runModel(b.model(0, 1), {{0, input}}, 1);
    // Channel 0, corner (0, 0): 1 + 2 + 4 + 5 of the input, plus 10.
    EXPECT_EQ(out[0], 22.0f);
    // Channel 0, centre: all nine, plus 10.
    EXPECT_EQ(out[4 * 2], 55.0f);
    // Channel 1, corner (0, 0): taps (1,1),(1,2),(2,1),(2,2) of the filter
    // (weights 5, 6, 8, 9) on inputs 2, 4, 8, 10; plus 20.
    EXPECT_EQ(out[1], 20.0f + 5 * 2 + 6 * 4 + 8 * 8 + 9 * 10);
    // Channel 1, bottom-right corner: filter taps 1, 2, 4, 5 on inputs 10, 12, 16, 18.
    EXPECT_EQ(out[8 * 2 + 1], 20.0f + 1 * 10 + 2 * 12 + 4 * 16 + 5 * 18);
}

// TransposeConv 2x2 stride 2 from 128x128 to 256x256: no padding, every
// output gets its bias plus exactly one dot product; field 6 changes nothing.
TEST_P(Layers, TransposeConvTwoByTwo) {
    const int n = 128, cin = 16;
    std::vector<float> w;
    for (int ky = 0; ky < 2; ++ky) {
        for (int kx = 0; kx < 2; ++kx) {
            for (int ci = 0; ci < cin; ++ci) w.push_back(float((ky * 2 + kx + ci) % 5) - 2.0f);
        }
    }
    std::vector<float> input(size_t(n) * n * cin);
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            for (int c = 0; c < cin; ++c) input[(size_t(y) * n + x) * cin + c] = pixel(y, x, c);
        }
    }
    for (int padding : {0, 1}) {
        ModelBuilder b;
        b.tensor(n, n, cin);
        b.tensor(2 * n, 2 * n, 1);
        fx::LayerDesc d = layerDesc(LayerKind::TransposeConv, 0, -1, 1);
        d.kernelH = d.kernelW = 2;
        d.strideX = d.strideY = 2;
        d.padding = padding;
        d.activation = 1;  // not read by this kind
        d.weightOffset = b.addWeights(w);
        d.biasOffset = b.addWeights({-100.0f});
        b.layers.push_back(d);
        const std::vector<float> out = runModel(b.model(0, 1), {{0, input}}, 1);
        int mismatches = 0;
        for (int oy = 0; oy < 2 * n; ++oy) {
            for (int ox = 0; ox < 2 * n; ++ox) {
                float expected = -100.0f;
                for (int ci = 0; ci < cin; ++ci) {
                    expected += pixel(oy / 2, ox / 2, ci) * w[size_t((oy % 2) * 2 + ox % 2) * cin + ci];
                }
                if (out[size_t(oy) * 2 * n + ox] != expected) ++mismatches;
            }
        }
        EXPECT_EQ(mismatches, 0) << "field 6 = " << padding;
    }
}

// TransposeConv 3x3 stride 2 from 2x2 to 4x4: padTop = (3 + 2 - 4) / 2 = 0,
// and overlapping windows add up.
TEST_P(Layers, TransposeConvOverlap) {
    ModelBuilder b;
    b.tensor(2, 2, 1);
    b.tensor(4, 4, 1);
    fx::LayerDesc d = layerDesc(LayerKind::TransposeConv, 0, -1, 1);
    d.kernelH = d.kernelW = 3;
    d.strideX = d.strideY = 2;
    d.weightOffset = b.addWeights(std::vector<float>(9, 1.0f));
    b.layers.push_back(d);
    const std::vector<float> out = runModel(b.model(0, 1), {{0, {1, 10, 100, 1000}}}, 1);
    // Input (iy, ix) covers output rows 2iy..2iy+2 and columns 2ix..2ix+2.
    const std::vector<float> expected = {1, 1, 11, 10, 1, 1, 11, 10, 101, 101, 1111, 1010, 100, 100, 1100, 1000};
    EXPECT_EQ(out, expected);
}

TEST_P(Layers, UnaryKinds) {
    struct UnaryCase {
        LayerKind kind;
        float in;
        float out;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const UnaryCase cases[] = {
        {LayerKind::Sigmoid, 0.0f, 0.5f},
        {LayerKind::Sigmoid, 200.0f, 1.0f},
        {LayerKind::Sigmoid, -200.0f, 0.0f},  // exp overflows to infinity in float
        {LayerKind::Sigmoid, -0.0f, 0.5f},
        {LayerKind::HardSwish, 3.0f, 3.0f},
        {LayerKind::HardSwish, -3.0f, 0.0f},
        {LayerKind::HardSwish, -7.5f, 0.0f},
        {LayerKind::HardSwish, 1.0f, 2.0f / 3.0f},
        {LayerKind::HardSwish, 10.0f, 10.0f},
        {LayerKind::HardSwish, -1.5f, -0.375f},
        {LayerKind::Relu, -2.0f, 0.0f},
        {LayerKind::Relu, 2.5f, 2.5f},
        {LayerKind::Relu, NAN, 0.0f},
        {LayerKind::Relu, -inf, 0.0f},
        {LayerKind::Relu6, -2.0f, 0.0f},
        {LayerKind::Relu6, 2.5f, 2.5f},
        {LayerKind::Relu6, 6.5f, 6.0f},
        {LayerKind::Relu6, inf, 6.0f},
    };
    // One value per case, repeated over 21 elements to cover vector tails.
    for (const UnaryCase& uc : cases) {
        ModelBuilder b;
        b.tensor(3, 7, 1);
        b.tensor(3, 7, 1);
        b.layers.push_back(layerDesc(uc.kind, 0, -1, 1));
        const std::vector<float> out = runModel(b.model(0, 1), {{0, std::vector<float>(21, uc.in)}}, 1);
        for (float v : out) {
            ASSERT_EQ(v, uc.out) << "kind " << int(uc.kind) << " of " << uc.in;
        }
    }
}

TEST(LayerConstants, HaveTheirBits) {
    EXPECT_EQ(bitsOf(fx::kernels::kOneSixth), 0x3E2AAAABu);
    EXPECT_EQ(bitsOf(fx::kernels::kMaxPoolStart), 0xF149F2CAu);
}

// A 16x16x32 map and a 1x1x32 operand, on either side: the 32 values apply
// at every position.
TEST_P(Layers, AddAndMulBroadcastPerChannel) {
    const int h = 16, w = 16, c = 32;
    std::vector<float> map(size_t(h) * w * c), row(c);
    for (size_t i = 0; i < map.size(); ++i) map[i] = float(i % 97);
    for (int i = 0; i < c; ++i) row[i] = 0.5f * float(i) - 3.0f;
    for (LayerKind kind : {LayerKind::Add, LayerKind::Mul}) {
        for (bool rowFirst : {false, true}) {
            ModelBuilder b;
            const int mapIndex = b.tensor(h, w, c);
            const int rowIndex = b.tensor(1, 1, c);
            const int out = b.tensor(h, w, c);
            b.layers.push_back(layerDesc(kind, rowFirst ? rowIndex : mapIndex, rowFirst ? mapIndex : rowIndex, out));
            const std::vector<float> got = runModel(b.model(0, out), {{mapIndex, map}, {rowIndex, row}}, out);
            for (size_t i = 0; i < map.size(); ++i) {
                const float expected = kind == LayerKind::Add ? map[i] + row[i % c] : map[i] * row[i % c];
                ASSERT_EQ(got[i], expected) << "kind " << int(kind) << " element " << i;
            }
        }
    }
}

TEST_P(Layers, AddAndMulElementwiseWithActivation) {
    const std::vector<float> a = {-4, -1, 0.5f, 2, 5, 7, -0.25f};
    const std::vector<float> y = {1, 3, 1, 3, 2, 1, 0.5f};
    struct Case {
        LayerKind kind;
        int activation;
        std::vector<float> expected;
    };
    const Case cases[] = {
        {LayerKind::Add, 0, {-3, 2, 1.5f, 5, 7, 8, 0.25f}}, {LayerKind::Add, 1, {0, 2, 1.5f, 5, 7, 8, 0.25f}},
        {LayerKind::Add, 2, {0, 2, 1.5f, 5, 6, 6, 0.25f}},  {LayerKind::Mul, 0, {-4, -3, 0.5f, 6, 10, 7, -0.125f}},
        {LayerKind::Mul, 2, {0, 0, 0.5f, 6, 6, 6, 0}},
    };
    for (const Case& tc : cases) {
        ModelBuilder b;
        b.tensor(1, 7, 1);
        b.tensor(1, 7, 1);
        b.tensor(1, 7, 1);
        fx::LayerDesc d = layerDesc(tc.kind, 0, 1, 2);
        d.activation = tc.activation;
        b.layers.push_back(d);
        EXPECT_EQ(runModel(b.model(0, 2), {{0, a}, {1, y}}, 2), tc.expected)
            << "kind " << int(tc.kind) << " activation " << tc.activation;
    }
}

// The window, stride and padding fields do not matter to GlobalAvgPool.
TEST_P(Layers, GlobalAvgPoolIgnoresWindowFields) {
    for (int variant = 0; variant < 3; ++variant) {
        ModelBuilder b;
        b.tensor(2, 2, 1);
        b.tensor(1, 1, 1);
        fx::LayerDesc d = layerDesc(LayerKind::GlobalAvgPool, 0, -1, 1);
        if (variant == 1) {
            d.kernelH = d.kernelW = 2;
            d.strideX = d.strideY = 2;
            d.padding = 1;
        } else if (variant == 2) {
            d.kernelH = d.kernelW = 0;
            d.strideX = d.strideY = 0;
            d.activation = 0;
            d.padding = 7;
        }
        b.layers.push_back(d);
        EXPECT_EQ(runModel(b.model(0, 1), {{0, {1, 2, 3, 4}}}, 1), std::vector<float>{2.5f}) << "variant " << variant;
    }
    // Many channels (beyond one register block) and a tail.
    ModelBuilder b;
    b.tensor(3, 5, 403);
    b.tensor(1, 1, 403);
    b.layers.push_back(layerDesc(LayerKind::GlobalAvgPool, 0, -1, 1));
    std::vector<float> input(15 * 403);
    for (int p = 0; p < 15; ++p) {
        for (int c = 0; c < 403; ++c) input[size_t(p) * 403 + c] = float(p + c);
    }
    const std::vector<float> out = runModel(b.model(0, 1), {{0, input}}, 1);
    for (int c = 0; c < 403; ++c) ASSERT_EQ(out[c], float(7 + c)) << c;
}

TEST_P(Layers, MaxPoolTwoByTwoStrideTwo) {
    const int n = 64, c = 3;
    ModelBuilder b;
    b.tensor(n, n, c);
    b.tensor(n / 2, n / 2, c);
    fx::LayerDesc d = layerDesc(LayerKind::MaxPool, 0, -1, 1);
    d.kernelH = d.kernelW = 2;
    d.strideX = d.strideY = 2;
    b.layers.push_back(d);
    std::vector<float> input(size_t(n) * n * c);
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            for (int ch = 0; ch < c; ++ch) input[(size_t(y) * n + x) * c + ch] = pixel(y, x, ch);
        }
    }
    const std::vector<float> out = runModel(b.model(0, 1), {{0, input}}, 1);
    int mismatches = 0;
    for (int y = 0; y < n / 2; ++y) {
        for (int x = 0; x < n / 2; ++x) {
            for (int ch = 0; ch < c; ++ch) {
                const float expected = std::max(std::max(pixel(2 * y, 2 * x, ch), pixel(2 * y, 2 * x + 1, ch)),
                                                std::max(pixel(2 * y + 1, 2 * x, ch), pixel(2 * y + 1, 2 * x + 1, ch)));
                if (out[(size_t(y) * (n / 2) + x) * c + ch] != expected) ++mismatches;
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// A window with no tap inside the input: -1e30 for MaxPool (0 after Relu),
// 0 for AvgPool. A Valid 1x1 window over a 1x1 input into 2x2 misses at
// every position but (0, 0).
TEST_P(Layers, PoolingWindowsWithoutTaps) {
    for (int activation : {0, 1}) {
        for (LayerKind kind : {LayerKind::MaxPool, LayerKind::AvgPool}) {
            ModelBuilder b;
            b.tensor(1, 1, 1);
            b.tensor(2, 2, 1);
            fx::LayerDesc d = layerDesc(kind, 0, -1, 1);
            d.padding = 1;
            d.activation = activation;
            b.layers.push_back(d);
            const std::vector<float> out = runModel(b.model(0, 1), {{0, {-3.0f}}}, 1);
            const float empty = kind == LayerKind::AvgPool || activation == 1 ? 0.0f : -1e30f;
            const float first = activation == 1 ? 0.0f : -3.0f;
            EXPECT_EQ(out, (std::vector<float>{first, empty, empty, empty})) << int(kind) << " act " << activation;
        }
    }
}

// AvgPool 3x3 stride 1 Same: border windows divide by their in-range taps.
TEST_P(Layers, AvgPoolCountsInRangeTaps) {
    ModelBuilder b;
    b.tensor(3, 3, 1);
    b.tensor(3, 3, 1);
    fx::LayerDesc d = layerDesc(LayerKind::AvgPool, 0, -1, 1);
    d.kernelH = d.kernelW = 3;
    b.layers.push_back(d);
    const std::vector<float> out = runModel(b.model(0, 1), {{0, {1, 2, 3, 4, 5, 6, 7, 8, 9}}}, 1);
    EXPECT_EQ(out, (std::vector<float>{3, 3.5f, 4, 4.5f, 5, 5.5f, 6, 6.5f, 7}));
}

struct ResizeCase {
    const char* name;
    int alignCorners;
    int halfPixel;
    std::vector<float> source;    // values along one axis
    std::vector<float> expected;  // resized along that axis
};

// Bilinear with the value varying along one axis only, in rows and then in
// columns. Half-pixel x2: output 0 maps to -0.25 (weights 1.25 and -0.25 on
// row 0), the last output to size - 0.75 (both taps on the last row).
TEST_P(Layers, BilinearResizeEdges) {
    const ResizeCase cases[] = {
        {"half-pixel x2", 0, 1, {4, 8, 12, 20}, {4, 5, 7, 9, 11, 14, 18, 20}},
        {"align-corners 3 to 5", 1, 0, {2, 6, 10}, {2, 4, 6, 8, 10}},
        {"plain x2", 0, 0, {4, 8, 12, 20}, {4, 6, 8, 10, 12, 16, 20, 20}},
        {"plain 4 to 2", 0, 0, {4, 8, 12, 20}, {4, 12}},
        {"half-pixel 4 to 2", 0, 1, {4, 8, 12, 20}, {6, 16}},
    };
    const int c = 5;  // a vector tail on every path
    for (const ResizeCase& rc : cases) {
        const int n = int(rc.source.size()), m = int(rc.expected.size());
        for (bool alongRows : {true, false}) {
            ModelBuilder b;
            b.tensor(alongRows ? n : 3, alongRows ? 3 : n, c);
            b.tensor(alongRows ? m : 3, alongRows ? 3 : m, c);
            fx::LayerDesc d = layerDesc(LayerKind::Resize, 0, -1, 1);
            d.strideX = rc.alignCorners;
            d.strideY = rc.halfPixel;
            d.padding = 0;
            b.layers.push_back(d);
            std::vector<float> input;
            for (int i = 0; i < n * 3; ++i) {
                const int along = alongRows ? i / 3 : i % n;
                for (int ch = 0; ch < c; ++ch) input.push_back(rc.source[along] * float(ch + 1));
            }
            const std::vector<float> out = runModel(b.model(0, 1), {{0, input}}, 1);
            for (int i = 0; i < m * 3; ++i) {
                const int along = alongRows ? i / 3 : i % m;
                for (int ch = 0; ch < c; ++ch) {
                    ASSERT_EQ(out[size_t(i) * c + ch], rc.expected[along] * float(ch + 1))
                        << rc.name << (alongRows ? " rows" : " columns") << " at " << i;
                }
            }
        }
    }
}

// Nearest, with the source rows and columns TFLite's RESIZE_NEAREST_NEIGHBOR
// reads: scale and coordinate in single precision and floored (14 to 46 reads
// row 6 for output 23, where 23 x 14 / 46 is exactly 7), rounded half away from
// zero with aligned corners, half-pixel centres adding 0.5 first (TensorFlow
// refuses the two together, so no model has both). Each case
// runs along rows and along columns, and in three forms: the Resize alone,
// before an Add and before a 1x1 Conv (on the vector paths the fused
// ResizedAdd, and ResizedPointwise where the factors are whole).
TEST_P(Layers, NearestResizeReadsTfLitesSources) {
    struct Case {
        const char* name;
        int alignCorners;
        int halfPixel;
        int inSize;
        std::vector<int> sources;  // per output position
    };
    const Case cases[] = {
        {"plain 3 to 6", 0, 0, 3, {0, 0, 1, 1, 2, 2}},
        {"plain 3 to 7", 0, 0, 3, {0, 0, 0, 1, 1, 2, 2}},
        {"plain 14 to 46", 0, 0, 14, {0, 0,  0,  0,  1,  1,  1,  2,  2,  2,  3,  3,  3,  3, 4, 4,
                                      4, 5,  5,  5,  6,  6,  6,  6,  7,  7,  7,  8,  8,  8, 9, 9,
                                      9, 10, 10, 10, 10, 11, 11, 11, 12, 12, 12, 13, 13, 13}},
        {"align-corners 3 to 9", 1, 0, 3, {0, 0, 1, 1, 1, 1, 2, 2, 2}},
        {"align-corners 4 to 7", 1, 0, 4, {0, 1, 1, 2, 2, 3, 3}},
        {"align-corners 4 to 2", 1, 0, 4, {0, 3}},
        {"half-pixel 2 to 5", 0, 1, 2, {0, 0, 1, 1, 1}},
        {"half-pixel 5 to 3", 0, 1, 5, {0, 2, 4}},
    };
    enum class Form { Alone, BeforeAdd, BeforePointwiseConv };
    const int c = 17;  // vectors and a tail on every path
    constexpr int kAcross = 3;
    const auto value = [](int along, int across, int ch) { return float(along * 1000 + across * 10 + ch); };
    for (const Case& rc : cases) {
        const int n = rc.inSize, m = int(rc.sources.size());
        for (bool alongRows : {true, false}) {
            for (Form form : {Form::Alone, Form::BeforeAdd, Form::BeforePointwiseConv}) {
                ModelBuilder b;
                b.tensor(alongRows ? n : kAcross, alongRows ? kAcross : n, c);
                b.tensor(alongRows ? m : kAcross, alongRows ? kAcross : m, c);
                fx::LayerDesc d = layerDesc(LayerKind::Resize, 0, -1, 1);
                d.strideX = rc.alignCorners;
                d.strideY = rc.halfPixel;
                d.padding = 1;  // nearest
                b.layers.push_back(d);
                // The Add adds 0.5 everywhere; the Conv keeps each channel (identity weights).
                float added = 0.0f;
                std::vector<std::pair<int, std::vector<float>>> inputs;
                if (form == Form::BeforeAdd) {
                    b.tensor(alongRows ? m : kAcross, alongRows ? kAcross : m, c);
                    b.tensor(alongRows ? m : kAcross, alongRows ? kAcross : m, c);
                    b.layers.push_back(layerDesc(LayerKind::Add, 1, 2, 3));
                    added = 0.5f;
                    inputs.push_back({2, std::vector<float>(size_t(m) * kAcross * c, added)});
                } else if (form == Form::BeforePointwiseConv) {
                    b.tensor(alongRows ? m : kAcross, alongRows ? kAcross : m, c);
                    fx::LayerDesc conv = layerDesc(LayerKind::Conv, 1, -1, 2);
                    std::vector<float> identity(size_t(c) * c, 0.0f);
                    for (int ch = 0; ch < c; ++ch) identity[size_t(ch) * c + ch] = 1.0f;
                    conv.weightOffset = b.addWeights(identity);
                    b.layers.push_back(conv);
                }
                std::vector<float> input;
                for (int i = 0; i < n * kAcross; ++i) {
                    const int along = alongRows ? i / kAcross : i % n;
                    const int across = alongRows ? i % kAcross : i / n;
                    for (int ch = 0; ch < c; ++ch) input.push_back(value(along, across, ch));
                }
                inputs.push_back({0, input});
                const int result = int(b.tensors.size()) - 1;
                const std::vector<float> out = runModel(b.model(0, result), inputs, result);
                for (int i = 0; i < m * kAcross; ++i) {
                    const int along = alongRows ? i / kAcross : i % m;
                    const int across = alongRows ? i % kAcross : i / m;
                    for (int ch = 0; ch < c; ++ch) {
                        ASSERT_EQ(out[size_t(i) * c + ch], value(rc.sources[size_t(along)], across, ch) + added)
                            << rc.name << (alongRows ? " rows" : " columns") << ", form " << int(form) << ", output "
                            << along;
                    }
                }
            }
        }
    }
}

TEST_P(Layers, PadChannelsBehind) {
    // 64x64x24 into 64x64x28, fields 4-9 = 0, 0, 0, 0, 0, 4.
    ModelBuilder b;
    b.tensor(64, 64, 24);
    b.tensor(64, 64, 28);
    fx::LayerDesc d = layerDesc(LayerKind::Pad, 0, -1, 1);
    d.strideX = d.strideY = d.padding = d.activation = d.weightOffset = 0;
    d.biasOffset = 4;
    b.layers.push_back(d);
    std::vector<float> input(64 * 64 * 24);
    for (size_t i = 0; i < input.size(); ++i) input[i] = float(i % 24 + 1);
    fx::Net net;
    net.load(b.model(0, 1));
    net.buffers[0].assign(input.begin(), input.end());
    net.buffers[1].assign(net.buffers[1].size(), 9.0f);  // every element is rewritten
    net.run();
    for (int p = 0; p < 64 * 64; ++p) {
        for (int ch = 0; ch < 28; ++ch) {
            ASSERT_EQ(net.buffers[1][size_t(p) * 28 + ch], ch < 24 ? float(ch + 1) : 0.0f);
        }
    }
}

TEST_P(Layers, PadRowsColumnsAndChannelsInFront) {
    // 2x2x1 into 4x5x2: one row above, two columns left, one channel in
    // front; the bottom, right and behind amounts follow from the shape.
    ModelBuilder b;
    b.tensor(2, 2, 1);
    b.tensor(4, 5, 2);
    fx::LayerDesc d = layerDesc(LayerKind::Pad, 0, -1, 1);
    d.strideX = 1;       // top
    d.strideY = 99;      // bottom: not read
    d.padding = 2;       // left
    d.activation = 99;   // right: not read
    d.weightOffset = 1;  // front
    d.biasOffset = 99;   // behind: not read
    b.layers.push_back(d);
    const std::vector<float> out = runModel(b.model(0, 1), {{0, {1, 2, 3, 4}}}, 1);
    std::vector<float> expected(4 * 5 * 2, 0.0f);
    expected[(1 * 5 + 2) * 2 + 1] = 1;
    expected[(1 * 5 + 3) * 2 + 1] = 2;
    expected[(2 * 5 + 2) * 2 + 1] = 3;
    expected[(2 * 5 + 3) * 2 + 1] = 4;
    EXPECT_EQ(out, expected);
}

// Copy moves the smaller of the two sizes; a larger output keeps its tail.
TEST_P(Layers, CopyReshapes) {
    for (int outSize : {6, 4, 8}) {
        ModelBuilder b;
        b.tensor(2, 3, 1);
        b.tensor(1, outSize, 1);
        b.layers.push_back(layerDesc(LayerKind::Copy, 0, -1, 1));
        fx::Net net;
        net.load(b.model(0, 1));
        net.buffers[0] = {1, 2, 3, 4, 5, 6};
        net.buffers[1].assign(size_t(outSize), -1.0f);
        net.run();
        fx::FloatBuffer expected(size_t(outSize), -1.0f);
        for (int i = 0; i < std::min(outSize, 6); ++i) expected[size_t(i)] = float(i + 1);
        EXPECT_EQ(net.buffers[1], expected) << "output of " << outSize;
    }
}

TEST_P(Layers, ConcatAlongChannels) {
    ModelBuilder b;
    b.tensor(2, 2, 2);
    b.tensor(2, 2, 3);
    b.tensor(2, 2, 5);
    fx::LayerDesc d = layerDesc(LayerKind::Concat, 0, 1, 2);
    d.strideX = 3;
    b.layers.push_back(d);
    const std::vector<float> out = runModel(
        b.model(0, 2), {{0, {1, 2, 3, 4, 5, 6, 7, 8}}, {1, {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21}}}, 2);
    EXPECT_EQ(out, (std::vector<float>{1, 2, 10, 11, 12, 3, 4, 13, 14, 15, 5, 6, 16, 17, 18, 7, 8, 19, 20, 21}));
}

TEST_P(Layers, ConcatEndToEnd) {
    for (int axis : {0, 1, 2, -1}) {
        ModelBuilder b;
        b.tensor(1, 3, 1);
        b.tensor(1, 2, 1);
        b.tensor(1, 6, 1);
        fx::LayerDesc d = layerDesc(LayerKind::Concat, 0, 1, 2);
        d.strideX = axis;
        b.layers.push_back(d);
        fx::Net net;
        net.load(b.model(0, 2));
        net.buffers[0] = {1, 2, 3};
        net.buffers[1] = {4, 5};
        net.buffers[2].assign(6, -1.0f);
        net.run();
        EXPECT_EQ(net.buffers[2], (fx::FloatBuffer{1, 2, 3, 4, 5, -1})) << "axis " << axis;
    }
}

// Products are rounded before they are added: with x0 * w0 exactly
// -(1 + 2^-10 + 2^-14) and x1 * w1 = 1 + 2^-10 + 2^-14 + 2^-24 (which rounds
// to even, dropping 2^-24), the sum is 0. A fused multiply-add would give
// 2^-24.
TEST_P(Layers, ProductsAreRoundedBeforeAdding) {
    const float x0 = -(1.0f + 0x1p-10f + 0x1p-14f), x1 = 1.0f + 0x1p-14f;
    const float w0 = 1.0f, w1 = 1.0f + 0x1p-10f;
    ASSERT_EQ(nntest::floatToHalf(w1), 0x3C01);
    {
        ModelBuilder b;  // Conv 1x1, two input channels
        b.tensor(1, 1, 2);
        b.tensor(1, 1, 1);
        fx::LayerDesc d = layerDesc(LayerKind::Conv, 0, -1, 1);
        d.weightOffset = b.addWeights({w0, w1});
        b.layers.push_back(d);
        EXPECT_EQ(runModel(b.model(0, 1), {{0, {x0, x1}}}, 1), std::vector<float>{0.0f}) << "Conv";
    }
    {
        ModelBuilder b;  // DepthwiseConv 1x2 Valid, two taps
        b.tensor(1, 2, 1);
        b.tensor(1, 1, 1);
        fx::LayerDesc d = layerDesc(LayerKind::DepthwiseConv, 0, -1, 1);
        d.kernelW = 2;
        d.padding = 1;
        d.weightOffset = b.addWeights({w0, w1});
        b.layers.push_back(d);
        EXPECT_EQ(runModel(b.model(0, 1), {{0, {x0, x1}}}, 1), std::vector<float>{0.0f}) << "DepthwiseConv";
    }
    {
        ModelBuilder b;  // TransposeConv 1x1, two input channels
        b.tensor(1, 1, 2);
        b.tensor(1, 1, 1);
        fx::LayerDesc d = layerDesc(LayerKind::TransposeConv, 0, -1, 1);
        d.weightOffset = b.addWeights({w0, w1});
        b.layers.push_back(d);
        EXPECT_EQ(runModel(b.model(0, 1), {{0, {x0, x1}}}, 1), std::vector<float>{0.0f}) << "TransposeConv";
    }
}

}  // namespace
