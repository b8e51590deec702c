// The plan a net makes at load: which layers each step of run() covers and
// which intermediate results a fused step still stores, on small graphs; and
// each graph computing the reference's bits on every path.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <initializer_list>
#include <functional>
#include <string>

#include "fx/nn/kernels/kernels.h"
#include "fx/nn/net.h"
#include "fx/nn/net_bind.h"
#include "model_builder.h"

namespace {

using fx::LayerKind;
using nntest::layerDesc;
using nntest::ModelBuilder;

// "L3" one layer; "C0-2 stores conv act sum" a convolution and the layers its
// pass covers, with the intermediate results it stores; "P4-5" two Add/Mul
// layers; "G6-7" an Add/Mul and its GlobalAvgPool; "T0-3 after 2" a
// convolution step of two layers run into the 1x1 Conv after it; "K0-2" a
// row of channel Concats done as one.
std::string describe(const std::vector<fx::NetStep>& steps) {
    // An empty plan gives an empty string. The space goes in front of every step but the first, so
    // there is no trailing one and a plan can be compared as a whole string.
    std::string text;
    for (const fx::NetStep& step : steps) {
        if (!text.empty()) text += ' ';
        // Both ends are included: a step with firstLayer 2 and layerCount 3 reads "2-4".
        const std::string range =
            std::to_string(step.firstLayer) + "-" + std::to_string(step.firstLayer + step.layerCount - 1);
        switch (step.kind) {
            case fx::StepKind::Layer:
                text += "L" + std::to_string(step.firstLayer);
                break;
            case fx::StepKind::ConvFollowers: {
                const fx::StepFollowers& f = step.followers;
                // The word "stores" is written even when nothing follows it. The step's own last
                // result is named too when it is the convolution's, the activation's or the sum,
                // as in "C0-1 stores act". An activation after the sum has no word, so "C0-3
                // stores" means that none of the three results before it is kept.
                text += "C" + range + " stores";
                if (f.storeOutput) text += " conv";
                // A negative index means the pass has no such part. Its store flag is then
                // ignored, so the text does not depend on what the flag holds.
                if (f.activated >= 0 && f.storeActivated) text += " act";
                if (f.sum >= 0 && f.storeSum) text += " sum";
                // No expected plan below contains this text. The graph whose Pad is folded into an
                // Add ends up as a T step, and a T step prints nothing about its followers.
                if (f.addendChannels > 0) text += ", addend of " + std::to_string(f.addendChannels) + " channels";
                break;
            }
            case fx::StepKind::BinaryPair:
                text += "P" + range;
                break;
            case fx::StepKind::BinaryPool:
                text += "G" + range;
                break;
            case fx::StepKind::ResizedPointwise:
                text += "R" + range;
                break;
            case fx::StepKind::PaddedDepthwise:
                text += "D" + range;
                break;
            case fx::StepKind::ResizedAdd:
                text += "A" + range;
                break;
            case fx::StepKind::ConvPair:
                // The number counts the layers on the producing side: in "T0-3 after 2", layers 0
                // and 1 make the rows and layers 2 and 3 consume them.
                text += "T" + range + " after " + std::to_string(step.pair.producerLayers);
                if (step.pair.storeProducerResult) text += ", stores its result";
                break;
            case fx::StepKind::ConcatChain:
                text += "K" + range;
                break;
        }
    }
    return text;
}

// Small deterministic weights, exact in binary16.
std::vector<float> someWeights(size_t count, int seed) {
    std::vector<float> w(count);
    // The remainder is cast to int before 8 is taken off, because an unsigned value would wrap
    // below zero. The results run from -0.5 to 0.5 in steps of 1/16. With seed 1, element 0 is 13
    // - 8 = 5, giving 0.3125, and element 1 is 20 % 17 - 8 = -5, giving -0.3125.
    for (size_t i = 0; i < count; ++i) w[i] = float(int((i * 7 + size_t(seed) * 13) % 17) - 8) * 0.0625f;
    return w;
}

// Describes a convolution with a square kernel and adds its weights and biases to the builder.
// Both tensors must already be in the builder, since their channel counts size the weights. The
// layer itself is not added: callers set stride, padding or activation on the returned description
// first and then push it. Seeding by output index gives convolutions in one graph different
// weights.
fx::LayerDesc conv(ModelBuilder& b, LayerKind kind, int input, int output, int kernel) {
    fx::LayerDesc d = layerDesc(kind, input, -1, output);
    d.kernelH = d.kernelW = kernel;
    // A depthwise filter sees one input channel. A 3x3 Conv from 3 to 8 channels therefore takes 3
    // x 3 x 3 x 8 = 216 weights, a 3x3 depthwise on 8 channels 72.
    const int cin = kind == LayerKind::DepthwiseConv ? 1 : b.tensors[size_t(input)].c;
    const int cout = b.tensors[size_t(output)].c;
    d.weightOffset = b.addWeights(someWeights(size_t(kernel * kernel * cin * cout), output));
    d.biasOffset = b.addWeights(someWeights(size_t(cout), output + 1));
    return d;
}

// Each triple is rows, columns, channels. Its position in the list is the tensor index that the
// layers use, provided the builder was empty before.
void shapes(ModelBuilder& b, std::initializer_list<std::array<int, 3>> list) {
    for (const auto& s : list) b.tensor(s[0], s[1], s[2]);
}

// One graph and its expected plan. build runs on a fresh builder for each load, and it must make
// the same graph and weights every time, because the reference run and the run on another path are
// built separately and then compared. The outputs are tensor indices, with -1 where the graph has
// no second output. plan is the exact text from describe().
struct PlanCase {
    const char* name;
    std::function<void(ModelBuilder&)> build;
    int output;
    int secondOutput;
    const char* plan;
};

// The same table serves the plan check and the bit comparison. Entries 0, 2 and 14 are also picked
// by number in later tests, which rely on their graphs, so new cases belong behind those or the
// numbers must follow.
const PlanCase kCases[] = {
    {"conv and activation: the convolution's result is read by nobody else",
     [](ModelBuilder& b) {
         shapes(b, {{4, 5, 3}, {4, 5, 8}, {4, 5, 8}});
         b.layers.push_back(conv(b, LayerKind::Conv, 0, 1, 3));
         b.layers.push_back(layerDesc(LayerKind::Relu, 1, -1, 2));
     },
     2, -1, "C0-1 stores act"},
    {"the caller reads the convolution's result: stored",
     [](ModelBuilder& b) {
         // The shapes are those of the case before, but tensor 1 is now the second output. The
         // fused pass must therefore write the convolution's result as well as the activation's.
         shapes(b, {{4, 5, 3}, {4, 5, 8}, {4, 5, 8}});
         b.layers.push_back(conv(b, LayerKind::Conv, 0, 1, 3));
         b.layers.push_back(layerDesc(LayerKind::HardSwish, 1, -1, 2));
     },
     2, 1, "C0-1 stores conv act"},
    {"activation, Add, activation: only the last result is stored",
     [](ModelBuilder& b) {
         // No layer writes tensor 1; it is the other addend and gets its values from runCase().
         // The results 2, 3 and 4 have one reader each, the next layer, so all four layers become
         // one pass with nothing kept on the way. The convolution's side is the Add's second
         // operand here and the first one in the next case.
         shapes(b, {{4, 5, 3}, {4, 5, 8}, {4, 5, 8}, {4, 5, 8}, {4, 5, 8}, {4, 5, 8}});
         b.layers.push_back(conv(b, LayerKind::Conv, 0, 2, 1));
         b.layers.push_back(layerDesc(LayerKind::Relu6, 2, -1, 3));
         b.layers.push_back(layerDesc(LayerKind::Add, 1, 3, 4));
         b.layers.push_back(layerDesc(LayerKind::HardSwish, 4, -1, 5));
     },
     5, -1, "C0-3 stores"},
    {"a fused intermediate that a later layer reads is stored",
     [](ModelBuilder& b) {
         // The sum, tensor 3, is read by the Relu inside the pass and again by layer 3, so it has
         // to reach memory. Tensor 2 is read by the first Add alone and is not stored.
         shapes(b, {{4, 5, 8}, {4, 5, 8}, {4, 5, 8}, {4, 5, 8}, {4, 5, 8}, {4, 5, 8}});
         b.layers.push_back(conv(b, LayerKind::DepthwiseConv, 0, 2, 3));
         b.layers.push_back(layerDesc(LayerKind::Add, 2, 1, 3));
         b.layers.push_back(layerDesc(LayerKind::Relu, 3, -1, 4));
         b.layers.push_back(layerDesc(LayerKind::Add, 3, 4, 5));
     },
     5, -1, "C0-2 stores sum L3"},
    {"an Add of the convolution's own result is not taken",
     [](ModelBuilder& b) {
         // Both operands of the Add come from the same convolution: tensor 2 is its activation and
         // tensor 1 its plain result. Layer 2 reads both after the step, which is why both are
         // stored.
         shapes(b, {{4, 5, 3}, {4, 5, 8}, {4, 5, 8}, {4, 5, 8}});
         b.layers.push_back(conv(b, LayerKind::Conv, 0, 1, 3));
         b.layers.push_back(layerDesc(LayerKind::Relu, 1, -1, 2));
         b.layers.push_back(layerDesc(LayerKind::Add, 2, 1, 3));
     },
     3, -1, "C0-1 stores conv act L2"},
    {"a broadcast Add is not fused into the convolution",
     [](ModelBuilder& b) {
         // The addend has one value per channel instead of one per element, so it does not have
         // the shape of the convolution's result.
         shapes(b, {{4, 5, 3}, {1, 1, 8}, {4, 5, 8}, {4, 5, 8}});
         b.layers.push_back(conv(b, LayerKind::Conv, 0, 2, 1));
         b.layers.push_back(layerDesc(LayerKind::Add, 2, 1, 3));
     },
     3, -1, "L0 L1"},
    {"an activation that overwrites the convolution's input is not joined",
     [](ModelBuilder& b) {
         // The Relu writes tensor 0, which the 3x3 windows still read. In a joined pass, finished
         // elements would replace input that neighbouring windows need.
         shapes(b, {{4, 5, 8}, {4, 5, 8}});
         b.layers.push_back(conv(b, LayerKind::DepthwiseConv, 0, 1, 3));
         b.layers.push_back(layerDesc(LayerKind::Relu, 1, -1, 0));
     },
     0, -1, "L0 L1"},
    {"a Pad adding channels behind, then the Add: the Pad is never run",
     [](ModelBuilder& b) {
         shapes(b, {{4, 5, 6}, {4, 5, 6}, {4, 5, 9}, {4, 5, 9}, {4, 5, 9}, {4, 5, 9}});
         b.layers.push_back(conv(b, LayerKind::DepthwiseConv, 0, 1, 3));
         b.layers.push_back(conv(b, LayerKind::Conv, 1, 2, 1));
         fx::LayerDesc pad = layerDesc(LayerKind::Pad, 0, -1, 3);
         // A Pad takes its amounts from fields that other kinds use for stride, padding,
         // activation and offsets, so each of them is set here. Only biasOffset is nonzero: 6
         // channels become 6 + 3 = 9.
         pad.strideX = pad.strideY = pad.padding = pad.activation = pad.weightOffset = 0;
         pad.biasOffset = 3;
         b.layers.push_back(pad);
         // The Pad's result, tensor 3, has this Add as its single reader, so the pass can add the
         // 6 channels of tensor 0 directly. The depthwise alone is the producer, and the 1x1 Conv,
         // Pad, Add and Relu all belong to the second part of the T step.
         b.layers.push_back(layerDesc(LayerKind::Add, 3, 2, 4));
         b.layers.push_back(layerDesc(LayerKind::Relu, 4, -1, 5));
     },
     5, -1, "T0-4 after 1"},
    {"a Pad whose result is read again stays a layer",
     [](ModelBuilder& b) {
         shapes(b, {{4, 5, 6}, {4, 5, 9}, {4, 5, 9}, {4, 5, 9}, {4, 5, 9}});
         b.layers.push_back(conv(b, LayerKind::Conv, 0, 1, 1));
         fx::LayerDesc pad = layerDesc(LayerKind::Pad, 0, -1, 2);
         pad.strideX = pad.strideY = pad.padding = pad.activation = pad.weightOffset = 0;
         pad.biasOffset = 3;
         b.layers.push_back(pad);
         b.layers.push_back(layerDesc(LayerKind::Add, 1, 2, 3));
         // This second read of tensor 2 is what keeps the Pad. Tensor 3, between the two Adds, has
         // one reader, so the Adds still form a pair.
         b.layers.push_back(layerDesc(LayerKind::Add, 3, 2, 4));
     },
     4, -1, "L0 L1 P2-3"},
    {"a Pad that adds rows is not taken",
     [](ModelBuilder& b) {
         shapes(b, {{5, 5, 6}, {4, 5, 6}, {5, 5, 9}, {5, 5, 9}, {5, 5, 9}});
         b.layers.push_back(conv(b, LayerKind::Conv, 0, 2, 1));
         fx::LayerDesc pad = layerDesc(LayerKind::Pad, 1, -1, 3);
         // This field adds the row that takes 4 rows to 5, besides the 3 channels set below. The
         // addend then differs from the Pad's input in more than its channel count.
         pad.strideX = 1;
         pad.strideY = pad.padding = pad.activation = pad.weightOffset = 0;
         pad.biasOffset = 3;
         b.layers.push_back(pad);
         b.layers.push_back(layerDesc(LayerKind::Add, 3, 2, 4));
     },
     4, -1, "L0 L1 L2"},
    {"a nearest Resize by 2 and 3 and the 1x1 Conv reading it: the Conv runs first",
     [](ModelBuilder& b) {
         // The factors follow from the shapes: 6 / 3 = 2 and 12 / 4 = 3. A 1x1 Conv computes each
         // point from one input point, so it can run on the 3 x 4 = 12 small points and have its
         // results repeated, instead of running on all 72.
         shapes(b, {{3, 4, 5}, {6, 12, 5}, {6, 12, 2}});
         fx::LayerDesc resize = layerDesc(LayerKind::Resize, 0, -1, 1);
         resize.strideX = resize.strideY = 0;
         resize.padding = 1;
         b.layers.push_back(resize);
         fx::LayerDesc pointwise = conv(b, LayerKind::Conv, 1, 2, 1);
         pointwise.activation = 1;
         b.layers.push_back(pointwise);
     },
     2, -1, "R0-1"},
    {"a Resize whose result the caller reads, or by a fraction, stays as listed",
     [](ModelBuilder& b) {
         // The two Resizes stay for different reasons. The first has whole factors of 2, but its
         // result is the second output. The second goes from 3 x 4 to 4 x 6, factors of 4/3 and
         // 1.5, which are not whole.
         shapes(b, {{3, 4, 5}, {6, 8, 5}, {6, 8, 1}, {4, 6, 5}, {4, 6, 1}});
         fx::LayerDesc resize = layerDesc(LayerKind::Resize, 0, -1, 1);
         resize.strideX = resize.strideY = 0;
         resize.padding = 1;
         b.layers.push_back(resize);
         b.layers.push_back(conv(b, LayerKind::Conv, 1, 2, 1));
         // The description was copied when it was pushed, so changing it here leaves layer 0 as it
         // was.
         resize.output = 3;
         b.layers.push_back(resize);
         b.layers.push_back(conv(b, LayerKind::Conv, 3, 4, 1));
     },
     4, 1, "L0 L1 L2 L3"},
    {"a Pad of rows and columns and the Valid depthwise reading it: the Pad is never run",
     [](ModelBuilder& b) {
         // The Pad adds one row or column on each side: 7 + 2 = 9 and 9 + 2 = 11. The Valid 3x3
         // with stride 2 then gives (9 - 3) / 2 + 1 = 4 rows and (11 - 3) / 2 + 1 = 5 columns. 18
         // channels are not a multiple of 16, so some are left over after a vector of 16.
         shapes(b, {{7, 9, 18}, {9, 11, 18}, {4, 5, 18}, {9, 11, 18}, {9, 11, 18}});
         fx::LayerDesc pad = layerDesc(LayerKind::Pad, 0, -1, 1);
         pad.strideX = pad.strideY = pad.padding = pad.activation = 1;
         pad.weightOffset = 0;
         pad.biasOffset = 0;
         b.layers.push_back(pad);
         fx::LayerDesc strided = conv(b, LayerKind::DepthwiseConv, 1, 2, 3);
         strided.strideX = strided.strideY = 2;
         strided.padding = 1;
         strided.activation = 2;
         b.layers.push_back(strided);
         // Before a Same depthwise the Pad stays a layer.
         pad.output = 3;
         b.layers.push_back(pad);
         fx::LayerDesc again = conv(b, LayerKind::DepthwiseConv, 3, 4, 3);
         again.padding = 0;
         b.layers.push_back(again);
     },
     2, 4, "D0-1 L2 L3"},
    {"a nearest Resize added to a skip tensor: one pass; a broadcast skip is not fused",
     [](ModelBuilder& b) {
         // Tensors 1 and 4 are the two skip inputs. The first has the full 6 x 8 x 20 shape and is
         // fused; the second has one value per channel and is not. Both sums are outputs, so the
         // bit comparison covers the fused and the unfused branch.
         shapes(b, {{3, 4, 20}, {6, 8, 20}, {6, 8, 20}, {6, 8, 20}, {1, 1, 20}, {6, 8, 20}, {6, 8, 20}});
         fx::LayerDesc resize = layerDesc(LayerKind::Resize, 0, -1, 2);
         resize.strideX = resize.strideY = 0;
         resize.padding = 1;
         b.layers.push_back(resize);
         fx::LayerDesc add = layerDesc(LayerKind::Add, 1, 2, 3);
         add.activation = 2;
         b.layers.push_back(add);
         resize.output = 5;
         b.layers.push_back(resize);
         b.layers.push_back(layerDesc(LayerKind::Add, 5, 4, 6));
     },
     3, 6, "A0-1 L2 L3"},
    {"a broadcast gate, then an Add of a whole tensor: one pass",
     [](ModelBuilder& b) {
         // The gate's result is the second operand of the Add, whereas the next case has the
         // intermediate first.
         shapes(b, {{4, 5, 8}, {1, 1, 8}, {4, 5, 8}, {4, 5, 8}, {4, 5, 8}});
         b.layers.push_back(layerDesc(LayerKind::Mul, 0, 1, 3));
         b.layers.push_back(layerDesc(LayerKind::Add, 2, 3, 4));
     },
     4, -1, "P0-1"},
    {"a pair whose intermediate a later layer reads is not fused; the next pair is",
     [](ModelBuilder& b) {
         // Tensor 3 is read by layers 1 and 2, so layer 0 has to write it. Tensor 4 is read by
         // layer 2 alone, which lets layers 1 and 2 pair up, with tensor 3 as an input of both.
         shapes(b, {{4, 5, 8}, {1, 1, 8}, {4, 5, 8}, {4, 5, 8}, {4, 5, 8}, {4, 5, 8}});
         b.layers.push_back(layerDesc(LayerKind::Mul, 0, 1, 3));
         b.layers.push_back(layerDesc(LayerKind::Add, 3, 2, 4));
         b.layers.push_back(layerDesc(LayerKind::Add, 4, 3, 5));
     },
     5, -1, "L0 P1-2"},
    {"a broadcast result added into a larger tensor is not fused",
     [](ModelBuilder& b) {
         // The product holds 8 values and the sum 4 x 5 x 8 = 160, so the two layers do not go
         // over the same elements.
         shapes(b, {{1, 1, 8}, {1, 1, 8}, {1, 1, 8}, {4, 5, 8}, {4, 5, 8}});
         b.layers.push_back(layerDesc(LayerKind::Mul, 0, 1, 2));
         b.layers.push_back(layerDesc(LayerKind::Add, 2, 3, 4));
     },
     4, -1, "L0 L1"},
    {"an Add and the global pool of its result",
     [](ModelBuilder& b) {
         // The 160 sums have one reader, the pool, which turns them into 8 means, so nothing needs
         // them in memory.
         shapes(b, {{4, 5, 8}, {4, 5, 8}, {4, 5, 8}, {1, 1, 8}});
         b.layers.push_back(layerDesc(LayerKind::Add, 0, 1, 2));
         b.layers.push_back(layerDesc(LayerKind::GlobalAvgPool, 2, -1, 3));
     },
     3, -1, "G0-1"},
    {"the pooled Add's result is also an output: not fused",
     [](ModelBuilder& b) {
         shapes(b, {{4, 5, 8}, {4, 5, 8}, {4, 5, 8}, {1, 1, 8}});
         b.layers.push_back(layerDesc(LayerKind::Mul, 0, 1, 2));
         b.layers.push_back(layerDesc(LayerKind::GlobalAvgPool, 2, -1, 3));
     },
     3, 2, "L0 L1"},
    {"a depthwise and its Relu run into the 1x1 Conv after it, two chunks of rows",
     [](ModelBuilder& b) {
         // Tensor 2 holds 30 x 21 x 16 = 10080 floats, about 40 KB. The plan text does not show
         // how many chunks a step makes, so a smaller shape could lose the two-chunk situation
         // while this case still passes.
         shapes(b, {{30, 21, 16}, {30, 21, 16}, {30, 21, 16}, {30, 21, 8}, {30, 21, 8}});
         b.layers.push_back(conv(b, LayerKind::DepthwiseConv, 0, 1, 3));
         b.layers.push_back(layerDesc(LayerKind::Relu, 1, -1, 2));
         fx::LayerDesc pointwise = conv(b, LayerKind::Conv, 2, 3, 1);
         pointwise.activation = 2;
         b.layers.push_back(pointwise);
         b.layers.push_back(layerDesc(LayerKind::HardSwish, 3, -1, 4));
     },
     4, -1, "T0-3 after 2"},
    {"a strided depthwise into a 1x1 Conv: each chunk reads the input rows its windows reach",
     [](ModelBuilder& b) {
         // The 21 windows of 3 rows, 2 apart, span 20 x 2 + 3 = 43 rows, two more than the input's
         // 41. Windows at the edge thus reach past the input, and the rows a chunk reads are not
         // the rows it writes.
         shapes(b, {{41, 23, 40}, {21, 12, 40}, {21, 12, 8}});
         fx::LayerDesc strided = conv(b, LayerKind::DepthwiseConv, 0, 1, 3);
         strided.strideX = strided.strideY = 2;
         strided.activation = 1;
         b.layers.push_back(strided);
         b.layers.push_back(conv(b, LayerKind::Conv, 1, 2, 1));
     },
     2, -1, "T0-1 after 1"},
    {"a depthwise whose result a later layer reads as well: stored",
     [](ModelBuilder& b) {
         shapes(b, {{30, 21, 16}, {30, 21, 16}, {30, 21, 16}, {30, 21, 16}});
         b.layers.push_back(conv(b, LayerKind::DepthwiseConv, 0, 1, 3));
         b.layers.push_back(conv(b, LayerKind::Conv, 1, 2, 1));
         // This Add joins the pair's second pass but reads the depthwise's own result, so tensor 1
         // is stored in full although the 1x1 Conv could do with a few rows at a time.
         b.layers.push_back(layerDesc(LayerKind::Add, 2, 1, 3));
     },
     3, -1, "T0-2 after 1, stores its result"},
    {"a Pad and the Valid depthwise after it, into a 1x1 Conv",
     [](ModelBuilder& b) {
         // The Pad makes 42 x 32 out of 40 x 30, and the Valid 3x3 brings it back to 40 x 30. Pad
         // and depthwise together are the producer, hence "after 2".
         shapes(b, {{40, 30, 24}, {42, 32, 24}, {40, 30, 24}, {40, 30, 8}});
         fx::LayerDesc pad = layerDesc(LayerKind::Pad, 0, -1, 1);
         pad.strideX = pad.strideY = pad.padding = pad.activation = 1;
         pad.weightOffset = 0;
         pad.biasOffset = 0;
         b.layers.push_back(pad);
         fx::LayerDesc valid = conv(b, LayerKind::DepthwiseConv, 1, 2, 3);
         valid.padding = 1;
         b.layers.push_back(valid);
         b.layers.push_back(conv(b, LayerKind::Conv, 2, 3, 1));
     },
     3, -1, "T0-2 after 2"},
    {"a strided 3x3 Conv and its HardSwish into a 1x1 Conv",
     [](ModelBuilder& b) {
         // Here the producer is a full Conv with stride 2, taking 49 x 63 to 25 x 32, followed by
         // its own activation.
         shapes(b, {{49, 63, 3}, {25, 32, 16}, {25, 32, 16}, {25, 32, 16}});
         fx::LayerDesc strided = conv(b, LayerKind::Conv, 0, 1, 3);
         strided.strideX = strided.strideY = 2;
         b.layers.push_back(strided);
         b.layers.push_back(layerDesc(LayerKind::HardSwish, 1, -1, 2));
         b.layers.push_back(conv(b, LayerKind::Conv, 2, 3, 1));
     },
     3, -1, "T0-2 after 2"},
    {"a 1x1 Conv that overwrites the depthwise's input is not joined",
     [](ModelBuilder& b) {
         // The second Conv writes tensor 0, the depthwise's input. Run chunk by chunk, its first
         // rows would overwrite input that later chunks still have to read.
         shapes(b, {{30, 21, 16}, {30, 21, 16}});
         b.layers.push_back(conv(b, LayerKind::DepthwiseConv, 0, 1, 3));
         b.layers.push_back(conv(b, LayerKind::Conv, 1, 0, 1));
     },
     0, -1, "L0 L1"},
    {"a 1x1 Conv and its Relu into the depthwise after it: rows read by two chunks are made once",
     [](ModelBuilder& b) {
         // With the depthwise as consumer, neighbouring chunks overlap. Output row 9 reads rows 8
         // to 10 and output row 10 reads rows 9 to 11, so a border between them needs rows 9 and
         // 10 on both sides.
         shapes(b, {{40, 30, 16}, {40, 30, 32}, {40, 30, 32}, {40, 30, 32}, {40, 30, 32}});
         b.layers.push_back(conv(b, LayerKind::Conv, 0, 1, 1));
         b.layers.push_back(layerDesc(LayerKind::Relu, 1, -1, 2));
         b.layers.push_back(conv(b, LayerKind::DepthwiseConv, 2, 3, 3));
         b.layers.push_back(layerDesc(LayerKind::Relu6, 3, -1, 4));
     },
     4, -1, "T0-3 after 2"},
    {"a 1x1 Conv into a strided depthwise",
     [](ModelBuilder& b) {
         // The padding differs by direction: the rows need 20 x 2 + 3 - 41 = 2 extra, the columns
         // 14 x 2 + 3 - 30 = 1.
         shapes(b, {{41, 30, 8}, {41, 30, 32}, {21, 15, 32}});
         b.layers.push_back(conv(b, LayerKind::Conv, 0, 1, 1));
         fx::LayerDesc strided = conv(b, LayerKind::DepthwiseConv, 1, 2, 3);
         strided.strideX = strided.strideY = 2;
         b.layers.push_back(strided);
     },
     2, -1, "T0-1 after 1"},
    {"a 3x3 Conv into a 5x5 depthwise in three chunks",
     [](ModelBuilder& b) {
         // A 5x5 window reaches two rows up and two down, so two neighbouring output rows share
         // four input rows, twice as many as with a 3x3.
         shapes(b, {{50, 20, 4}, {50, 20, 64}, {50, 20, 64}});
         b.layers.push_back(conv(b, LayerKind::Conv, 0, 1, 3));
         b.layers.push_back(conv(b, LayerKind::DepthwiseConv, 1, 2, 5));
     },
     2, -1, "T0-1 after 1"},
    {"the depthwise adds the 1x1 Conv's result it reads: stored",
     [](ModelBuilder& b) {
         shapes(b, {{40, 30, 16}, {40, 30, 32}, {40, 30, 32}, {40, 30, 32}});
         b.layers.push_back(conv(b, LayerKind::Conv, 0, 1, 1));
         b.layers.push_back(conv(b, LayerKind::DepthwiseConv, 1, 2, 3));
         b.layers.push_back(layerDesc(LayerKind::Add, 2, 1, 3));
     },
     3, -1, "T0-2 after 1, stores its result"},
    {"a second convolution whose pass overwrites a result of the first step is not paired",
     [](ModelBuilder& b) {
         shapes(b, {{30, 21, 16}, {30, 21, 16}, {30, 21, 16}, {30, 21, 16}});
         b.layers.push_back(conv(b, LayerKind::DepthwiseConv, 0, 1, 3));
         b.layers.push_back(layerDesc(LayerKind::Relu, 1, -1, 2));
         b.layers.push_back(conv(b, LayerKind::Conv, 2, 3, 1));
         // This Relu6 writes tensor 1, which the first step also writes and stores. The table's
         // order leaves the Relu6 result there at the end, and tensor 1 is the output, so the
         // steps stay separate.
         b.layers.push_back(layerDesc(LayerKind::Relu6, 3, -1, 1));
     },
     1, -1, "C0-1 stores conv act C2-3 stores act"},
    {"of three convolutions in a row, the larger result between them is the one kept in scratch",
     [](ModelBuilder& b) {
         // The middle Conv could pair with either neighbour. Tensor 1 holds 20 x 30 x 8 = 4800
         // values and tensor 2 holds 19200, so the second pairing spares the larger write.
         shapes(b, {{20, 30, 8}, {20, 30, 8}, {20, 30, 32}, {20, 30, 32}});
         b.layers.push_back(conv(b, LayerKind::Conv, 0, 1, 1));
         b.layers.push_back(conv(b, LayerKind::Conv, 1, 2, 1));
         b.layers.push_back(conv(b, LayerKind::DepthwiseConv, 2, 3, 3));
     },
     3, -1, "L0 T1-2 after 1"},
    {"two branches listed stage by stage run branch by branch, each as a pair",
     [](ModelBuilder& b) {
         // In the table no convolution stands directly before its reader. The plan's numbers count
         // layers in the order they run: T0-1 is the chain from tensor 0 through 1 to 3, and T2-3
         // the one through 2 to 4.
         shapes(b, {{6, 7, 4}, {6, 7, 8}, {6, 7, 8}, {6, 7, 4}, {6, 7, 4}, {6, 7, 8}});
         b.layers.push_back(conv(b, LayerKind::Conv, 0, 1, 1));
         b.layers.push_back(conv(b, LayerKind::Conv, 0, 2, 1));
         b.layers.push_back(conv(b, LayerKind::Conv, 1, 3, 1));
         b.layers.push_back(conv(b, LayerKind::Conv, 2, 4, 1));
         fx::LayerDesc join = layerDesc(LayerKind::Concat, 3, 4, 5);
         join.strideX = 3;  // along channels
         b.layers.push_back(join);
     },
     5, -1, "T0-1 after 1 T2-3 after 1 L4"},
    {"a convolution whose Add waits for the other branch is not taken ahead of that branch",
     [](ModelBuilder& b) {
         // The Add needs tensors 3 and 4. Moving the convolution that makes tensor 3 up behind
         // layer 0 would part it from the Add, as tensor 4 does not exist yet at that point. With
         // the other branch done first, it can take the Add into its pass.
         shapes(b, {{6, 7, 4}, {6, 7, 8}, {6, 7, 8}, {6, 7, 4}, {6, 7, 4}, {6, 7, 4}});
         b.layers.push_back(conv(b, LayerKind::Conv, 0, 1, 1));
         b.layers.push_back(conv(b, LayerKind::Conv, 0, 2, 1));
         b.layers.push_back(conv(b, LayerKind::Conv, 2, 4, 1));
         b.layers.push_back(conv(b, LayerKind::Conv, 1, 3, 1));
         b.layers.push_back(layerDesc(LayerKind::Add, 3, 4, 5));
     },
     5, -1, "L0 T1-2 after 1 C3-4 stores sum"},
    {"channel Concats each joining the last one's result are one step",
     [](ModelBuilder& b) {
         shapes(b, {{4, 5, 2}, {4, 5, 3}, {4, 5, 1}, {4, 5, 5}, {4, 5, 6}, {4, 5, 4}, {4, 5, 10}});
         // The first triple spells out its type so that the braced list has an element type; the
         // others convert to it. Each join after the first starts with the result of the one
         // before: 2 + 3 = 5 channels, then 5 + 1 = 6, then 6 + 4 = 10.
         for (const std::array<int, 3> join : {std::array<int, 3>{0, 1, 3}, {3, 2, 4}, {4, 5, 6}}) {
             fx::LayerDesc d = layerDesc(LayerKind::Concat, join[0], join[1], join[2]);
             d.strideX = 3;  // along channels
             b.layers.push_back(d);
         }
     },
     6, -1, "K0-2"},
    {"a Concat result that another layer reads is written: the row starts after it",
     [](ModelBuilder& b) {
         shapes(b, {{4, 5, 2}, {4, 5, 3}, {4, 5, 1}, {4, 5, 5}, {4, 5, 6}, {4, 5, 5}, {4, 5, 4}, {4, 5, 10}});
         for (const std::array<int, 3> join : {std::array<int, 3>{0, 1, 3}, {3, 2, 4}}) {
             fx::LayerDesc d = layerDesc(LayerKind::Concat, join[0], join[1], join[2]);
             d.strideX = 3;
             b.layers.push_back(d);
         }
         // This second reader of tensor 3 forces the first Concat to write its result. The Relu
         // itself moves to the end as L3, so that the two remaining Concats stand side by side;
         // neither of them reads tensor 5.
         b.layers.push_back(layerDesc(LayerKind::Relu, 3, -1, 5));
         fx::LayerDesc last = layerDesc(LayerKind::Concat, 4, 6, 7);
         last.strideX = 3;
         b.layers.push_back(last);
     },
     7, 5, "L0 K1-2 L3"},
    {"a tensor with two writers keeps the table's order",
     [](ModelBuilder& b) {
         // Layers 2 and 3 both write tensor 3, and the later one must win. Reordering by branch
         // could change which write comes last.
         shapes(b, {{6, 7, 4}, {6, 7, 8}, {6, 7, 8}, {6, 7, 4}});
         b.layers.push_back(conv(b, LayerKind::Conv, 0, 1, 1));
         b.layers.push_back(conv(b, LayerKind::Conv, 0, 2, 1));
         b.layers.push_back(conv(b, LayerKind::Conv, 1, 3, 1));
         b.layers.push_back(conv(b, LayerKind::Conv, 2, 3, 1));
     },
     3, -1, "L0 L1 L2 L3"},
};

class NetPlan : public ::testing::TestWithParam<fx::Isa> {};

INSTANTIATE_TEST_SUITE_P(Paths, NetPlan, ::testing::ValuesIn(nntest::allIsas()),
                         [](const auto& info) { return nntest::isaTestName(info.param); });

// Fills every tensor that no layer writes, runs, and returns the outputs.
std::vector<std::vector<float>> runCase(const PlanCase& c, fx::Isa isa) {
    // The path is forced before load(), because loading already binds the calls to the active
    // path, and it stays forced until after run().
    nntest::IsaScope scope(isa);
    ModelBuilder b;
    c.build(b);
    fx::Net net;
    net.load(b.model(0, c.output, c.secondOutput));
    for (size_t t = 0; t < net.tensors.size(); ++t) {
        bool written = false;
        for (const fx::NetLayer& layer : net.layers) written = written || layer.output == int32_t(t);
        // Tensor 0 is filled even if a layer writes it, as in the cases whose last layer
        // overwrites the input. Otherwise those graphs would start from zeros.
        if (t == 0 || !written) {
            // Values run from -1.5 to 1.5 in quarters, so activations meet both signs and every
            // value is exact. For tensor 0, element 0 is -1.5 and element 1 is (5 - 6) / 4 =
            // -0.25. The tensor index shifts the pattern, so the operands of an Add differ.
            for (size_t i = 0; i < net.buffers[t].size(); ++i)
                net.buffers[t][i] = float(int((i * 5 + t * 3) % 13) - 6) * 0.25f;
        }
    }
    net.run();
    const fx::FloatBuffer& first = net.buffers[size_t(net.outputIndex)];
    const fx::FloatBuffer& second = net.buffers[size_t(net.secondOutputIndex)];
    // The values are copied out because the net ends with this function. For a graph with one
    // output the second index repeats the first, and both vectors are the same.
    return {{first.begin(), first.end()}, {second.begin(), second.end()}};
}

// load() makes the plan, so nothing is run. No path is forced either: each graph has one expected
// text, whatever path is active.
TEST(NetPlanSteps, SmallGraphs) {
    for (const PlanCase& c : kCases) {
        ModelBuilder b;
        c.build(b);
        fx::Net net;
        net.load(b.model(0, c.output, c.secondOutput));
        EXPECT_EQ(describe(net.steps), c.plan) << c.name;
    }
}

TEST_P(NetPlan, PlannedGraphsGiveReferenceBits) {
    // Without the skip, an unsupported path would fall back to the reference, and the comparison
    // would be of the reference with itself.
    if (!fx::isaSupported(GetParam())) GTEST_SKIP() << "this CPU has no " << fx::isaName(GetParam()) << " path";
    for (const PlanCase& c : kCases) {
        const auto expected = runCase(c, fx::Isa::Reference);
        const auto got = runCase(c, GetParam());
        for (size_t output = 0; output < 2; ++output) {
            ASSERT_EQ(got[output].size(), expected[output].size()) << c.name;
            for (size_t i = 0; i < got[output].size(); ++i) {
                // Bits are compared because == on floats takes 0.0 and -0.0 as equal and NaN as
                // different from itself.
                ASSERT_EQ(nntest::bitsOf(got[output][i]), nntest::bitsOf(expected[output][i]))
                    << c.name << ", output " << output << " element " << i;
            }
        }
    }
}

// Loading again plans the new table; nothing of the old plan is left.
TEST(NetPlanSteps, ReloadReplacesThePlan) {
    // The first graph plans as "C0-3 stores" and the second as "P0-1". Any step left over from the
    // first load would show up as extra text.
    ModelBuilder first, second;
    kCases[2].build(first);
    kCases[14].build(second);
    fx::Net net;
    net.load(first.model(0, kCases[2].output));
    net.load(second.model(0, kCases[14].output));
    EXPECT_EQ(describe(net.steps), "P0-1");
}

// Every planned kind binds as one call on a vector table, and as its layers'
// calls on the reference, which runs every layer as listed.
TEST(NetBinding, VectorTablesRunStepsInOnePass) {
    const fx::kernels::KernelTable& reference = fx::kernels::referenceKernels();
    // These are all the step kinds that describe() knows except Layer, which is checked at the
    // end. A new kind has to be added to this list to be covered.
    for (const fx::StepKind kind : {fx::StepKind::ConvFollowers, fx::StepKind::BinaryPair, fx::StepKind::BinaryPool,
                                    fx::StepKind::ResizedPointwise, fx::StepKind::PaddedDepthwise,
                                    fx::StepKind::ResizedAdd, fx::StepKind::ConvPair, fx::StepKind::ConcatChain}) {
        EXPECT_FALSE(fx::runsInOnePass(reference, kind)) << int(kind);
        for (const fx::Isa isa : nntest::vectorIsas()) {
            if (!fx::isaSupported(isa)) continue;  // a path this build or CPU lacks runs the reference
            EXPECT_TRUE(fx::runsInOnePass(fx::kernels::kernelsFor(isa), kind)) << int(kind) << fx::isaName(isa);
        }
    }
    EXPECT_FALSE(fx::runsInOnePass(reference, fx::StepKind::Layer));
}

// A net binds its calls at load, to the active path, and binds them again
// (in the same storage) when a path is forced or other kernels ran it.
TEST(NetBinding, BoundAtLoadAndAgainWhenThePathChanges) {
    const fx::Isa best = fx::bestIsa();
    if (best == fx::Isa::Reference) GTEST_SKIP() << "this CPU has no vector path";
    ModelBuilder b;
    kCases[0].build(b);  // a Conv and its Relu: one step
    fx::Net net;
    // This comes before load(), so the net binds to the reference first: two calls, one for the
    // Conv and one for the Relu.
    nntest::IsaScope forced(fx::Isa::Reference);
    net.load(b.model(0, kCases[0].output));
    EXPECT_EQ(net.boundKernels, &fx::kernels::referenceKernels());
    EXPECT_EQ(net.calls.size(), 2u);
    // Going from two calls to one needs no new memory, so the address has to stay the same when
    // the path changes below.
    const fx::KernelCall* storage = net.calls.data();
    {
        nntest::IsaScope vector(best);
        net.run();
        EXPECT_EQ(net.boundKernels, &fx::kernels::kernelsFor(best));
        EXPECT_EQ(net.calls.size(), 1u);
        EXPECT_EQ(net.calls.data(), storage);
        // runWith() binds to the kernels it is given although the active path is still the vector
        // one. The plain run() after it must notice that and bind back.
        net.runWith(fx::kernels::referenceKernels());
        EXPECT_EQ(net.boundKernels, &fx::kernels::referenceKernels());
        net.run();
        EXPECT_EQ(net.boundKernels, &fx::kernels::kernelsFor(best));
    }
}

}  // namespace
