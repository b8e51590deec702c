// nn-run: runs one of the embedded models from the command line; kUsage
// below (nn-run --help) says how.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <stb_image.h>
#include <stb_image_resize.h>
#include <stb_image_write.h>

#include "fx/nn/isa.h"
#include "fx/nn/named_models.h"
#include "fx/nn/net.h"
#include "fx/nn/person_detector_model.h"

namespace {

using fx::NamedModel;
const auto& kModels = fx::kNamedModels;

struct Options {
    const NamedModel* model = nullptr;
    std::string in, image, out, out2, maskOut;
    int bench = 0;
    bool isaGiven = false;
    fx::Isa isa = fx::Isa::Reference;
};

const char* const kUsage =
    "usage: nn-run --model subject-square|subject-wide|face|depth|person-detector\n"
    "              (--in IN.f32 | --image PHOTO.png)\n"
    "              [--out OUT.f32] [--out2 OUT2.f32] [--mask-out MASK.png]\n"
    "              [--bench N] [--isa reference|sse|avx2|avx512|neon]\n"
    "\n"
    "Runs one of the embedded models. Raw tensors are little-endian float32,\n"
    "NHWC, row 0 at the top. A photo is resized to the model's input\n"
    "(stretched) and scaled as the model expects. --out2 is the face model's\n"
    "second output; --mask-out writes the person mask, or the depth normalised\n"
    "over its range with near bright, as an 8-bit PNG at the model's\n"
    "resolution; --bench N times N runs; --isa forces a kernel path.\n";

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "nn-run: %s\n", message.c_str());
    std::exit(1);
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (flag == "--help" || flag == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        }
        if (i + 1 >= argc) fail("missing value after " + flag);
        const char* value = argv[++i];
        if (flag == "--model") {
            for (const NamedModel& m : kModels) {
                if (std::strcmp(value, m.name) == 0) o.model = &m;
            }
            if (!o.model)
                fail(std::string("unknown model '") + value +
                     "' (subject-square, subject-wide, face, depth, person-detector)");
        } else if (flag == "--in") {
            o.in = value;
        } else if (flag == "--image") {
            o.image = value;
        } else if (flag == "--out") {
            o.out = value;
        } else if (flag == "--out2") {
            o.out2 = value;
        } else if (flag == "--mask-out") {
            o.maskOut = value;
        } else if (flag == "--bench") {
            char* end = nullptr;
            const long n = std::strtol(value, &end, 10);
            if (*value == '\0' || *end != '\0' || n < 1 || n > 1000000) fail("--bench needs a count from 1 to 1000000");
            o.bench = static_cast<int>(n);
        } else if (flag == "--isa") {
            if (!fx::isaFromName(value, &o.isa))
                fail(std::string("unknown isa '") + value + "' (reference, sse, avx2, avx512, neon)");
            o.isaGiven = true;
        } else {
            fail("unknown option " + flag);
        }
    }
    if (!o.model) fail("--model is required");
    if (o.in.empty() == o.image.empty()) fail("give exactly one of --in and --image");
    if (o.out.empty() && o.out2.empty() && o.maskOut.empty() && o.bench == 0) {
        fail("nothing to do: give --out, --out2, --mask-out or --bench");
    }
    const bool face = o.model->model == &fx::faceModel;
    if (!o.out2.empty() && !face) fail("--out2: this model has one output");
    if (!o.maskOut.empty() && (face || o.model->model == &fx::personDetectorModel))
        fail("--mask-out: this model gives boxes, not a picture");
    return o;
}

void readTensor(const std::string& path, fx::FloatBuffer& buffer, const fx::TensorDesc& t) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) fail("cannot open " + path);
    std::fseek(f, 0, SEEK_END);
    const long bytes = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    const size_t wanted = buffer.size() * sizeof(float);
    if (bytes < 0 || static_cast<size_t>(bytes) != wanted) {
        std::fclose(f);
        fail(path + ": " + std::to_string(bytes) + " bytes, the input " + std::to_string(t.h) + "x" +
             std::to_string(t.w) + "x" + std::to_string(t.c) + " needs " + std::to_string(wanted));
    }
    const size_t got = std::fread(buffer.data(), sizeof(float), buffer.size(), f);
    std::fclose(f);
    if (got != buffer.size()) fail("cannot read " + path);
}

void writeTensor(const std::string& path, const fx::FloatBuffer& buffer) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) fail("cannot create " + path);
    const size_t put = std::fwrite(buffer.data(), sizeof(float), buffer.size(), f);
    if (std::fclose(f) != 0 || put != buffer.size()) fail("cannot write " + path);
}

// Stretches the photo to the input size and scales the bytes like the
// plugin does: face in [-1, 1], the person detector by its model's own
// scaling, the others in [0, 1].
void readImage(const std::string& path, fx::FloatBuffer& buffer, const fx::TensorDesc& t, const fx::Model* model) {
    int w = 0, h = 0, channels = 0;
    unsigned char* pixels = stbi_load(path.c_str(), &w, &h, &channels, 3);
    if (!pixels) fail(path + ": " + stbi_failure_reason());
    std::vector<unsigned char> resized(static_cast<size_t>(t.w) * t.h * 3);
    const int ok = stbir_resize_uint8(pixels, w, h, 0, resized.data(), t.w, t.h, 0, 3);
    stbi_image_free(pixels);
    if (!ok) fail(path + ": cannot resize");
    for (size_t i = 0; i < resized.size(); ++i) {
        const float byte = resized[i];
        if (model == &fx::faceModel) {
            buffer[i] = byte * 0.007843138f - 1.0f;
        } else if (model == &fx::personDetectorModel) {
            buffer[i] = byte * fx::persondetector::kInputScale - fx::persondetector::kInputOffset;
        } else {
            buffer[i] = byte * 0.003921569f;
        }
    }
}

void writeMask(const std::string& path, const fx::FloatBuffer& values, const fx::TensorDesc& t, bool depth) {
    float low = INFINITY, high = -INFINITY;
    for (float v : values) {
        if (std::isfinite(v)) {
            low = std::min(low, v);
            high = std::max(high, v);
        }
    }
    std::vector<unsigned char> bytes(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        float v = values[i];
        if (depth) v = high > low ? (high - v) / (high - low) : 0.0f;  // near (small depth) is bright
        if (!std::isfinite(v)) v = 0.0f;
        bytes[i] = static_cast<unsigned char>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
    }
    if (!stbi_write_png(path.c_str(), t.w, t.h, 1, bytes.data(), t.w)) fail("cannot write " + path);
}

double medianRunMilliseconds(fx::Net& net, int runs) {
    std::vector<double> times;
    net.run();  // warm caches and pages
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        net.run();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::nth_element(times.begin(), times.begin() + runs / 2, times.end());
    return times[static_cast<size_t>(runs / 2)];
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    if (o.isaGiven && !fx::setIsa(o.isa)) fail(std::string("this CPU cannot run the ") + fx::isaName(o.isa) + " path");

    fx::Net net;
    net.load(*o.model->model);
    const fx::TensorDesc& inDesc = net.tensors[static_cast<size_t>(net.inputIndex)];
    fx::FloatBuffer& input = net.buffers[static_cast<size_t>(net.inputIndex)];
    if (inDesc.c != 3 && !o.image.empty()) fail("--image: the model's input is not RGB");
    if (!o.in.empty()) {
        readTensor(o.in, input, inDesc);
    } else {
        readImage(o.image, input, inDesc, o.model->model);
    }

    if (o.bench > 0) {
        const double ms = medianRunMilliseconds(net, o.bench);
        std::printf("%s %s: median %.3f ms per run over %d runs\n", o.model->name, fx::isaName(fx::activeIsa()), ms,
                    o.bench);
    } else {
        net.run();
    }

    const fx::FloatBuffer& output = net.buffers[static_cast<size_t>(net.outputIndex)];
    if (!o.out.empty()) writeTensor(o.out, output);
    if (!o.out2.empty()) writeTensor(o.out2, net.buffers[static_cast<size_t>(net.secondOutputIndex)]);
    if (!o.maskOut.empty()) {
        writeMask(o.maskOut, output, net.tensors[static_cast<size_t>(net.outputIndex)],
                  o.model->model == &fx::depthModel);
    }
    return 0;
}
