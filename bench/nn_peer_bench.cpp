// bench-nn-peer: fx::Net::run against XNNPACK on the same four networks,
// single thread, one process, the two engines taking turns.
//
//   bench-nn-peer [--seconds S] [--rounds N] [--model NAME] [--picture PNG]
//
// Both engines get the same weights (our binary16 tables decoded with
// fx::halfToFloat) and the same input (the picture, stretched to the model's
// input and scaled as the model expects). Each round runs both once, the one
// that goes first alternating, so that load from other processes and the
// state of the caches fall on both alike. Printed per model: the median wall
// time and the median thread CPU time of each engine, ours / XNNPACK (of the
// medians, and of the fastest runs, which load from elsewhere spoils least), and how
// far XNNPACK's outputs are from ours (a different order of additions, fused
// multiply-adds and approximated exponentials: close, not the same bits).
// The exit status is 1 when the outputs disagree beyond the tolerance.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <stb_image.h>
#include <stb_image_resize.h>

#include "bench/roofline.h"
#include "bench/xnnpack_peer.h"
#include "fx/nn/isa.h"
#include "fx/nn/named_models.h"
#include "fx/nn/net.h"

namespace {

using fx::NamedModel;
const auto& kModels = fx::kNamedModels;

constexpr double kTolerance = 1e-4;

struct Options {
    double seconds = 4.0;
    int rounds = 0;  // 0: as many as fit in `seconds`
    std::string model;
    std::string picture = ZOQ_SAMPLE_PICTURE;
};

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "bench-nn-peer: %s\n", message.c_str());
    std::exit(2);
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (flag == "--help" || flag == "-h") {
            std::puts("usage: bench-nn-peer [--seconds S] [--rounds N] [--model NAME] [--picture PNG]");
            std::exit(0);
        }
        if (i + 1 >= argc) fail("missing value after " + flag);
        const std::string value = argv[++i];
        if (flag == "--seconds") {
            o.seconds = std::atof(value.c_str());
            if (!(o.seconds > 0.0)) fail("--seconds needs a positive number");
        } else if (flag == "--rounds") {
            o.rounds = std::atoi(value.c_str());
            if (o.rounds < 1) fail("--rounds needs a whole number of at least 1");
        } else if (flag == "--model") {
            o.model = value;
        } else if (flag == "--picture") {
            o.picture = value;
        } else {
            fail("unknown option " + flag);
        }
    }
    return o;
}

// The picture stretched to the model's input, scaled to the model's input
// range with the constants its callers use.
void fillInput(const std::string& path, const fx::TensorDesc& t, const NamedModel& m, fx::FloatBuffer& input) {
    const bool signedInput = m.inputLow < 0.0f;
    int w = 0, h = 0, channels = 0;
    unsigned char* pixels = stbi_load(path.c_str(), &w, &h, &channels, 3);
    if (!pixels) fail("cannot read " + path);
    std::vector<unsigned char> resized(size_t(t.w) * t.h * 3);
    const int ok = stbir_resize_uint8(pixels, w, h, 0, resized.data(), t.w, t.h, 0, 3);
    stbi_image_free(pixels);
    if (!ok) fail("cannot resize " + path);
    for (size_t i = 0; i < resized.size(); ++i)
        input[i] = signedInput ? resized[i] * 0.007843138f - 1.0f : resized[i] * 0.003921569f;
}

double threadSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

struct Sample {
    double wall = 0.0;
    double cpu = 0.0;
};

template <class F>
Sample timed(F&& f) {
    using Clock = std::chrono::steady_clock;
    const double cpu0 = threadSeconds();
    const Clock::time_point wall0 = Clock::now();
    f();
    Sample s;
    s.wall = std::chrono::duration<double>(Clock::now() - wall0).count();
    s.cpu = threadSeconds() - cpu0;
    return s;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

struct Agreement {
    double worst = 0.0;  // largest difference, absolute or relative as the model's outputs call for
    bool ok = true;
};

void compare(const float* ours, const float* theirs, size_t count, bool probabilities, Agreement& a) {
    double range = 0.0;
    for (size_t i = 0; i < count; ++i) range = std::max(range, std::fabs(double(ours[i])));
    const double scale = probabilities || range == 0.0 ? 1.0 : range;
    for (size_t i = 0; i < count; ++i) {
        const double d = std::fabs(double(ours[i]) - double(theirs[i])) / scale;
        if (!(d <= kTolerance)) a.ok = false;
        if (d > a.worst || std::isnan(d)) a.worst = std::isnan(d) ? INFINITY : d;
    }
}

// Where our median run stands against the machine's limits.
void printRoofline(const fx::Net& net, double seconds, const fx::bench::MachinePeak& peak) {
    const fx::bench::NetWork work = fx::bench::countWork(net);
    const double gmacs = work.macs / seconds * 1e-9;
    const double bytes = work.weightBytes + work.activationBytes;
    std::printf(
        "%-15s   roofline: %.1f M MACs, weights %.2f MB, activations %.1f MB touched; %.1f GMAC/s, %.1f GB/s "
        "(median cpu); %.0f %% of the multiply+add peak %.1f GMAC/s\n",
        "", work.macs * 1e-6, work.weightBytes * 1e-6, work.activationBytes * 1e-6, gmacs, bytes / seconds * 1e-9,
        100.0 * gmacs / peak.gmacs, peak.gmacs);
}

bool benchModel(const NamedModel& m, const Options& o, const fx::bench::MachinePeak& peak) {
    fx::Net net;
    net.load(*m.model);
    fx::bench::PeerNet peer;
    std::string error;
    if (!fx::bench::buildPeer(*m.model, peer, error)) {
        std::printf("%-15s XNNPACK: %s\n", m.name, error.c_str());
        fx::bench::destroyPeer(peer);
        return false;
    }
    const fx::TensorDesc& inDesc = net.tensors[size_t(net.inputIndex)];
    fx::FloatBuffer& input = net.buffers[size_t(net.inputIndex)];
    fillInput(o.picture, inDesc, m, input);
    std::copy(input.begin(), input.end(), peer.input.begin());

    // Warm both up (first-touch of buffers, lazy set-up), then check.
    for (int i = 0; i < 2; ++i) {
        net.run();
        if (!fx::bench::runPeer(peer)) fail(std::string(m.name) + ": xnn_invoke_runtime failed");
    }
    Agreement agreement;
    const fx::FloatBuffer& out = net.buffers[size_t(net.outputIndex)];
    compare(out.data(), peer.output.data(), out.size(), m.probabilities, agreement);
    if (net.secondOutputIndex != net.outputIndex) {
        const fx::FloatBuffer& out2 = net.buffers[size_t(net.secondOutputIndex)];
        compare(out2.data(), peer.secondOutput.data(), out2.size(), m.probabilities, agreement);
    }

    std::vector<double> oursWall, oursCpu, peerWall, peerCpu;
    const auto start = std::chrono::steady_clock::now();
    for (int round = 0;; ++round) {
        const double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (o.rounds > 0 ? round >= o.rounds : (round >= 5 && spent >= o.seconds)) break;
        Sample ours, theirs;
        if (round % 2 == 0) {
            ours = timed([&] { net.run(); });
            theirs = timed([&] { fx::bench::runPeer(peer); });
        } else {
            theirs = timed([&] { fx::bench::runPeer(peer); });
            ours = timed([&] { net.run(); });
        }
        oursWall.push_back(ours.wall);
        oursCpu.push_back(ours.cpu);
        peerWall.push_back(theirs.wall);
        peerCpu.push_back(theirs.cpu);
    }
    const double ow = median(oursWall) * 1e3, oc = median(oursCpu) * 1e3;
    const double pw = median(peerWall) * 1e3, pc = median(peerCpu) * 1e3;
    const double fastest =
        *std::min_element(oursWall.begin(), oursWall.end()) / *std::min_element(peerWall.begin(), peerWall.end());
    std::printf("%-15s %9.3f %9.3f %9.3f %9.3f %7.3f %7.3f %7.3f %7zu   %.1e %s %s\n", m.name, ow, oc, pw, pc, ow / pw,
                oc / pc, fastest, oursWall.size(), agreement.worst, m.probabilities ? "abs" : "rel",
                agreement.ok ? "ok" : "DIFFERS");
    printRoofline(net, oc * 1e-3, peak);
    for (const std::string& note : peer.notes) std::printf("%-15s   mapped: %s\n", "", note.c_str());
    fx::bench::destroyPeer(peer);
    return agreement.ok;
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    std::printf("fx::Net on the %s path vs XNNPACK (fp32, one thread); medians in ms\n", fx::isaName(fx::activeIsa()));
    std::printf(
        "outputs compared with tolerance %.0e: absolute for probabilities, relative to the output's largest "
        "magnitude otherwise\n\n",
        kTolerance);
    const fx::bench::MachinePeak peak = fx::bench::measurePeak(fx::activeIsa());
    std::printf(
        "machine: %.2f GHz (dependent integer additions); separate multiply and add on %d-float vectors: %.2f "
        "vector pairs per cycle, %.1f GMAC/s peak\n\n",
        peak.ghz, peak.lanes, peak.macsPerCycle / peak.lanes, peak.gmacs);
    std::printf("%-15s %9s %9s %9s %9s %7s %7s %7s %7s   %s\n", "model", "ours", "ours cpu", "xnnpack", "xnn cpu",
                "ratio", "cpu rat", "min rat", "rounds", "largest difference");
    bool ok = true, any = false;
    for (const NamedModel& m : kModels) {
        if (!o.model.empty() && o.model != m.name) continue;
        any = true;
        ok = benchModel(m, o, peak) && ok;
    }
    if (!any) fail("unknown model " + o.model + " (subject-square, subject-wide, face, depth)");
    return ok ? 0 : 1;
}
