// zoq-model-import on TensorFlow.js graph models: the person detector's file
// against its architecture, every refusal naming the model, the node and the
// attribute, the storages of the weights manifest, and the JSON reader.
#include "architecture.h"
#include "filter_order.h"
#include "flatbuffer.h"
#include "fx/nn/model.h"
#include "json.h"
#include "tfjs.h"
#include "tfjs_convert.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace fx::modelimport;

std::string sourceDir() {
    const char* dir = std::getenv("ZOQ_SOURCE_DIR");
    return dir ? dir : ZOQ_SOURCE_ROOT;
}

Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string movenetJson() {
    const Bytes b = readFile(sourceDir() + "/models/movenet/movenet-multipose.json");
    return std::string(b.begin(), b.end());
}

const Bytes& movenetWeights() {
    static const Bytes bytes = readFile(sourceDir() + "/models/movenet/movenet-multipose.bin");
    return bytes;
}

const Architecture& detector() { return *findArchitecture("person-detector"); }

// The message of the ImportError that importing the text and weights raises;
// empty when the import succeeds.
std::string importError(const std::string& json, const Bytes& weights) {
    try {
        importTfjsWeights(detector(), readTfjs(json, [&](const std::string&) { return weights; }));
    } catch (const ImportError& e) {
        return e.what();
    }
    return {};
}

TEST(TfjsImport, GeneratedTablesAndWeightsMatchAFreshImport) {
    const Architecture& a = detector();
    const fx::Model& m = fx::personDetectorModel;
    EXPECT_EQ(m.filterOrder, fx::FilterOrder::ByTap);
    ASSERT_EQ(static_cast<int32_t>(a.layers.size()), m.layerCount);
    ASSERT_EQ(static_cast<int32_t>(a.tensors.size()), m.tensorCount);
    EXPECT_EQ(0, std::memcmp(a.layers.data(), m.layers, a.layers.size() * sizeof(fx::LayerDesc)));
    EXPECT_EQ(0, std::memcmp(a.tensors.data(), m.tensors, a.tensors.size() * sizeof(fx::TensorDesc)));
    const TfjsGraph g = readTfjs(movenetJson(), [](const std::string& name) {
        EXPECT_EQ(name, "movenet-multipose.bin");
        return movenetWeights();
    });
    const std::vector<uint16_t> weights = importTfjsWeights(a, g);
    ASSERT_EQ(static_cast<int32_t>(weights.size()), m.weightCount);
    const std::vector<uint16_t> byTap = filtersByTap(m, weights);
    EXPECT_EQ(0, std::memcmp(byTap.data(), m.weights, byTap.size() * 2));

    // The first convolution's filter, [row][column][in][out] in the file, is
    // imported as [out][row][column][in] and embedded by tap, which is the
    // file's order again, its binary16 bits unchanged.
    const TfjsConstant& filter = g.constants.at(
        "StatefulPartitionedCall/center_net_mobile_net_v2fpn_feature_extractor/model_1/model/Conv1/"
        "Conv2D_weights");
    ASSERT_EQ(filter.shape, (std::vector<int64_t>{3, 3, 3, 48}));
    const fx::LayerDesc& first = m.layers[0];
    for (const int o : {0, 17, 47})
        for (const int y : {0, 2})
            for (const int i : {0, 2}) {
                const size_t file = static_cast<size_t>(((y * 3 + 1) * 3 + i) * 48 + o);
                const uint16_t bits = static_cast<uint16_t>(filter.bytes[2 * file] | filter.bytes[2 * file + 1] << 8);
                EXPECT_EQ(weights[first.weightOffset + ((o * 3 + y) * 3 + 1) * 3 + i], bits);
                EXPECT_EQ(m.weights[first.weightOffset + file], bits);
            }
}

TEST(TfjsImport, RefusesWhatItDoesNotFollowNamingNodeAndAttribute) {
    const std::string conv = "Conv1_relu/Relu6\"";
    struct Case {
        const char* what;
        std::string anchor;  // the change is made after the first occurrence of this
        std::string from, to;
        std::vector<std::string> said;
    };
    const Case cases[] = {
        {"dilation",
         conv,
         "\"dilations\":{\"list\":{\"i\":[\"1\",\"1\"",
         "\"dilations\":{\"list\":{\"i\":[\"1\",\"2\"",
         {"node 'StatefulPartitionedCall/center_net_mobile_net_v2fpn_feature_extractor/model_1/model/Conv1_relu/"
          "Relu6' (_FusedConv2D)",
          "attribute 'dilations'", "[1, 2, 1, 1]"}},
        {"unknown attribute",
         conv,
         "\"use_cudnn_on_gpu\":{\"b\":true}",
         "\"use_cudnn_on_gpu\":{\"b\":true},\"winograd\":{\"b\":true}",
         {"Conv1_relu/Relu6' (_FusedConv2D)", "attribute 'winograd' is not an attribute the import knows"}},
        {"fused LeakyRelu",
         conv,
         "\"UmVsdTY=\"",
         "\"TGVha3lSZWx1\"",
         {"Conv1_relu/Relu6' (_FusedConv2D)", "attribute 'fused_ops'", "'LeakyRelu'"}},
        {"NCHW",
         conv,
         "\"data_format\":{\"s\":\"TkhXQw==\"}",
         "\"data_format\":{\"s\":\"TkNIVw==\"}",
         {"attribute 'data_format'", "'NCHW'"}},
        {"explicit padding",
         conv,
         "\"padding\":{\"s\":\"U0FNRQ==\"}",
         "\"padding\":{\"s\":\"RVhQTElDSVQ=\"}",
         {"attribute 'padding'", "'EXPLICIT'"}},
        {"unknown operator",
         "\"name\":\"StatefulPartitionedCall/Sigmoid\"",
         "\"op\":\"Sigmoid\"",
         "\"op\":\"Tanh\"",
         {"node 'StatefulPartitionedCall/Sigmoid' (Tanh)", "operator 'Tanh' is not supported"}},
        {"truncating cast",
         "\"name\":\"StatefulPartitionedCall/Cast\"",
         "\"Truncate\":{\"b\":false}",
         "\"Truncate\":{\"b\":true}",
         {"node 'StatefulPartitionedCall/Cast' (Cast)", "attribute 'Truncate'"}},
        {"align corners",
         "up_sampling2d/resize/ResizeBilinear\"",
         "\"align_corners\":{\"b\":false}",
         "\"align_corners\":{\"b\":true}",
         {"ResizeBilinear' ResizeBilinear", "field stride x: file has 1, expected 0"}},
        {"a graph of layers",
         "",
         "\"format\": \"graph-model\"",
         "\"format\": \"layers-model\"",
         {"not a TensorFlow.js graph model"}},
        {"a cut node missing",
         "",
         "\"name\":\"StatefulPartitionedCall/Sigmoid_1\"",
         "\"name\":\"StatefulPartitionedCall/Sigmoid_one\"",
         {"no node 'StatefulPartitionedCall/Sigmoid_1'"}},
    };
    const std::string json = movenetJson();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string changed = json;
        const size_t anchor = changed.find(c.anchor);
        ASSERT_NE(anchor, std::string::npos);
        const size_t at = changed.find(c.from, anchor);
        ASSERT_NE(at, std::string::npos);
        changed.replace(at, c.from.size(), c.to);
        const std::string error = importError(changed, movenetWeights());
        ASSERT_FALSE(error.empty());
        for (const std::string& s : c.said) EXPECT_NE(error.find(s), std::string::npos) << error;
    }
}

TEST(TfjsImport, RefusesWeightFilesThatDoNotFitTheManifest) {
    Bytes shorter = movenetWeights();
    shorter.resize(shorter.size() - 2);
    Bytes longer = movenetWeights();
    longer.push_back(0);
    const std::string json = movenetJson();
    EXPECT_NE(importError(json, shorter).find("beyond the 9448836 bytes of its group's files"), std::string::npos);
    EXPECT_NE(importError(json, longer).find("hold 9448839 bytes, its weights use 9448838"), std::string::npos);
    EXPECT_NE(importError(json.substr(0, json.size() / 2), movenetWeights()).find("JSON line"), std::string::npos);
}

// A graph of one convolution, its weights stored in each of the manifest's
// storages: the values are the format's (min + scale x q for the affine ones),
// rounded to binary16.
TEST(TfjsImport, TakesEveryStorageOfTheManifest) {
    Architecture a;
    a.name = "tiny";
    a.tensors = {{1, 2, 2, 3}, {1, 2, 2, 2}};
    fx::LayerDesc conv{};
    conv.kind = static_cast<int32_t>(fx::LayerKind::Conv);
    conv.inputA = 0;
    conv.inputB = -1;
    conv.output = 1;
    conv.strideX = conv.strideY = 1;
    conv.weightOffset = 0;
    conv.biasOffset = 6;
    conv.kernelH = conv.kernelW = 1;
    a.layers = {conv};
    a.weightCount = 8;
    a.outputIndex = 1;
    a.cutNodes = {"conv"};
    a.inputScale = 0.5f;
    a.inputOffset = 1.0f;

    const std::string graph =
        R"({"format":"graph-model","modelTopology":{"node":[)"
        R"({"name":"in","op":"Placeholder","attr":{"dtype":{"type":"DT_FLOAT"},"shape":{"shape":{"dim":[{"size":"1"},{"size":"-1"},{"size":"-1"},{"size":"3"}]}}}},)"
        R"({"name":"s","op":"Const","attr":{"dtype":{"type":"DT_FLOAT"},"value":{"tensor":{}}}},)"
        R"({"name":"o","op":"Const","attr":{"dtype":{"type":"DT_FLOAT"},"value":{"tensor":{}}}},)"
        R"({"name":"f","op":"Const","attr":{"dtype":{"type":"DT_FLOAT"},"value":{"tensor":{}}}},)"
        R"({"name":"b","op":"Const","attr":{"dtype":{"type":"DT_FLOAT"},"value":{"tensor":{}}}},)"
        R"({"name":"scaled","op":"Mul","input":["in","s"],"attr":{"T":{"type":"DT_FLOAT"}}},)"
        R"({"name":"shifted","op":"Sub","input":["scaled","o"],"attr":{"T":{"type":"DT_FLOAT"}}},)"
        R"({"name":"conv","op":"_FusedConv2D","input":["shifted","f","b"],"attr":{"T":{"type":"DT_FLOAT"},)"
        R"("strides":{"list":{"i":["1","1","1","1"]}},"padding":{"s":"U0FNRQ=="},"num_args":{"i":"1"},)"
        R"("fused_ops":{"list":{"s":["Qmlhc0FkZA=="]}}}}]},)"
        R"("weightsManifest":[{"paths":["w.bin"],"weights":[)"
        R"({"name":"s","shape":[],"dtype":"float32"},{"name":"o","shape":[3],"dtype":"float32"},)"
        R"({"name":"f","shape":[1,1,3,2],"dtype":"float32","quantization":{"dtype":"uint8","scale":0.5,"min":-1}},)"
        R"({"name":"b","shape":[2],"dtype":"float32","quantization":{"dtype":"uint16","scale":0.25,"min":2}}]}]})";
    Bytes bin;
    auto put = [&](const void* p, size_t n) {
        bin.insert(bin.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
    };
    const float scale = 0.5f, offsets[3] = {1.0f, 1.0f, 1.0f};
    put(&scale, 4);
    put(offsets, 12);
    const uint8_t filter[6] = {0, 1, 2, 3, 4, 255};  // [in][out]
    put(filter, 6);
    const uint8_t bias[4] = {1, 0, 0, 1};  // 1 and 256, little-endian
    put(bias, 4);

    const std::vector<uint16_t> w = importTfjsWeights(a, readTfjs(graph, [&](const std::string&) { return bin; }));
    // [out][in]: out 0 reads q 0, 2, 4; out 1 reads q 1, 3, 255.
    const std::vector<uint16_t> want = {0xBC00 /* -1 */,  0x0000 /* 0 */,     0x3C00 /* 1 */,    0xB800 /* -0.5 */,
                                        0x3800 /* 0.5 */, 0x57E8 /* 126.5 */, 0x4080 /* 2.25 */, 0x5420 /* 66 */};
    EXPECT_EQ(w, want);

    // The same graph scaling its input otherwise is refused at the layer
    // that reads it.
    a.inputScale = 0.25f;
    try {
        importTfjsWeights(a, readTfjs(graph, [&](const std::string&) { return bin; }));
        ADD_FAILURE() << "a graph scaling its input otherwise was taken";
    } catch (const ImportError& e) {
        EXPECT_NE(std::string(e.what()).find("node 'conv' (_FusedConv2D): reads the input scaled otherwise"),
                  std::string::npos)
            << e.what();
    }
}

TEST(TfjsImport, JsonReaderTakesJsonAndNothingElse) {
    const JsonValue v = parseJson(R"( {"a": [1, -2.5e3, "x\u00e9\ud83d\ude00\n", true, null, {}], "b": "7"} )");
    ASSERT_TRUE(v.isObject());
    const std::vector<JsonValue>& a = v.at("a", "v").array("a");
    ASSERT_EQ(a.size(), 6u);
    EXPECT_EQ(a[0].integer("a0"), 1);
    EXPECT_EQ(a[1].number("a1"), -2500.0);
    EXPECT_EQ(a[2].string("a2"), "x\xc3\xa9\xf0\x9f\x98\x80\n");
    EXPECT_TRUE(a[3].boolean("a3"));
    EXPECT_EQ(a[4].type(), JsonValue::Type::Null);
    EXPECT_EQ(v.at("b", "v").integer("b"), 7);  // 64-bit integers come as strings

    const char* const bad[] = {"",         "{",          "[1,]",        "{\"a\" 1}",   "01",
                               "1.",       "\"\\x\"",    "\"\\ud800\"", "[1] [2]",     "tru",
                               "\"a\nb\"", "{\"a\":1,}", "-",           "[\"\\u12\"]", "\"abc"};
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        EXPECT_THROW(parseJson(text), ImportError);
    }
    std::string deep(100, '[');
    deep += std::string(100, ']');
    EXPECT_THROW(parseJson(deep), ImportError);
    EXPECT_THROW(parseJson("[1.5]").array("x")[0].integer("x"), ImportError);
}

}  // namespace
