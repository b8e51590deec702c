// people-walkway: the person detector on the walkway clip (frames 0-399 of
// OpenCV's vtest.avi, tests/support/walkway.h), at the embedded input size or
// at any other, with the share of walkers found, the boxes on no walker and
// the cost per run on this machine.
//
//   people-walkway WALKWAY_DIR [--input FILE.rgb --size WxH] [--every N]
//                  [--min-score S] [--isa reference|sse|avx2|avx512]
//
// WALKWAY_DIR is the folder fetch_walkway_clip.sh fills; its 384 x 288 frames
// give the truth. --input names frames 0-399 of the same clip at another
// size (raw RGB, e.g. from ffmpeg -frames:v 400 -vf scale=W:H:flags=area);
// the network is then imported from models/movenet/ for that size, at run
// time, through the import tool's own reading and checks.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "architecture.h"
#include "fx/nn/isa.h"
#include "fx/nn/net.h"
#include "fx/people/person_decode.h"
#include "fx/people/person_detector.h"
#include "tests/support/walkway.h"
#include "tfjs.h"
#include "tfjs_convert.h"

namespace {

namespace pd = fx::persondetector;
using namespace fx::modelimport;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "people-walkway: %s\n", what.c_str());
    std::exit(1);
}

Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) fail("cannot open " + path);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The network for another input size, built as the build builds the embedded one.
struct SizedModel {
    Architecture arch;
    std::vector<uint16_t> weights;
    fx::Model model{};
};

void importAt(SizedModel& m, int width, int height) {
    m.arch = personDetectorArchitecture(height, width);
    const std::string folder = std::string(ZOQ_SOURCE_ROOT) + "/models/movenet/";
    const Bytes json = readFile(folder + "movenet-multipose.json");
    const TfjsGraph g = readTfjs(std::string(json.begin(), json.end()),
                                 [&](const std::string& name) { return readFile(folder + name); });
    m.weights = importTfjsWeights(m.arch, g);
    m.model = fx::Model{m.arch.tensors.data(),
                        static_cast<int32_t>(m.arch.tensors.size()),
                        m.arch.layers.data(),
                        static_cast<int32_t>(m.arch.layers.size()),
                        m.weights.data(),
                        static_cast<int32_t>(m.weights.size()),
                        0,
                        m.arch.outputIndex,
                        -1,
                        1,
                        fx::FilterOrder::Stored};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0) {
        std::puts(
            "usage: people-walkway WALKWAY_DIR [--input FILE.rgb --size WxH] [--every N] [--min-score S]\n"
            "                      [--isa reference|sse|avx2|avx512]");
        return argc < 2 ? 2 : 0;
    }
    std::string input;
    int width = pd::kInputWidth, height = pd::kInputHeight, every = 10;
    float minScore = 0.1f;
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string flag = argv[i], value = argv[i + 1];
        if (flag == "--input") {
            input = value;
        } else if (flag == "--size") {
            if (std::sscanf(value.c_str(), "%dx%d", &width, &height) != 2) fail("--size WxH");
        } else if (flag == "--every") {
            every = std::max(1, std::atoi(value.c_str()));
        } else if (flag == "--min-score") {
            minScore = static_cast<float>(std::atof(value.c_str()));
        } else if (flag == "--isa") {
            bool known = false;
            for (fx::Isa isa : {fx::Isa::Reference, fx::Isa::Sse, fx::Isa::Avx2, fx::Isa::Avx512})
                if (value == fx::isaName(isa)) {
                    known = true;
                    if (!fx::setIsa(isa)) fail("this CPU cannot run " + value);
                }
            if (!known) fail("unknown --isa " + value);
        } else {
            fail("unknown flag " + flag);
        }
    }

    walkway::Clip truth;
    std::string why;
    if (!walkway::load(argv[1], truth, why)) fail(why);
    const std::vector<uint8_t> median = walkway::medianPicture(truth);

    Bytes other;
    if (!input.empty()) {
        other = readFile(input);
        if (other.size() != static_cast<size_t>(width) * height * 3 * walkway::kFrames)
            fail(input + " does not hold 400 frames of " + std::to_string(width) + "x" + std::to_string(height));
    } else if (width != walkway::kWidth || height != walkway::kHeight) {
        fail("--size other than 384x288 needs --input");
    }

    SizedModel sized;
    const fx::Model* model = &fx::personDetectorModel;
    if (width != pd::kInputWidth || height != pd::kInputHeight) {
        importAt(sized, width, height);
        model = &sized.model;
    }
    fx::Net net;
    net.load(*model);
    float* in = net.buffers[static_cast<size_t>(net.inputIndex)].data();
    const fx::TensorDesc& out = net.tensors[static_cast<size_t>(net.outputIndex)];

    std::vector<double> ms;
    std::vector<fx::PersonDetection> found;
    walkway::Tally t;
    for (int f = 30; f < walkway::kFrames; f += every) {
        const uint8_t* rgb =
            input.empty() ? truth.frame(f) : other.data() + static_cast<size_t>(f) * width * height * 3;
        for (size_t i = 0; i < static_cast<size_t>(width) * height * 3; ++i)
            in[i] = fx::PersonDetector::inputValue(rgb[i]);
        const auto start = std::chrono::steady_clock::now();
        net.run();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        fx::decodePersons(net.buffers[static_cast<size_t>(net.outputIndex)].data(), out.h, out.w, {}, found);
        std::vector<walkway::Box> boxes;
        for (const fx::PersonDetection& d : found)
            if (d.score >= minScore)
                boxes.push_back(walkway::Box::fromUnits(d.topLeft.x, d.topLeft.y, d.bottomRight.x, d.bottomRight.y));
        t.add(walkway::movers(truth.frame(f), median), boxes);
    }
    std::sort(ms.begin(), ms.end());
    std::printf("person detector %dx%d, %s path, score >= %.2f, frames 30-399 every %d (%d frames):\n", width, height,
                fx::isaName(fx::activeIsa()), static_cast<double>(minScore), every, t.frames);
    std::printf(
        "  walkers found %d of %d (%.1f %%); boxes on no walker %d (%.2f a frame); "
        "median %.1f ms a run\n",
        t.found, t.walkers, 100 * t.share(), t.falseBoxes, static_cast<double>(t.falseBoxes) / t.frames,
        ms[ms.size() / 2]);
    return 0;
}
