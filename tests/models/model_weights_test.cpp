// The embedded weights are the model files' values: binary16 carried over bit
// for bit from the MediaPipe files, FastDepth's int8 dequantised and rounded
// to nearest. Checked with a decoding of our own, not the engine's.
#include "filter_order.h"
#include "fx/nn/model.h"
#include "half_reference.h"
#include "tflite.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

using fx::LayerDesc;
using fx::LayerKind;
using fx::Model;
using fx::modelimport::byTapIndex;
using zoqtest::halfFinite;
using zoqtest::halfValue;
using zoqtest::nearestHalf;

using Bytes = std::vector<uint8_t>;

std::string sourceDir() {
    const char* dir = std::getenv("ZOQ_SOURCE_DIR");
    return dir ? dir : ZOQ_SOURCE_ROOT;
}

Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool depthFilePresent() { return ZOQ_DEPTH_WEIGHTS != 0; }

int32_t code(LayerKind kind) { return static_cast<int32_t>(kind); }

bool weighted(const LayerDesc& d) {
    return d.kind == code(LayerKind::Conv) || d.kind == code(LayerKind::DepthwiseConv) ||
           d.kind == code(LayerKind::TransposeConv);
}

// Weight and bias blocks of every weighted layer, as [begin, end) indices.
struct Block {
    int32_t layer, begin, end;
};

std::vector<Block> blocks(const Model& m) {
    std::vector<Block> out;
    for (int32_t i = 0; i < m.layerCount; ++i) {
        const LayerDesc& d = m.layers[i];
        if (!weighted(d)) continue;
        const int32_t channels = m.tensors[d.output].c;
        out.push_back({i, d.weightOffset, d.biasOffset});
        out.push_back({i, d.biasOffset, d.biasOffset + channels});
    }
    return out;
}

struct MediaPipeCase {
    const char* file;
    const Model& model;
};

const MediaPipeCase kMediaPipe[] = {
    {"selfie_segmentation.tflite", fx::subjectSquareModel},
    {"selfie_segmentation_landscape.tflite", fx::subjectWideModel},
    {"face_detection_short_range.tflite", fx::faceModel},
};

// TFLite keeps conv filters [out][kh][kw][in] and depthwise ones [1][kh][kw][c],
// the stored orders, so every block, its Conv filter read back from by tap,
// is a run of the file's own bytes.
TEST(ModelWeights, MediaPipeBlocksAreRunsOfTheFileBytes) {
    for (const MediaPipeCase& c : kMediaPipe) {
        SCOPED_TRACE(c.file);
        const Bytes file = readFile(sourceDir() + "/models/mediapipe/" + c.file);
        ASSERT_GT(file.size(), 100000u);
        for (const Block& b : blocks(c.model)) {
            std::vector<uint8_t> run(2 * static_cast<size_t>(b.end - b.begin));
            for (int32_t i = b.begin; i < b.end; ++i) {
                const uint16_t half = c.model.weights[byTapIndex(c.model, static_cast<size_t>(i))];
                run[2 * (i - b.begin)] = static_cast<uint8_t>(half & 0xFF);
                run[2 * (i - b.begin) + 1] = static_cast<uint8_t>(half >> 8);
            }
            const auto found =
                std::search(file.begin(), file.end(), std::boyer_moore_horspool_searcher(run.begin(), run.end()));
            EXPECT_NE(found, file.end()) << "layer " << b.layer << " values " << b.begin << "-" << b.end;
        }
    }
}

// Values decoded from the files with an unrelated binary16 reader, at their
// places in the stored order.
TEST(ModelWeights, KnownValues) {
    struct Case {
        const Model& model;
        int32_t index;
        double value;
    };
    const Case cases[] = {
        {fx::subjectSquareModel, 0, -13.625},        {fx::subjectSquareModel, 1, 3.47265625},
        {fx::subjectSquareModel, 432, -0.978515625}, {fx::subjectSquareModel, 106400, 0.53271484375},
        {fx::subjectWideModel, 0, 0.61376953125},    {fx::subjectWideModel, 432, 1.953125},
        {fx::subjectWideModel, 106400, 0.2734375},   {fx::faceModel, 0, 0.046112060546875},
        {fx::faceModel, 1800, 0.08843994140625},     {fx::faceModel, 101294, -0.9287109375},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("weight " + std::to_string(c.index));
        const size_t embedded = byTapIndex(c.model, static_cast<size_t>(c.index));
        EXPECT_EQ(static_cast<double>(halfValue(c.model.weights[embedded])), c.value);
    }
}

// Trained, not random or empty: every value finite, every layer's weights
// varied and of sensible size. (Biases may be all zero: the face model's
// depthwise layers have none worth keeping.)
void expectTrained(const Model& m) {
    for (int32_t i = 0; i < m.layerCount; ++i) {
        const LayerDesc& d = m.layers[i];
        if (!weighted(d)) continue;
        SCOPED_TRACE("layer " + std::to_string(i));
        const int32_t end = d.biasOffset + m.tensors[d.output].c;
        for (int32_t k = d.weightOffset; k < end; ++k) ASSERT_TRUE(halfFinite(m.weights[k]));
        std::set<uint16_t> distinct(m.weights + d.weightOffset, m.weights + d.biasOffset);
        long double sum = 0;
        for (int32_t k = d.weightOffset; k < d.biasOffset; ++k) sum += std::fabs(halfValue(m.weights[k]));
        const int32_t count = d.biasOffset - d.weightOffset;
        EXPECT_GE(static_cast<int32_t>(distinct.size()), std::min(count, 8) / 2 + 1);
        const long double mean = sum / count;
        EXPECT_GT(mean, 1e-4L);
        EXPECT_LT(mean, 20.0L);
    }
}

TEST(ModelWeights, MediaPipeWeightsLookTrained) {
    for (const MediaPipeCase& c : kMediaPipe) {
        SCOPED_TRACE(c.file);
        expectTrained(c.model);
    }
}

TEST(ModelWeights, DepthWeightsLookTrained) {
    if (!depthFilePresent())
        GTEST_SKIP() << "depth model file " << ZOQ_DEPTH_MODEL_FILE
                     << " not found at configure time: the depth weights are all zero";
    expectTrained(fx::depthModel);
}

// Every depth weight is the nearest binary16 to scale x q of the file, with
// the file read by the import's reader but dequantised here.
TEST(ModelWeights, DepthWeightsAreRoundedFileValues) {
    if (!depthFilePresent())
        GTEST_SKIP() << "depth model file " << ZOQ_DEPTH_MODEL_FILE
                     << " not found at configure time: the depth weights are all zero";
    using namespace fx::modelimport;
    const Bytes file = readFile(ZOQ_DEPTH_MODEL_FILE);
    const TfGraph g = readTfLite(file);
    std::vector<const TfOp*> convs;
    for (const TfOp& op : g.ops)
        if (op.code == kTfConv || op.code == kTfDepthwiseConv) convs.push_back(&op);

    const Model& m = fx::depthModel;
    size_t next = 0;
    for (int32_t i = 0; i < m.layerCount; ++i) {
        const LayerDesc& d = m.layers[i];
        if (!weighted(d)) continue;
        SCOPED_TRACE("layer " + std::to_string(i));
        ASSERT_LT(next, convs.size());
        const TfOp& op = *convs[next++];
        const TfTensor& w = g.tensors[static_cast<size_t>(op.inputs[1])];
        const TfTensor& b = g.tensors[static_cast<size_t>(op.inputs[2])];
        const int32_t channels = m.tensors[d.output].c;
        const int32_t count = d.biasOffset - d.weightOffset;
        ASSERT_EQ(w.dataSize, static_cast<size_t>(count));
        ASSERT_EQ(b.dataSize, 4u * static_cast<size_t>(channels));
        const bool depthwise = d.kind == code(LayerKind::DepthwiseConv);
        int mismatches = 0;
        for (int32_t k = 0; k < count; ++k) {
            const int32_t channel = depthwise ? k % channels : k / (count / channels);
            const auto q = static_cast<int8_t>(w.data[k]);
            const uint16_t want = nearestHalf(static_cast<long double>(w.scales[channel]) * q);
            mismatches += m.weights[byTapIndex(m, static_cast<size_t>(d.weightOffset + k))] != want;
        }
        for (int32_t c = 0; c < channels; ++c) {
            int32_t q;
            std::memcpy(&q, b.data + 4 * c, 4);
            const uint16_t want = nearestHalf(static_cast<long double>(b.scales[c]) * q);
            mismatches += m.weights[d.biasOffset + c] != want;
        }
        EXPECT_EQ(mismatches, 0);
    }
    EXPECT_EQ(next, convs.size());
}

TEST(ModelWeights, DepthWeightsAreZeroWithoutTheFile) {
    if (depthFilePresent()) GTEST_SKIP() << "depth weights are embedded from " << ZOQ_DEPTH_MODEL_FILE;
    for (int32_t i = 0; i < fx::depthModel.weightCount; ++i) ASSERT_EQ(fx::depthModel.weights[i], 0);
}

}  // namespace
