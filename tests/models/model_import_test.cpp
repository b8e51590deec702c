// zoq-model-import: the checks against each architecture, robustness against
// damaged files, binary16 rounding, and the command line's exit status.
#include "architecture.h"
#include "filter_order.h"
#include "convert.h"
#include "flatbuffer.h"
#include "fx/nn/model.h"
#include "half_reference.h"
#include "tflite.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace fx::modelimport;

std::string sourceDir() {
    const char* dir = std::getenv("ZOQ_SOURCE_DIR");
    return dir ? dir : ZOQ_SOURCE_ROOT;
}

std::string mediapipe(const std::string& file) { return sourceDir() + "/models/mediapipe/" + file; }

Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

const Architecture& arch(const char* name) {
    const Architecture* a = findArchitecture(name);
    if (!a) throw std::runtime_error(std::string("no architecture ") + name);
    return *a;
}

// The message of the ImportError that importing `file` as `model` raises;
// empty when the import succeeds.
std::string importError(const char* model, const Bytes& file) {
    try {
        importWeights(arch(model), file);
    } catch (const ImportError& e) {
        return e.what();
    }
    return {};
}

TEST(ModelImport, GeneratedTablesAndWeightsMatchAFreshImport) {
    struct Case {
        const char* name;
        const char* file;
        const fx::Model& model;
    };
    const Case cases[] = {
        {"subject-square", "selfie_segmentation.tflite", fx::subjectSquareModel},
        {"subject-wide", "selfie_segmentation_landscape.tflite", fx::subjectWideModel},
        {"face", "face_detection_short_range.tflite", fx::faceModel},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Architecture& a = arch(c.name);
        ASSERT_EQ(static_cast<int32_t>(a.layers.size()), c.model.layerCount);
        ASSERT_EQ(static_cast<int32_t>(a.tensors.size()), c.model.tensorCount);
        EXPECT_EQ(0, std::memcmp(a.layers.data(), c.model.layers, a.layers.size() * sizeof(fx::LayerDesc)));
        EXPECT_EQ(0, std::memcmp(a.tensors.data(), c.model.tensors, a.tensors.size() * sizeof(fx::TensorDesc)));
        const std::vector<uint16_t> weights = importWeights(a, readFile(mediapipe(c.file)));
        ASSERT_EQ(static_cast<int32_t>(weights.size()), c.model.weightCount);
        EXPECT_EQ(filtersByTap(c.model, weights),
                  std::vector<uint16_t>(c.model.weights, c.model.weights + c.model.weightCount));
    }
}

// A 2 x 1 x 3 -> 2 filter moves to [row][column][in][out], the depthwise
// filter and the biases around it stay where they are, and byTapIndex says
// where every stored weight went, on the embedded models too.
TEST(ModelImport, FiltersByTapMoveOnlyConvFilters) {
    const fx::TensorDesc tensors[] = {{1, 4, 4, 3}, {1, 4, 4, 2}, {1, 4, 4, 2}};
    fx::LayerDesc conv{};
    conv.kind = static_cast<int32_t>(fx::LayerKind::Conv);
    conv.inputB = -1;
    conv.output = 1;
    conv.weightOffset = 1;
    conv.biasOffset = 13;
    conv.kernelH = 2;
    conv.kernelW = 1;
    fx::LayerDesc depthwise = conv;
    depthwise.kind = static_cast<int32_t>(fx::LayerKind::DepthwiseConv);
    depthwise.inputA = 1;
    depthwise.output = 2;
    depthwise.weightOffset = 15;
    depthwise.biasOffset = -1;
    const fx::LayerDesc layers[] = {conv, depthwise};
    std::vector<uint16_t> stored(19);
    for (size_t i = 0; i < stored.size(); ++i) stored[i] = static_cast<uint16_t>(100 + i);
    const fx::Model model{tensors, 3, layers, 2, stored.data(), 19, 0, 2, -1, 1, fx::FilterOrder::Stored};
    // Stored [out][tap]: out 0 holds 101-106, out 1 107-112.
    const std::vector<uint16_t> expected{100, 101, 107, 102, 108, 103, 109, 104, 110, 105,
                                         111, 106, 112, 113, 114, 115, 116, 117, 118};
    const std::vector<uint16_t> byTap = filtersByTap(model, stored);
    EXPECT_EQ(byTap, expected);
    for (size_t i = 0; i < stored.size(); ++i) EXPECT_EQ(byTap[byTapIndex(model, i)], stored[i]) << i;

    for (const fx::Model* m : {&fx::subjectSquareModel, &fx::faceModel}) {
        std::vector<uint16_t> positions(static_cast<size_t>(m->weightCount));
        for (size_t i = 0; i < positions.size(); ++i) positions[i] = static_cast<uint16_t>(i * 7919);
        const std::vector<uint16_t> moved = filtersByTap(*m, positions);
        for (size_t i = 0; i < positions.size(); ++i) ASSERT_EQ(moved[byTapIndex(*m, i)], positions[i]) << i;
    }
}

// A file of another model fails on its first differing layers, naming model,
// layer and field.
TEST(ModelImport, RejectsAFileOfAnotherArchitecture) {
    struct Case {
        const char* model;
        const char* file;
        std::vector<std::string> mentions;
    };
    const Case cases[] = {
        {"subject-square",
         "face_detection_short_range.tflite",
         {"model 'subject-square'", "the file has 90 layers, expected 136",
          "layer 0 (Conv, file operator 2 CONV_2D): field kernel height: file has 5, expected 3"}},
        {"subject-wide",
         "selfie_segmentation.tflite",
         {"model 'subject-wide'", "input shape: file has 1x256x256x3, expected 1x144x256x3",
          "layer 6 (GlobalAvgPool, file operator 12 AVERAGE_POOL_2D): field stride x: file has 64, "
          "expected 0"}},
        {"subject-square",
         "selfie_segmentation_landscape.tflite",
         {"layer 6 (GlobalAvgPool, file operator 12 MEAN): field padding: file has 0, expected 1"}},
        {"face", "selfie_segmentation.tflite", {"model 'face'", "layer 0 (Conv", "field kernel height"}},
        {"depth", "face_detection_short_range.tflite", {"model 'depth'", "layer 0 (Pad", "field kind"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " from " + c.file);
        const std::string message = importError(c.model, readFile(mediapipe(c.file)));
        ASSERT_FALSE(message.empty());
        for (const std::string& m : c.mentions) EXPECT_NE(message.find(m), std::string::npos) << message;
    }
}

// Every prefix of a file is rejected with an error, never read past its end.
TEST(ModelImport, RejectsTruncatedFiles) {
    const Bytes file = readFile(mediapipe("face_detection_short_range.tflite"));
    ASSERT_GT(file.size(), 200000u);
    std::vector<size_t> lengths = {0, 1, 3, 4, 7, 8, 12, 64, 1000};
    for (size_t n = 4099; n < file.size(); n += 9973) lengths.push_back(n);
    lengths.push_back(file.size() - 1);
    for (size_t n : lengths) {
        SCOPED_TRACE("length " + std::to_string(n));
        const std::string message = importError("face", Bytes(file.begin(), file.begin() + n));
        EXPECT_FALSE(message.empty());
    }
    EXPECT_NE(importError("face", Bytes(file.begin(), file.begin() + 3)).find("not a TensorFlow Lite model"),
              std::string::npos);
}

// Damage outside the weight data (offsets, vtables, shapes, options) ends in
// an ImportError or, where it changes nothing that matters, in success; never
// in a crash or another exception. The sanitizer build checks the reads.
TEST(ModelImport, SurvivesDamagedStructure) {
    const Bytes file = readFile(mediapipe("face_detection_short_range.tflite"));
    const TfGraph g = readTfLite(file);
    std::vector<bool> isData(file.size(), false);
    for (const TfTensor& t : g.tensors)
        if (t.data)
            for (size_t i = 0; i < t.dataSize; ++i) isData[static_cast<size_t>(t.data - file.data()) + i] = true;
    std::vector<size_t> structure;
    for (size_t i = 0; i < file.size(); ++i)
        if (!isData[i]) structure.push_back(i);
    ASSERT_GT(structure.size(), 1000u);

    std::mt19937 random(1234);
    int rejected = 0;
    for (int trial = 0; trial < 300; ++trial) {
        Bytes damaged = file;
        const int hits = 1 + trial % 3;
        for (int h = 0; h < hits; ++h) damaged[structure[random() % structure.size()]] = static_cast<uint8_t>(random());
        try {
            EXPECT_EQ(importWeights(arch("face"), damaged).size(), 101390u);
        } catch (const ImportError&) {
            ++rejected;
        }
    }
    EXPECT_GT(rejected, 30);
}

TEST(ModelImport, RoundsToNearestBinary16TiesToEven) {
    struct Case {
        int64_t m;
        int e;
        uint16_t half;
    };
    const Case cases[] = {
        {1, 0, 0x3C00},      {-1, 0, 0xBC00},   {0, 0, 0x0000},
        {65504, 0, 0x7BFF},  {1, -24, 0x0001},  {1, -25, 0x0000},  // tie to even: zero
        {3, -25, 0x0002},    {3, -26, 0x0001},  {1, -14, 0x0400},
        {2047, -25, 0x0400}, {2049, 0, 0x6800}, {2051, 0, 0x6802},  // ties to even
        {2050, 0, 0x6801},   {-3, -26, 0x8001}, {int64_t{1} << 40, -40, 0x3C00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.m) + " x 2^" + std::to_string(c.e));
        EXPECT_EQ(halfFromScaled(c.m, c.e), c.half);
    }
    EXPECT_THROW(halfFromScaled(65520, 0), ImportError);  // rounds to infinity
    EXPECT_THROW(halfFromScaled(1, 16), ImportError);

    // Against the nearest of all binary16 values, for int8 and int32 weights
    // with 24-bit scales, as dequantisation produces them.
    std::mt19937_64 random(99);
    for (int i = 0; i < 20000; ++i) {
        const int64_t q = i % 2 ? static_cast<int8_t>(random()) : static_cast<int32_t>(random());
        const int64_t scale = static_cast<int64_t>((random() >> 40) | (1u << 23));
        const int e = -60 + static_cast<int>(random() % 40);
        const int64_t m = q * scale;
        const long double value = std::ldexp(static_cast<long double>(m), e);
        if (std::fabs(value) > 65504) continue;
        ASSERT_EQ(halfFromScaled(m, e), zoqtest::nearestHalf(value)) << m << " x 2^" << e;
    }
}

// The command line: status 1 and a message naming model, layer and field for
// a mismatching file; no output file left behind.
struct ToolRun {
    int status;
    std::string errors;
};

ToolRun runTool(const std::string& args) {
    const std::string errFile = ::testing::TempDir() + "zoq_model_import_stderr.txt";
    const std::string command = "\"" ZOQ_MODEL_IMPORT_TOOL "\" " + args + " 2>\"" + errFile + "\"";
    const int raw = std::system(command.c_str());
    const Bytes err = readFile(errFile);
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, std::string(err.begin(), err.end())};
}

TEST(ModelImport, CommandLineFailsLoudly) {
    const std::string out = ::testing::TempDir() + "zoq_model_import_out.cpp";
    const std::string truncated = ::testing::TempDir() + "zoq_truncated.tflite";
    const Bytes face = readFile(mediapipe("face_detection_short_range.tflite"));
    writeFile(truncated, Bytes(face.begin(), face.begin() + 5000));
    struct Case {
        std::string args;
        int status;
        std::string mention;
    };
    const Case cases[] = {
        {"subject-square \"" + mediapipe("face_detection_short_range.tflite") + "\" \"" + out + "\"", 1,
         "model 'subject-square': layer 0 (Conv, file operator 2 CONV_2D): field kernel height"},
        {"face \"" + truncated + "\" \"" + out + "\"", 1, "corrupt flatbuffer"},
        {"face \"" + mediapipe("no_such_file.tflite") + "\" \"" + out + "\"", 1, "cannot open"},
        {"no-such-model x \"" + out + "\"", 2, "unknown model 'no-such-model'"},
        {"face", 2, "usage"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        std::remove(out.c_str());
        const ToolRun run = runTool(c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_NE(run.errors.find(c.mention), std::string::npos) << run.errors;
        EXPECT_FALSE(std::ifstream(out).good()) << "no output after a failure";
    }

    std::remove(out.c_str());
    const ToolRun ok = runTool("face \"" + mediapipe("face_detection_short_range.tflite") + "\" \"" + out + "\"");
    EXPECT_EQ(ok.status, 0) << ok.errors;
    EXPECT_TRUE(std::ifstream(out).good());
    std::remove(out.c_str());
}

}  // namespace
