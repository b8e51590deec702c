// The vectorised kernels against the reference kernels: random layers of
// every kind and shape class must give identical bits on every path the CPU
// has (NaN matching any NaN, since payloads are not defined). Also checks
// that no fused multiply-add made it into the engine's machine code.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>

#include "fx/nn/kernels/kernels.h"
#include "fx/nn/net.h"
#include "model_builder.h"

namespace {

using fx::LayerKind;
using nntest::bitsOf;
using nntest::layerDesc;
using nntest::ModelBuilder;

struct RandomLayer {
    std::string name;
    ModelBuilder builder;
    int output = 1;
    int inputs = 1;  // tensors 0 .. inputs - 1 are filled with random values
};

class Generator {
  public:
    explicit Generator(uint32_t seed) : rng_(seed) {}

    // Mostly ordinary values, with the ones the activations and pools treat
    // specially sprinkled in.
    float value() {
        std::uniform_real_distribution<float> uniform(-3.5f, 3.5f);
        if (std::uniform_int_distribution<int>(0, 99)(rng_) >= 4) return uniform(rng_);
        const float specials[] = {0.0f, -0.0f, NAN, INFINITY, -INFINITY, 1e30f, -1e30f, 1e-40f, 6.0f, -3.0f, 3.0f};
        return specials[std::uniform_int_distribution<size_t>(0, std::size(specials) - 1)(rng_)];
    }

    std::vector<float> values(size_t count) {
        std::vector<float> v(count);
        for (float& x : v) x = value();
        return v;
    }

    std::vector<float> weights(size_t count) {
        std::uniform_real_distribution<float> uniform(-1.5f, 1.5f);
        std::vector<float> v(count);
        for (float& x : v) {
            const int pick = std::uniform_int_distribution<int>(0, 49)(rng_);
            x = pick == 0 ? 0.0f : pick == 1 ? -0.0f : uniform(rng_);
        }
        return v;
    }

    int pick(std::initializer_list<int> choices) {
        return choices.begin()[std::uniform_int_distribution<size_t>(0, choices.size() - 1)(rng_)];
    }

  private:
    std::mt19937 rng_;
};

int windowOutput(int in, int kernel, int stride, int padding) {
    return padding == 0 ? (in + stride - 1) / stride : (in - kernel) / stride + 1;
}

void addWindowLayers(std::vector<RandomLayer>& cases, Generator& g) {
    const std::pair<int, int> sizes[] = {{9, 11}, {8, 8}, {13, 7}, {6, 5}};
    int variant = 0;
    for (LayerKind kind : {LayerKind::Conv, LayerKind::DepthwiseConv}) {
        for (int k : {1, 2, 3, 5}) {
            for (int s : {1, 2}) {
                for (int padding : {0, 1}) {
                    for (int repeat = 0; repeat < 3; ++repeat, ++variant) {
                        const auto [h, w] = sizes[variant % 4];
                        const int cin = kind == LayerKind::Conv ? g.pick({1, 3, 4, 5, 8, 16, 17, 33}) : 0;
                        const int cout = kind == LayerKind::Conv
                                             ? g.pick({1, 2, 3, 4, 5, 6, 8, 12, 16, 17, 24, 31, 32, 33, 48, 69})
                                             : g.pick({1, 3, 4, 7, 8, 16, 17, 24, 33, 72});
                        RandomLayer c;
                        c.builder.tensor(h, w, kind == LayerKind::Conv ? cin : cout);
                        c.builder.tensor(windowOutput(h, k, s, padding), windowOutput(w, k, s, padding), cout);
                        fx::LayerDesc d = layerDesc(kind, 0, -1, 1);
                        d.kernelH = d.kernelW = k;
                        d.strideX = d.strideY = s;
                        d.padding = padding;
                        d.activation = variant % 3;
                        const size_t count = size_t(k) * k * cout * (kind == LayerKind::Conv ? cin : 1);
                        d.weightOffset = c.builder.addWeights(g.weights(count));
                        if (variant % 5 != 0) d.biasOffset = c.builder.addWeights(g.weights(size_t(cout)));
                        c.builder.layers.push_back(d);
                        std::ostringstream name;
                        name << (kind == LayerKind::Conv ? "conv " : "depthwise ") << k << "x" << k << " s" << s
                             << (padding ? " valid " : " same ") << h << "x" << w << "x"
                             << (kind == LayerKind::Conv ? cin : cout) << "->" << cout << " act " << d.activation;
                        c.name = name.str();
                        cases.push_back(std::move(c));
                    }
                }
            }
        }
    }
    // Non-square kernels and strides, and pointwise layers large enough to
    // span several register tiles and column blocks.
    struct Shape {
        int h, w, cin, cout, kh, kw, sy, sx, padding;
    };
    const Shape extra[] = {
        {9, 10, 3, 16, 3, 1, 2, 1, 0},
        {7, 9, 5, 9, 1, 3, 1, 2, 1},
        {16, 16, 16, 16, 1, 1, 1, 1, 1},
        {7, 7, 300, 40, 1, 1, 1, 1, 0},
        {10, 10, 24, 72, 1, 1, 1, 1, 1},
        {4, 4, 96, 100, 1, 1, 1, 1, 0},
        {6, 5, 130, 7, 1, 1, 1, 1, 0},
        {33, 35, 3, 24, 5, 5, 2, 2, 0},
        {17, 17, 3, 16, 3, 3, 2, 2, 1},
        // Weights larger than the second-level cache: column blocks of their own size.
        {12, 16, 400, 360, 1, 1, 1, 1, 0},
        // Two output channels: positions across the lanes, the last vector of positions part full.
        {5, 7, 40, 2, 1, 1, 1, 1, 0},
        {3, 9, 20, 2, 1, 1, 1, 1, 0},
    };
    for (const Shape& e : extra) {
        RandomLayer c;
        c.builder.tensor(e.h, e.w, e.cin);
        c.builder.tensor(windowOutput(e.h, e.kh, e.sy, e.padding), windowOutput(e.w, e.kw, e.sx, e.padding), e.cout);
        fx::LayerDesc d = layerDesc(LayerKind::Conv, 0, -1, 1);
        d.kernelH = e.kh;
        d.kernelW = e.kw;
        d.strideY = e.sy;
        d.strideX = e.sx;
        d.padding = e.padding;
        d.activation = 2;
        d.weightOffset = c.builder.addWeights(g.weights(size_t(e.kh) * e.kw * e.cin * e.cout));
        d.biasOffset = c.builder.addWeights(g.weights(size_t(e.cout)));
        c.builder.layers.push_back(d);
        std::ostringstream name;
        name << "conv " << e.kh << "x" << e.kw << " s" << e.sy << "," << e.sx << " " << e.h << "x" << e.w << "x"
             << e.cin << "->" << e.cout;
        c.name = name.str();
        cases.push_back(std::move(c));
    }
}

// Depthwise rows wide enough for every tile width of every path (up to
// twelve positions of a row at once), whole and part vectors.
void addWideDepthwiseRows(std::vector<RandomLayer>& cases, Generator& g) {
    for (int s : {1, 2}) {
        for (int k : {3, 5}) {
            for (int channels : {17, 24}) {
                for (int padding : {0, 1}) {
                    RandomLayer c;
                    const int h = 7, w = 45;
                    c.builder.tensor(h, w, channels);
                    c.builder.tensor(windowOutput(h, k, s, padding), windowOutput(w, k, s, padding), channels);
                    fx::LayerDesc d = layerDesc(LayerKind::DepthwiseConv, 0, -1, 1);
                    d.kernelH = d.kernelW = k;
                    d.strideX = d.strideY = s;
                    d.padding = padding;
                    d.activation = 2;
                    d.weightOffset = c.builder.addWeights(g.weights(size_t(k) * k * channels));
                    d.biasOffset = c.builder.addWeights(g.weights(size_t(channels)));
                    c.builder.layers.push_back(d);
                    std::ostringstream name;
                    name << "depthwise " << k << "x" << k << " s" << s << (padding ? " valid " : " same ") << h << "x"
                         << w << "x" << channels;
                    c.name = name.str();
                    cases.push_back(std::move(c));
                }
            }
        }
    }
}

void addTransposeConvs(std::vector<RandomLayer>& cases, Generator& g) {
    const std::pair<int, int> kernelStride[] = {{2, 2}, {3, 2}, {1, 1}, {2, 1}, {3, 3}, {2, 3}};
    for (const auto& [k, s] : kernelStride) {
        for (bool cropped : {false, true}) {
            for (int cin : {1, 3, 16, 17, 20}) {
                const int cout = g.pick({1, 2, 5, 16});
                const int h = 5, w = 7;
                const int outH = cropped ? h * s : (h - 1) * s + k, outW = cropped ? w * s : (w - 1) * s + k;
                RandomLayer c;
                c.builder.tensor(h, w, cin);
                c.builder.tensor(outH, outW, cout);
                fx::LayerDesc d = layerDesc(LayerKind::TransposeConv, 0, -1, 1);
                d.kernelH = d.kernelW = k;
                d.strideX = d.strideY = s;
                d.weightOffset = c.builder.addWeights(g.weights(size_t(k) * k * cin * cout));
                d.biasOffset = c.builder.addWeights(g.weights(size_t(cout)));
                c.builder.layers.push_back(d);
                std::ostringstream name;
                name << "transpose " << k << "x" << k << " s" << s << " " << h << "x" << w << "x" << cin << "->" << outH
                     << "x" << outW << "x" << cout;
                c.name = name.str();
                cases.push_back(std::move(c));
            }
        }
    }
    for (int cin : {5, 16, 20}) {  // rows long enough for whole vectors of positions, one output channel
        RandomLayer c;
        c.builder.tensor(3, 37, cin);
        c.builder.tensor(6, 74, 1);
        fx::LayerDesc d = layerDesc(LayerKind::TransposeConv, 0, -1, 1);
        d.kernelH = d.kernelW = d.strideX = d.strideY = 2;
        d.weightOffset = c.builder.addWeights(g.weights(size_t(4) * cin));
        d.biasOffset = c.builder.addWeights(g.weights(1));
        c.builder.layers.push_back(d);
        c.name = "transpose 2x2 s2 3x37x" + std::to_string(cin) + "->6x74x1";
        cases.push_back(std::move(c));
    }
    RandomLayer c;  // more input channels than a transposed block holds
    c.builder.tensor(3, 4, 300);
    c.builder.tensor(6, 8, 3);
    fx::LayerDesc d = layerDesc(LayerKind::TransposeConv, 0, -1, 1);
    d.kernelH = d.kernelW = d.strideX = d.strideY = 2;
    d.weightOffset = c.builder.addWeights(g.weights(2 * 2 * 300 * 3));
    c.builder.layers.push_back(d);
    c.name = "transpose 2x2 s2 300 channels";
    cases.push_back(std::move(c));
}

void addElementwise(std::vector<RandomLayer>& cases, Generator& g) {
    for (LayerKind kind : {LayerKind::HardSwish, LayerKind::Relu, LayerKind::Relu6, LayerKind::Sigmoid}) {
        for (int n : {1, 3, 4, 5, 15, 16, 17, 33, 100}) {
            RandomLayer c;
            c.builder.tensor(1, n, 1);
            c.builder.tensor(1, n, 1);
            c.builder.layers.push_back(layerDesc(kind, 0, -1, 1));
            c.name = "unary kind " + std::to_string(int(kind)) + " size " + std::to_string(n);
            cases.push_back(std::move(c));
        }
    }
    for (LayerKind kind : {LayerKind::Add, LayerKind::Mul}) {
        for (int channels : {1, 3, 4, 16, 17, 32}) {
            for (int mode = 0; mode < 3; ++mode) {  // both whole, B per channel, A per channel
                RandomLayer c;
                c.builder.tensor(mode == 2 ? 1 : 5, mode == 2 ? 1 : 3, channels);
                c.builder.tensor(mode == 1 ? 1 : 5, mode == 1 ? 1 : 3, channels);
                c.builder.tensor(5, 3, channels);
                fx::LayerDesc d = layerDesc(kind, 0, 1, 2);
                d.activation = g.pick({0, 1, 2});
                c.builder.layers.push_back(d);
                c.output = 2;
                c.inputs = 2;
                c.name = "binary kind " + std::to_string(int(kind)) + " channels " + std::to_string(channels) +
                         " mode " + std::to_string(mode);
                cases.push_back(std::move(c));
            }
        }
    }
}

void addPooling(std::vector<RandomLayer>& cases, Generator& g) {
    for (int channels : {1, 3, 16, 17, 100, 200, 500}) {
        RandomLayer c;
        c.builder.tensor(3, 5, channels);
        c.builder.tensor(1, 1, channels);
        c.builder.layers.push_back(layerDesc(LayerKind::GlobalAvgPool, 0, -1, 1));
        c.name = "global average pool channels " + std::to_string(channels);
        cases.push_back(std::move(c));
    }
    for (LayerKind kind : {LayerKind::AvgPool, LayerKind::MaxPool}) {
        for (int k : {2, 3}) {
            for (int s : {1, 2}) {
                for (int padding : {0, 1}) {
                    const int channels = g.pick({1, 5, 16, 17});
                    RandomLayer c;
                    c.builder.tensor(7, 9, channels);
                    c.builder.tensor(windowOutput(7, k, s, padding), windowOutput(9, k, s, padding), channels);
                    fx::LayerDesc d = layerDesc(kind, 0, -1, 1);
                    d.kernelH = d.kernelW = k;
                    d.strideX = d.strideY = s;
                    d.padding = padding;
                    d.activation = g.pick({0, 1, 2});
                    c.builder.layers.push_back(d);
                    std::ostringstream name;
                    name << "pool kind " << int(kind) << " " << k << " s" << s << " padding " << padding << " channels "
                         << channels;
                    c.name = name.str();
                    cases.push_back(std::move(c));
                }
            }
        }
    }
}

void addDataMovement(std::vector<RandomLayer>& cases, Generator& g) {
    struct Sizes {
        int inH, inW, outH, outW;
    };
    const Sizes resizes[] = {{4, 6, 8, 12}, {5, 5, 8, 7}, {8, 7, 5, 3}, {1, 1, 3, 3}, {3, 1, 1, 3}};
    for (int mode = 0; mode < 5; ++mode) {  // four bilinear flag pairs, then nearest
        for (const Sizes& r : resizes) {
            const int channels = g.pick({1, 3, 16, 17});
            RandomLayer c;
            c.builder.tensor(r.inH, r.inW, channels);
            c.builder.tensor(r.outH, r.outW, channels);
            fx::LayerDesc d = layerDesc(LayerKind::Resize, 0, -1, 1);
            d.strideX = mode & 1;
            d.strideY = (mode >> 1) & 1;
            d.padding = mode == 4 ? 1 : 0;
            c.builder.layers.push_back(d);
            std::ostringstream name;
            name << "resize mode " << mode << " " << r.inH << "x" << r.inW << "->" << r.outH << "x" << r.outW << "x"
                 << channels;
            c.name = name.str();
            cases.push_back(std::move(c));
        }
    }
    struct PadCase {
        int inH, inW, inC, outH, outW, outC, top, left, front;
    };
    for (const PadCase& p : {PadCase{5, 6, 3, 8, 9, 7, 1, 2, 3}, PadCase{4, 4, 16, 6, 6, 16, 1, 1, 0},
                             PadCase{3, 3, 24, 3, 3, 28, 0, 0, 0}}) {
        RandomLayer c;
        c.builder.tensor(p.inH, p.inW, p.inC);
        c.builder.tensor(p.outH, p.outW, p.outC);
        fx::LayerDesc d = layerDesc(LayerKind::Pad, 0, -1, 1);
        d.strideX = p.top;
        d.padding = p.left;
        d.weightOffset = p.front;
        c.builder.layers.push_back(d);
        c.name = "pad to " + std::to_string(p.outC) + " channels";
        cases.push_back(std::move(c));
    }
    for (int outW : {24, 10, 30}) {
        RandomLayer c;
        c.builder.tensor(2, 3, 4);
        c.builder.tensor(1, outW, 1);
        c.builder.layers.push_back(layerDesc(LayerKind::Copy, 0, -1, 1));
        c.name = "copy into " + std::to_string(outW);
        cases.push_back(std::move(c));
    }
    for (const auto& [ca, cb] : {std::pair{1, 1}, std::pair{3, 5}, std::pair{16, 17}}) {
        for (int axis : {3, 1}) {
            RandomLayer c;
            c.builder.tensor(3, 4, ca);
            c.builder.tensor(3, 4, cb);
            c.builder.tensor(3, 4, ca + cb);
            fx::LayerDesc d = layerDesc(LayerKind::Concat, 0, 1, 2);
            d.strideX = axis;
            c.builder.layers.push_back(d);
            c.output = 2;
            c.inputs = 2;
            c.name = "concat axis " + std::to_string(axis) + " " + std::to_string(ca) + "+" + std::to_string(cb);
            cases.push_back(std::move(c));
        }
    }
}

// Pairs of layers that the vector paths run in one pass: a convolution and the
// activation after it, two Add/Mul layers, an Add/Mul and a global pool.
void addFusedPairs(std::vector<RandomLayer>& cases, Generator& g) {
    for (LayerKind activation : {LayerKind::HardSwish, LayerKind::Relu, LayerKind::Relu6}) {
        for (LayerKind conv : {LayerKind::Conv, LayerKind::DepthwiseConv}) {
            for (int channels : {3, 16, 17, 24}) {
                const int kernel = g.pick({1, 3});
                RandomLayer c;
                c.builder.tensor(6, 9, conv == LayerKind::Conv ? 5 : channels);
                c.builder.tensor(6, 9, channels);
                c.builder.tensor(6, 9, channels);
                fx::LayerDesc d = layerDesc(conv, 0, -1, 1);
                d.kernelH = d.kernelW = kernel;
                const size_t inputChannels = conv == LayerKind::Conv ? 5 : 1;
                d.weightOffset = c.builder.addWeights(g.weights(size_t(kernel) * kernel * channels * inputChannels));
                d.biasOffset = c.builder.addWeights(g.weights(size_t(channels)));
                d.activation = g.pick({0, 1, 2});
                c.builder.layers.push_back(d);
                c.builder.layers.push_back(layerDesc(activation, 1, -1, 2));
                c.output = 2;
                c.name = "kind " + std::to_string(int(conv)) + " then kind " + std::to_string(int(activation)) + ", " +
                         std::to_string(channels) + " channels";
                cases.push_back(std::move(c));
            }
        }
    }
    // Convolution, [activation], Add of another tensor, [activation of the sum].
    for (int channels : {3, 16, 17, 24}) {
        for (int shape = 0; shape < 4; ++shape) {
            const bool activated = shape & 1, sumActivated = shape & 2;
            const LayerKind conv = channels % 2 ? LayerKind::DepthwiseConv : LayerKind::Conv;
            RandomLayer c;
            c.builder.tensor(5, 7, conv == LayerKind::Conv ? 4 : channels);  // 0 input
            c.builder.tensor(5, 7, channels);                                // 1 addend
            c.builder.tensor(5, 7, channels);                                // 2 convolution
            int last = 2;
            fx::LayerDesc d = layerDesc(conv, 0, -1, 2);
            d.kernelH = d.kernelW = 3;
            const size_t inputChannels = conv == LayerKind::Conv ? 4 : 1;
            d.weightOffset = c.builder.addWeights(g.weights(size_t(9) * channels * inputChannels));
            d.biasOffset = c.builder.addWeights(g.weights(size_t(channels)));
            c.builder.layers.push_back(d);
            if (activated) {
                last = c.builder.tensor(5, 7, channels);
                c.builder.layers.push_back(layerDesc(LayerKind::Relu6, 2, -1, last));
            }
            const int sum = c.builder.tensor(5, 7, channels);
            const bool addendFirst = g.pick({0, 1}) == 1;
            fx::LayerDesc add = layerDesc(LayerKind::Add, addendFirst ? 1 : last, addendFirst ? last : 1, sum);
            add.activation = g.pick({0, 1, 2});
            c.builder.layers.push_back(add);
            last = sum;
            if (sumActivated) {
                last = c.builder.tensor(5, 7, channels);
                c.builder.layers.push_back(layerDesc(LayerKind::HardSwish, sum, -1, last));
            }
            c.output = last;
            c.inputs = 2;
            c.name = "convolution chain " + std::to_string(shape) + ", " + std::to_string(channels) + " channels";
            cases.push_back(std::move(c));
        }
    }
    for (int channels : {3, 16, 17, 24}) {
        for (bool intermediateFirst : {true, false}) {
            RandomLayer c;
            c.builder.tensor(4, 5, channels);
            c.builder.tensor(1, 1, channels);
            c.builder.tensor(4, 5, channels);
            c.builder.tensor(4, 5, channels);
            c.builder.tensor(4, 5, channels);
            fx::LayerDesc first = layerDesc(LayerKind::Mul, 0, 1, 3);
            first.activation = g.pick({0, 1, 2});
            fx::LayerDesc second = layerDesc(LayerKind::Add, intermediateFirst ? 3 : 2, intermediateFirst ? 2 : 3, 4);
            second.activation = g.pick({0, 1, 2});
            c.builder.layers.push_back(first);
            c.builder.layers.push_back(second);
            c.output = 4;
            c.inputs = 3;
            c.name = "mul then add, " + std::to_string(channels) + " channels";
            cases.push_back(std::move(c));
        }
    }
    for (int channels : {3, 16, 24, 300}) {
        RandomLayer c;
        c.builder.tensor(4, 5, channels);
        c.builder.tensor(4, 5, channels);
        c.builder.tensor(4, 5, channels);
        c.builder.tensor(1, 1, channels);
        c.builder.layers.push_back(layerDesc(LayerKind::Add, 0, 1, 2));
        c.builder.layers.push_back(layerDesc(LayerKind::GlobalAvgPool, 2, -1, 3));
        c.output = 3;
        c.inputs = 2;
        c.name = "add then global pool, " + std::to_string(channels) + " channels";
        cases.push_back(std::move(c));
    }
}

std::vector<RandomLayer> randomLayers() {
    Generator g(20240611);
    std::vector<RandomLayer> cases;
    addWindowLayers(cases, g);
    addTransposeConvs(cases, g);
    addElementwise(cases, g);
    addPooling(cases, g);
    addDataMovement(cases, g);
    addFusedPairs(cases, g);
    addWideDepthwiseRows(cases, g);
    return cases;
}

std::vector<float> runOn(fx::Isa isa, const RandomLayer& c, const std::vector<std::vector<float>>& inputs) {
    nntest::IsaScope scope(isa);
    std::vector<std::pair<int, std::vector<float>>> filled;
    for (int i = 0; i < c.inputs; ++i) filled.emplace_back(i, inputs[size_t(i)]);
    return nntest::runModel(c.builder.model(0, c.output), filled, c.output);
}

bool sameBits(float a, float b) { return (std::isnan(a) && std::isnan(b)) || bitsOf(a) == bitsOf(b); }

class KernelsMatch : public ::testing::TestWithParam<fx::Isa> {};

INSTANTIATE_TEST_SUITE_P(Paths, KernelsMatch, ::testing::ValuesIn(nntest::vectorIsas()),
                         [](const auto& info) { return nntest::isaTestName(info.param); });

TEST_P(KernelsMatch, RandomLayersGiveReferenceBits) {
    if (!fx::isaSupported(GetParam())) GTEST_SKIP() << "this CPU has no " << fx::isaName(GetParam()) << " path";
    const std::vector<RandomLayer> cases = randomLayers();
    Generator g(7);
    int checked = 0;
    for (const RandomLayer& c : cases) {
        std::vector<std::vector<float>> inputs;
        for (int i = 0; i < c.inputs; ++i) {
            const fx::TensorDesc& t = c.builder.tensors[size_t(i)];
            inputs.push_back(g.values(size_t(t.h) * t.w * t.c));
        }
        const std::vector<float> expected = runOn(fx::Isa::Reference, c, inputs);
        const std::vector<float> got = runOn(GetParam(), c, inputs);
        ASSERT_EQ(got.size(), expected.size());
        size_t mismatches = 0, first = 0;
        for (size_t i = 0; i < got.size(); ++i) {
            if (!sameBits(got[i], expected[i]) && mismatches++ == 0) first = i;
        }
        EXPECT_EQ(mismatches, 0u) << c.name << ": first at " << first << " got " << got[first] << " expected "
                                  << expected[first];
        ++checked;
    }
    EXPECT_GT(checked, 200);
}

// The vector sigmoid computes exp(-x) itself for x in [-88, 87], takes it as
// 0 above 87 and as infinity below -89, and asks the C runtime near float
// rounding midpoints and for x in [-89, -88); a sweep over the float range
// (and the values at the ends of those intervals) must still give the
// reference's bits.
TEST_P(KernelsMatch, SigmoidGivesReferenceBitsAcrossTheFloatRange) {
    if (!fx::isaSupported(GetParam())) GTEST_SKIP() << "this CPU has no " << fx::isaName(GetParam()) << " path";
    std::vector<float> input;
    for (uint32_t bits = 0; bits < bitsOf(100.0f); bits += 613) {
        float v = 0.0f;
        std::memcpy(&v, &bits, sizeof v);
        input.push_back(v);
        input.push_back(-v);
    }
    for (float edge : {80.0f, -80.0f, 87.0f, 88.0f, -88.0f, 89.0f, -89.0f, -104.0f}) {
        input.push_back(edge);
        input.push_back(std::nextafter(edge, 0.0f));
        input.push_back(std::nextafter(edge, 2.0f * edge));
    }
    std::vector<float> expected(input.size()), actual(input.size());
    fx::kernels::sigmoid(input.data(), expected.data(), input.size());
    fx::kernels::kernelsFor(GetParam()).sigmoid(input.data(), actual.data(), input.size());
    size_t differing = 0;
    for (size_t i = 0; i < input.size(); ++i) {
        if (bitsOf(expected[i]) == bitsOf(actual[i])) continue;
        if (++differing <= 5) ADD_FAILURE() << "sigmoid(" << input[i] << ") differs";
    }
    EXPECT_EQ(differing, 0u) << "of " << input.size() << " values";
}

// Neither the compiler nor a hand-written kernel may fuse a multiply and an
// add anywhere in the core library: no FMA instruction in its machine code.
// What the disassembly of the build's own CPU calls a fused multiply-add, and
// an instruction that only the vector kernels use, which proves they were
// inspected.
#if defined(__aarch64__)
constexpr const char* kFusedInstructions[] = {"fmla", "fmls", "fmadd", "fmsub", "fnmadd", "fnmsub"};
constexpr const char* kKernelInstruction = "fmul\tv";
constexpr const char* kKernelOperand = ".4s";
constexpr const char* kKernelPath = "NEON";
#else
constexpr const char* kFusedInstructions[] = {"vfmadd", "vfmsub", "vfnmadd", "vfnmsub"};
constexpr const char* kKernelInstruction = "vmulps";
constexpr const char* kKernelOperand = "%zmm";
constexpr const char* kKernelPath = "AVX-512";
#endif

TEST(NoFusedMultiplyAdd, CoreLibraryHasNoFmaInstructions) {
    const char* dir = std::getenv("ZOQ_BINARY_DIR");
    ASSERT_NE(dir, nullptr) << "run through ctest";
    const std::string command =
        std::string("'") + ZOQ_OBJDUMP + "' -d --no-show-raw-insn '" + dir + "/libzoqfx_core.a' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[512];
    long fused = 0, kernel = 0;
    std::string firstFused;
    while (std::fgets(line, sizeof line, pipe)) {
        const std::string text(line);
        for (const char* instruction : kFusedInstructions) {
            if (text.find(instruction) != std::string::npos && fused++ == 0) firstFused = text;
        }
        if (text.find(kKernelInstruction) != std::string::npos && text.find(kKernelOperand) != std::string::npos) {
            ++kernel;
        }
    }
    const int status = pclose(pipe);
    if (status != 0 && kernel == 0) GTEST_SKIP() << ZOQ_OBJDUMP << " is not available; cannot inspect the machine code";
    EXPECT_GT(kernel, 0) << "the " << kKernelPath << " kernels were not found in the disassembly";
    EXPECT_EQ(fused, 0) << "first: " << firstFused;
}

}  // namespace
