// The embedded model tables: record values, the invariants the engine and its
// callers rely on, and the architecture details that set the models apart.
#include "fx/nn/model.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

using fx::LayerDesc;
using fx::LayerKind;
using fx::Model;
using fx::TensorDesc;

int32_t code(LayerKind kind) { return static_cast<int32_t>(kind); }

bool weighted(int32_t kind) {
    return kind == code(LayerKind::Conv) || kind == code(LayerKind::DepthwiseConv) ||
           kind == code(LayerKind::TransposeConv);
}

bool twoInputs(int32_t kind) {
    return kind == code(LayerKind::Add) || kind == code(LayerKind::Mul) || kind == code(LayerKind::Concat);
}

std::array<int32_t, 12> fields(const LayerDesc& d) {
    return {d.kind,    d.inputA,     d.inputB,       d.output,     d.strideX, d.strideY,
            d.padding, d.activation, d.weightOffset, d.biasOffset, d.kernelH, d.kernelW};
}

struct ModelCase {
    const char* name;
    const Model& model;
    int32_t tensors, layers, weights, output, secondOutput, outputs;
};

const ModelCase kModels[] = {
    {"subject square", fx::subjectSquareModel, 137, 136, 106401, 136, -1, 1},
    {"subject wide", fx::subjectWideModel, 137, 136, 106401, 136, -1, 1},
    {"face", fx::faceModel, 91, 90, 101390, 90, 89, 2},
    {"depth", fx::depthModel, 52, 51, 1352225, 51, -1, 1},
};

const TensorDesc& tensor(const Model& m, int32_t i) { return m.tensors[i]; }

TEST(ModelTables, RecordValues) {
    for (const ModelCase& c : kModels) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.model.tensorCount, c.tensors);
        EXPECT_EQ(c.model.layerCount, c.layers);
        EXPECT_EQ(c.model.weightCount, c.weights);
        EXPECT_EQ(c.model.inputIndex, 0);
        EXPECT_EQ(c.model.outputIndex, c.output);
        EXPECT_EQ(c.model.secondOutputIndex, c.secondOutput);
        EXPECT_EQ(c.model.outputCount, c.outputs);
        // Built with the filters in the kernels' order: loading only decodes.
        EXPECT_EQ(c.model.filterOrder, fx::FilterOrder::ByTap);
        EXPECT_NE(c.model.tensors, nullptr);
        EXPECT_NE(c.model.layers, nullptr);
        EXPECT_NE(c.model.weights, nullptr);
    }
}

// Layer i writes tensor i + 1 and reads only tensors written before it.
TEST(ModelTables, LayersWriteTheNextTensorAndReadEarlierOnes) {
    for (const ModelCase& c : kModels) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.model.tensorCount, c.model.layerCount + 1);
        for (int32_t i = 0; i < c.model.layerCount; ++i) {
            const LayerDesc& d = c.model.layers[i];
            SCOPED_TRACE("layer " + std::to_string(i));
            EXPECT_GE(d.kind, 1);
            EXPECT_LE(d.kind, 16);
            EXPECT_EQ(d.output, i + 1);
            EXPECT_GE(d.inputA, 0);
            EXPECT_LE(d.inputA, i);
            if (twoInputs(d.kind)) {
                EXPECT_GE(d.inputB, 0);
                EXPECT_LE(d.inputB, i);
            } else {
                EXPECT_EQ(d.inputB, -1);
            }
        }
        for (int32_t t = 0; t < c.model.tensorCount; ++t) EXPECT_EQ(tensor(c.model, t).n, 1);
    }
}

// Weights and biases packed back to back in layer order, counts following
// from the shapes, every weighted layer with a bias, ending at weightCount.
TEST(ModelTables, WeightsArePackedBackToBack) {
    for (const ModelCase& c : kModels) {
        SCOPED_TRACE(c.name);
        int64_t next = 0;
        for (int32_t i = 0; i < c.model.layerCount; ++i) {
            const LayerDesc& d = c.model.layers[i];
            if (!weighted(d.kind)) continue;
            SCOPED_TRACE("layer " + std::to_string(i));
            const TensorDesc& in = tensor(c.model, d.inputA);
            const TensorDesc& out = tensor(c.model, d.output);
            const int64_t count = d.kind == code(LayerKind::DepthwiseConv)
                                      ? int64_t{d.kernelH} * d.kernelW * out.c
                                      : int64_t{out.c} * d.kernelH * d.kernelW * in.c;
            if (d.kind == code(LayerKind::DepthwiseConv)) {
                EXPECT_EQ(in.c, out.c);
            }
            EXPECT_EQ(d.weightOffset, next);
            ASSERT_GE(d.biasOffset, 0) << "every weighted layer has a bias";
            EXPECT_EQ(d.biasOffset, d.weightOffset + count);
            next = d.biasOffset + out.c;
        }
        EXPECT_EQ(next, c.model.weightCount);
    }
}

struct NamedTensor {
    const Model& model;
    int32_t index;
    TensorDesc shape;
};

TEST(ModelTables, NamedTensorShapes) {
    const NamedTensor cases[] = {
        // input, skips S1-S3, encoder end, head gate, decoder stages, output
        {fx::subjectSquareModel, 0, {1, 256, 256, 3}},
        {fx::subjectSquareModel, 2, {1, 128, 128, 16}},
        {fx::subjectSquareModel, 13, {1, 64, 64, 16}},
        {fx::subjectSquareModel, 18, {1, 32, 32, 24}},
        {fx::subjectSquareModel, 24, {1, 32, 32, 24}},
        {fx::subjectSquareModel, 35, {1, 16, 16, 32}},
        {fx::subjectSquareModel, 83, {1, 16, 16, 32}},
        {fx::subjectSquareModel, 89, {1, 16, 16, 128}},
        {fx::subjectSquareModel, 104, {1, 32, 32, 24}},
        {fx::subjectSquareModel, 119, {1, 64, 64, 16}},
        {fx::subjectSquareModel, 134, {1, 128, 128, 16}},
        {fx::subjectSquareModel, 136, {1, 256, 256, 1}},
        {fx::subjectWideModel, 0, {1, 144, 256, 3}},
        {fx::subjectWideModel, 2, {1, 72, 128, 16}},
        {fx::subjectWideModel, 13, {1, 36, 64, 16}},
        {fx::subjectWideModel, 24, {1, 18, 32, 24}},
        {fx::subjectWideModel, 83, {1, 9, 16, 32}},
        {fx::subjectWideModel, 89, {1, 9, 16, 128}},
        {fx::subjectWideModel, 134, {1, 72, 128, 16}},
        {fx::subjectWideModel, 136, {1, 144, 256, 1}},
        // input, stem, feature A, feature B, heads, flattened and joined outputs
        {fx::faceModel, 0, {1, 128, 128, 3}},
        {fx::faceModel, 2, {1, 64, 64, 24}},
        {fx::faceModel, 58, {1, 16, 16, 88}},
        {fx::faceModel, 80, {1, 8, 8, 96}},
        {fx::faceModel, 81, {1, 16, 16, 2}},
        {fx::faceModel, 84, {1, 8, 8, 96}},
        {fx::faceModel, 85, {1, 1, 512, 1}},
        {fx::faceModel, 86, {1, 1, 384, 1}},
        {fx::faceModel, 87, {1, 1, 512, 16}},
        {fx::faceModel, 88, {1, 1, 384, 16}},
        {fx::faceModel, 89, {1, 1, 896, 1}},
        {fx::faceModel, 90, {1, 1, 896, 16}},
        // input, padded input, stem, skips D1-D3, bottleneck, output
        {fx::depthModel, 0, {1, 224, 224, 3}},
        {fx::depthModel, 1, {1, 226, 226, 3}},
        {fx::depthModel, 2, {1, 112, 112, 16}},
        {fx::depthModel, 4, {1, 112, 112, 56}},
        {fx::depthModel, 9, {1, 56, 56, 120}},
        {fx::depthModel, 14, {1, 28, 28, 256}},
        {fx::depthModel, 27, {1, 14, 14, 328}},
        {fx::depthModel, 32, {1, 7, 7, 512}},
        {fx::depthModel, 35, {1, 14, 14, 200}},
        {fx::depthModel, 51, {1, 224, 224, 1}},
    };
    for (const NamedTensor& c : cases) {
        SCOPED_TRACE("tensor " + std::to_string(c.index));
        const TensorDesc& t = tensor(c.model, c.index);
        EXPECT_EQ(t.n, c.shape.n);
        EXPECT_EQ(t.h, c.shape.h);
        EXPECT_EQ(t.w, c.shape.w);
        EXPECT_EQ(t.c, c.shape.c);
    }
}

TEST(ModelTables, FirstFaceLayerHolds1800WeightsAnd24Biases) {
    const LayerDesc& first = fx::faceModel.layers[0];
    EXPECT_EQ(first.kind, code(LayerKind::Conv));
    EXPECT_EQ(first.kernelH, 5);
    EXPECT_EQ(first.kernelW, 5);
    EXPECT_EQ(first.weightOffset, 0);
    EXPECT_EQ(first.biasOffset, 1800);
    EXPECT_EQ(fx::faceModel.layers[2].weightOffset, 1824);  // layer 1 is the Relu
}

// The two subject tables share one layer sequence; only the ignored window
// fields of the global averages differ: the square model writes the pooled
// size with padding 1, the wide model zeros.
TEST(ModelTables, SubjectModelsDifferOnlyInGlobalAverageFields) {
    int pools = 0;
    for (int32_t i = 0; i < fx::subjectSquareModel.layerCount; ++i) {
        SCOPED_TRACE("layer " + std::to_string(i));
        const LayerDesc& sq = fx::subjectSquareModel.layers[i];
        const LayerDesc& wd = fx::subjectWideModel.layers[i];
        if (sq.kind != code(LayerKind::GlobalAvgPool)) {
            EXPECT_EQ(fields(sq), fields(wd));
            continue;
        }
        ++pools;
        const TensorDesc& in = tensor(fx::subjectSquareModel, sq.inputA);
        EXPECT_EQ(wd.kind, sq.kind);
        EXPECT_EQ(wd.inputA, sq.inputA);
        EXPECT_EQ((std::array<int32_t, 5>{sq.strideX, sq.strideY, sq.padding, sq.kernelH, sq.kernelW}),
                  (std::array<int32_t, 5>{in.w, in.h, 1, in.h, in.w}));
        EXPECT_EQ((std::array<int32_t, 5>{wd.strideX, wd.strideY, wd.padding, wd.kernelH, wd.kernelW}),
                  (std::array<int32_t, 5>{0, 0, 0, 0, 0}));
    }
    EXPECT_EQ(pools, 10);  // six squeeze-excite units, the head gate, three decoder gates
}

// Layers 83-88 read exactly these tensors: the widened features (84 on 83)
// and the gate from their average (85 on 84) meet in the product.
TEST(ModelTables, SubjectHeadGateReadsTheListedTensors) {
    struct Row {
        int32_t layer;
        LayerKind kind;
        int32_t a, b;
    };
    const Row rows[] = {{83, LayerKind::GlobalAvgPool, 83, -1}, {84, LayerKind::Conv, 83, -1},
                        {85, LayerKind::Conv, 84, -1},          {86, LayerKind::Relu, 85, -1},
                        {87, LayerKind::Sigmoid, 86, -1},       {88, LayerKind::Mul, 87, 88}};
    for (const Model* m : {&fx::subjectSquareModel, &fx::subjectWideModel}) {
        for (const Row& r : rows) {
            SCOPED_TRACE("layer " + std::to_string(r.layer));
            const LayerDesc& d = m->layers[r.layer];
            EXPECT_EQ(d.kind, code(r.kind));
            EXPECT_EQ(d.inputA, r.a);
            EXPECT_EQ(d.inputB, r.b);
        }
        EXPECT_EQ(tensor(*m, 85).c, 128);
        EXPECT_EQ(tensor(*m, 86).h, 1);
        EXPECT_EQ(tensor(*m, 86).c, 128);
    }
}

TEST(ModelTables, SubjectResizeAndTransposedConvolution) {
    for (const Model* m : {&fx::subjectSquareModel, &fx::subjectWideModel}) {
        int resizes = 0;
        for (int32_t i = 0; i < m->layerCount; ++i) {
            const LayerDesc& d = m->layers[i];
            if (d.kind == code(LayerKind::Resize)) {
                ++resizes;  // bilinear, half-pixel centres, no align-corners
                EXPECT_EQ((std::array<int32_t, 3>{d.strideX, d.strideY, d.padding}), (std::array<int32_t, 3>{0, 1, 0}));
            }
            EXPECT_EQ(d.activation, 0) << "activations are separate layers";
        }
        EXPECT_EQ(resizes, 3);
        const LayerDesc& t = m->layers[134];
        EXPECT_EQ(t.kind, code(LayerKind::TransposeConv));
        EXPECT_EQ((std::array<int32_t, 5>{t.strideX, t.strideY, t.padding, t.kernelH, t.kernelW}),
                  (std::array<int32_t, 5>{2, 2, 1, 2, 2}));
        EXPECT_EQ(m->layers[135].kind, code(LayerKind::Sigmoid));
    }
}

TEST(ModelTables, FaceOutputsAreFlattenedAndJoinedEndToEnd) {
    const Model& m = fx::faceModel;
    for (int32_t i = 84; i <= 87; ++i) {
        EXPECT_EQ(m.layers[i].kind, code(LayerKind::Copy));
        EXPECT_EQ(m.layers[i].inputA, i - 3);
    }
    const LayerDesc& scores = m.layers[88];
    const LayerDesc& boxes = m.layers[89];
    EXPECT_EQ((std::array<int32_t, 4>{scores.kind, scores.inputA, scores.inputB, scores.strideX}),
              (std::array<int32_t, 4>{code(LayerKind::Concat), 85, 86, 1}));
    EXPECT_EQ((std::array<int32_t, 4>{boxes.kind, boxes.inputA, boxes.inputB, boxes.strideX}),
              (std::array<int32_t, 4>{code(LayerKind::Concat), 87, 88, 1}));
    // Heads: scores and boxes from feature A (tensor 58) and B (tensor 80).
    EXPECT_EQ(m.layers[80].inputA, 58);
    EXPECT_EQ(m.layers[81].inputA, 80);
    EXPECT_EQ(m.layers[82].inputA, 58);
    EXPECT_EQ(m.layers[83].inputA, 80);
}

// Channel pads of the widening residual units: channels added behind.
TEST(ModelTables, FacePadsAddChannelsBehind) {
    int pads = 0;
    for (int32_t i = 0; i < fx::faceModel.layerCount; ++i) {
        const LayerDesc& d = fx::faceModel.layers[i];
        if (d.kind != code(LayerKind::Pad)) continue;
        ++pads;
        const int32_t added = tensor(fx::faceModel, d.output).c - tensor(fx::faceModel, d.inputA).c;
        EXPECT_EQ((std::array<int32_t, 6>{d.strideX, d.strideY, d.padding, d.activation, d.weightOffset, d.biasOffset}),
                  (std::array<int32_t, 6>{0, 0, 0, 0, 0, added}));
        EXPECT_GT(added, 0);
    }
    EXPECT_EQ(pads, 11);
}

// Explicit one-pixel pads only before the five stride-2 layers, which are
// Valid; every other convolution is Same; Relu6 in the encoder, Relu after.
TEST(ModelTables, DepthPaddingAndActivations) {
    const Model& m = fx::depthModel;
    std::vector<int32_t> pads;
    for (int32_t i = 0; i < m.layerCount; ++i) {
        SCOPED_TRACE("layer " + std::to_string(i));
        const LayerDesc& d = m.layers[i];
        if (d.kind == code(LayerKind::Pad)) {
            pads.push_back(i);
            EXPECT_EQ(
                (std::array<int32_t, 6>{d.strideX, d.strideY, d.padding, d.activation, d.weightOffset, d.biasOffset}),
                (std::array<int32_t, 6>{1, 1, 1, 1, 0, 0}));
            EXPECT_EQ(m.layers[i + 1].strideX, 2);
            continue;
        }
        if (weighted(d.kind)) {
            const bool afterPad = i > 0 && m.layers[i - 1].kind == code(LayerKind::Pad);
            EXPECT_EQ(d.padding, afterPad ? 1 : 0);
            EXPECT_EQ(d.strideX, afterPad ? 2 : 1);
            EXPECT_EQ(d.activation, i <= 31 ? 2 : 1);
        } else {
            EXPECT_EQ(d.activation, 0);
        }
        if (d.kind == code(LayerKind::Resize)) {  // nearest, no align-corners, no half-pixel
            EXPECT_EQ((std::array<int32_t, 3>{d.strideX, d.strideY, d.padding}), (std::array<int32_t, 3>{0, 0, 1}));
        }
    }
    EXPECT_EQ(pads, (std::vector<int32_t>{0, 4, 9, 14, 27}));
    // The decoder's sums add the up-sampled map and the skip.
    EXPECT_EQ((std::array<int32_t, 2>{m.layers[38].inputA, m.layers[38].inputB}), (std::array<int32_t, 2>{38, 14}));
    EXPECT_EQ((std::array<int32_t, 2>{m.layers[42].inputA, m.layers[42].inputB}), (std::array<int32_t, 2>{42, 9}));
    EXPECT_EQ((std::array<int32_t, 2>{m.layers[46].inputA, m.layers[46].inputB}), (std::array<int32_t, 2>{46, 4}));
}

}  // namespace
