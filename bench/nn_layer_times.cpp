// nn-layer-times: where fx::Net::run spends its time, call by call.
//
//   nn-layer-times [--model NAME] [--rounds N] [--isa NAME] [--top K]
//
// Prints each model's cold start (load, first run), then runs its bound
// calls one at a time, many rounds, and prints per call the median time in
// the run and right after itself, its share of the run, the multiply-adds it
// does, its rate against the machine's multiply+add peak (roofline.h) and
// the bytes it must at least read and write, with the rate that makes. A
// call whose rate is near the peak is bound by the multiply-adds; one far
// from it that moves many bytes per multiply-add is bound by memory; small
// ones are mostly the overhead of a pass.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "bench/roofline.h"
#include "fx/nn/isa.h"
#include "fx/nn/named_models.h"
#include "fx/nn/net.h"

namespace {

struct Options {
    std::string model;
    int rounds = 200;
    int top = 12;
    bool isaGiven = false;
    fx::Isa isa = fx::Isa::Reference;
};

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "nn-layer-times: %s\n", message.c_str());
    std::exit(2);
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (flag == "--help" || flag == "-h") {
            std::puts("usage: nn-layer-times [--model NAME] [--rounds N] [--isa NAME] [--top K]");
            std::exit(0);
        }
        if (i + 1 >= argc) fail("missing value after " + flag);
        const char* value = argv[++i];
        if (flag == "--model") {
            o.model = value;
        } else if (flag == "--rounds") {
            o.rounds = std::atoi(value);
            if (o.rounds < 1) fail("--rounds needs a whole number of at least 1");
        } else if (flag == "--top") {
            o.top = std::atoi(value);
        } else if (flag == "--isa") {
            if (!fx::isaFromName(value, &o.isa)) fail(std::string("unknown path ") + value);
            o.isaGiven = true;
        } else {
            fail("unknown option " + flag);
        }
    }
    return o;
}

// Wall time, for the calls: reading the thread's CPU time is a system call
// that costs more than the smallest calls (a microsecond or more in a
// virtual machine); the medians leave out the rounds another process took.
double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double threadSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

double elements(fx::kernels::Shape s) { return double(s.h) * s.w * s.c; }

// What one call does: a description, its multiply-adds and the bytes it
// must at least read and write.
struct Work {
    std::string what;
    double macs = 0.0;
    double bytes = 0.0;
};

std::string shapeText(fx::kernels::Shape s) {
    return std::to_string(s.h) + "x" + std::to_string(s.w) + "x" + std::to_string(s.c);
}

Work windowWork(const fx::WindowCall& c, const fx::kernels::KernelTable& k) {
    const fx::kernels::WindowArgs& a = c.args;
    const fx::kernels::Window& w = a.window;
    Work work;
    const double window = double(w.kernelH) * w.kernelW;
    const std::string size = std::to_string(w.kernelH) + "x" + std::to_string(w.kernelW) + "/" +
                             std::to_string(w.strideY) + " " + shapeText(a.in) + "->" + shapeText(a.out);
    if (c.kernel == k.conv) {
        work.what = "conv " + size;
        work.macs = elements(a.out) * window * a.in.c;
        work.bytes = 4.0 * (elements(a.in) + double(a.in.c) * window * a.out.c);
    } else if (c.kernel == k.depthwiseConv) {
        work.what = "dw " + size;
        work.macs = elements(a.out) * window;
        work.bytes = 4.0 * (elements(a.in) + window * a.out.c);
    } else if (c.kernel == k.transposeConv) {
        work.what = "tconv " + size;
        work.macs = elements(a.in) * window * a.out.c;
        work.bytes = 4.0 * (elements(a.in) + double(a.in.c) * window * a.out.c);
    } else {
        work.what = "pool " + size;
        work.bytes = 4.0 * elements(a.in);
    }
    const fx::kernels::Epilogue& e = a.epilogue;
    int stored = 0;
    if (c.kernel == k.conv || c.kernel == k.depthwiseConv) {
        stored = (e.storeOutput ? 1 : 0) + (e.activated && e.storeActivated ? 1 : 0) + (e.sum && e.storeSum ? 1 : 0) +
                 (e.sumActivated ? 1 : 0);
        if (e.activated) work.what += " +act";
        if (e.addend) work.what += " +add";
        if (e.sumActivated) work.what += " +act";
        if (e.addend) work.bytes += 4.0 * elements(a.out);
    } else {
        stored = 1;
    }
    work.bytes += 4.0 * stored * elements(a.out);
    return work;
}

Work callWork(const fx::KernelCall& call, const fx::kernels::KernelTable& k) {
    if (const auto* c = std::get_if<fx::WindowCall>(&call)) return windowWork(*c, k);
    if (const auto* c = std::get_if<fx::ConvPairCall>(&call)) {
        Work p = windowWork(c->producer, k), q = windowWork(c->consumer, k);
        // The result between them stays in cache unless it is stored.
        const double between = 4.0 * elements(c->consumer.args.in);
        Work w;
        w.what = "pair[" + p.what + " | " + q.what + "]";
        w.macs = p.macs + q.macs;
        w.bytes = p.bytes + q.bytes - (c->storeProducerResult ? 0.0 : 2.0 * between);
        return w;
    }
    if (const auto* c = std::get_if<fx::UnaryCall>(&call))
        return {"unary " + std::to_string(c->size), 0.0, 8.0 * double(c->size)};
    if (const auto* c = std::get_if<fx::BinaryCall>(&call))
        return {"binary " + std::to_string(c->args.size), 0.0,
                4.0 * double(c->args.aSize + c->args.bSize + c->args.size)};
    if (const auto* c = std::get_if<fx::BinaryPairCall>(&call))
        return {"binary pair " + std::to_string(c->args.first.size), 0.0,
                4.0 * double(c->args.first.aSize + c->args.first.bSize + c->args.otherSize + c->args.first.size)};
    if (const auto* c = std::get_if<fx::BinaryPoolCall>(&call))
        return {"binary+pool " + std::to_string(c->args.binary.size), 0.0,
                4.0 * double(c->args.binary.aSize + c->args.binary.bSize)};
    if (const auto* c = std::get_if<fx::GlobalPoolCall>(&call))
        return {"global pool " + shapeText(c->in), 0.0, 4.0 * elements(c->in)};
    if (const auto* c = std::get_if<fx::ResizeCall>(&call))
        return {std::string(c->kernel == k.resizeNearest ? "nearest " : "bilinear ") + shapeText(c->args.in) + "->" +
                    shapeText(c->args.out),
                0.0, 4.0 * (elements(c->args.in) + elements(c->args.out))};
    if (const auto* c = std::get_if<fx::ResizedAddCall>(&call))
        return {"nearest+add " + shapeText(c->args.resize.in) + "->" + shapeText(c->args.resize.out), 0.0,
                4.0 * (elements(c->args.resize.in) + 2.0 * elements(c->args.resize.out))};
    if (const auto* c = std::get_if<fx::PadCall>(&call))
        return {"pad " + shapeText(c->args.in) + "->" + shapeText(c->args.out), 0.0,
                4.0 * (elements(c->args.in) + elements(c->args.out))};
    if (const auto* c = std::get_if<fx::CopyCall>(&call))
        return {"copy " + std::to_string(c->outputSize), 0.0, 8.0 * double(c->outputSize)};
    if (const auto* c = std::get_if<fx::ConcatCall>(&call))
        return {"concat " + std::to_string(c->args.outputSize), 0.0, 8.0 * double(c->args.outputSize)};
    if (const auto* c = std::get_if<fx::ConcatChainCall>(&call)) {
        size_t channels = 0;
        for (int i = 0; i < c->args.inputCount; ++i) channels += size_t(c->args.channels[i]);
        const double size = double(c->args.positions * channels);
        return {"concat of " + std::to_string(c->args.inputCount) + " " + std::to_string(size_t(size)), 0.0,
                8.0 * size};
    }
    return {"?", 0.0, 0.0};
}

void account(const fx::NamedModel& m, const Options& o, const fx::bench::MachinePeak& peak) {
    // The cold start: loading (decoding the weights, planning, binding) and
    // the first run, whose buffers and weights are not in any cache yet, as
    // the first picture after the plugin is loaded meets them.
    fx::Net net;
    const double loadStart = threadSeconds();
    net.load(*m.model);
    const double loaded = threadSeconds();
    fx::FloatBuffer& input = net.buffers[size_t(net.inputIndex)];
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> uniform(m.inputLow, m.inputHigh);
    for (float& v : input) v = uniform(rng);
    const double firstStart = threadSeconds();
    net.run();
    const double firstRun = threadSeconds() - firstStart;
    const double secondStart = threadSeconds();
    net.run();
    const double secondRun = threadSeconds() - secondStart;
    double bufferBytes = 0.0, weightBytes = 0.0;
    for (const fx::FloatBuffer& b : net.buffers) bufferBytes += 4.0 * double(b.size());
    for (const fx::NetLayer& l : net.layers) weightBytes += 4.0 * double(l.weights.size() + l.bias.size());
    std::printf(
        "%s: cold start %.2f ms: load %.2f ms (own buffers %.1f MB, shared block %.1f MB, weights %.2f MB), "
        "first run %.2f ms (the next %.2f ms)\n",
        m.name, (loaded - loadStart + firstRun) * 1e3, (loaded - loadStart) * 1e3, bufferBytes * 1e-6,
        4e-6 * double(net.shared.size()), weightBytes * 1e-6, firstRun * 1e3, secondRun * 1e3);
    const fx::kernels::KernelTable& k = *net.boundKernels;
    const size_t count = net.calls.size();
    std::vector<std::vector<double>> times(count), hotTimes(count);
    std::vector<double> wholeRuns;
    const auto makeCall = [&](size_t i) { std::visit([](const auto& call) { call(); }, net.calls[i]); };
    for (int round = 0; round < o.rounds; ++round) {
        const double start = wallSeconds();
        for (size_t i = 0; i < count; ++i) {
            const double t0 = wallSeconds();
            makeCall(i);
            times[i].push_back(wallSeconds() - t0);
        }
        wholeRuns.push_back(wallSeconds() - start);
    }
    // Each call again right after itself, its data in the caches: what it
    // costs when memory is not what bounds it. A call never writes what it
    // reads, so the repeat computes the same.
    for (int round = 0; round < o.rounds; ++round) {
        for (size_t i = 0; i < count; ++i) {
            makeCall(i);
            const double t0 = wallSeconds();
            makeCall(i);
            hotTimes[i].push_back(wallSeconds() - t0);
        }
    }
    struct Row {
        size_t index;
        Work work;
        double seconds;
        double hotSeconds;
    };
    std::vector<Row> rows;
    double total = 0.0, macs = 0.0;
    for (size_t i = 0; i < count; ++i) {
        rows.push_back({i, callWork(net.calls[i], k), median(times[i]), median(hotTimes[i])});
        total += rows.back().seconds;
        macs += rows.back().work.macs;
    }
    std::printf(
        "%s: %zu calls, %.3f ms (sum of medians; whole run %.3f ms with the timing), %.1f M MACs, %.0f %% of "
        "peak overall\n",
        m.name, count, total * 1e3, median(wholeRuns) * 1e3, macs * 1e-6, 100.0 * macs / total * 1e-9 / peak.gmacs);
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.seconds > b.seconds; });
    std::printf("  %4s %8s %8s %6s %6s %8s %7s %7s  %s\n", "call", "us", "hot us", "share", "cum", "MMACs", "%peak",
                "GB/s", "what");
    double cumulative = 0.0;
    const size_t shown = o.top > 0 ? std::min(rows.size(), size_t(o.top)) : rows.size();
    for (size_t r = 0; r < shown; ++r) {
        const Row& row = rows[r];
        cumulative += row.seconds;
        const double gmacs = row.work.macs / row.seconds * 1e-9;
        std::printf("  %4zu %8.1f %8.1f %5.1f%% %5.1f%% %8.2f %6.0f%% %7.1f  %s\n", row.index, row.seconds * 1e6,
                    row.hotSeconds * 1e6, 100.0 * row.seconds / total, 100.0 * cumulative / total, row.work.macs * 1e-6,
                    100.0 * gmacs / peak.gmacs, row.work.bytes / row.seconds * 1e-9, row.work.what.c_str());
    }
    // The calls by kind of work.
    double convSeconds = 0.0, convMacs = 0.0, dwSeconds = 0.0, dwMacs = 0.0, otherSeconds = 0.0;
    for (const Row& row : rows) {
        const bool depthwise = row.work.what.rfind("dw ", 0) == 0;
        if (depthwise) {
            dwSeconds += row.seconds;
            dwMacs += row.work.macs;
        } else if (row.work.macs > 0.0) {
            convSeconds += row.seconds;
            convMacs += row.work.macs;
        } else {
            otherSeconds += row.seconds;
        }
    }
    std::printf(
        "  by kind: convolutions and pairs %.0f %% (%.0f %% of peak), depthwise %.0f %% (%.0f %% of peak), "
        "the rest %.0f %%\n\n",
        100.0 * convSeconds / total, convSeconds > 0 ? 100.0 * convMacs / convSeconds * 1e-9 / peak.gmacs : 0.0,
        100.0 * dwSeconds / total, dwSeconds > 0 ? 100.0 * dwMacs / dwSeconds * 1e-9 / peak.gmacs : 0.0,
        100.0 * otherSeconds / total);
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    if (o.isaGiven && !fx::setIsa(o.isa)) fail("this CPU cannot run that path");
    const fx::bench::MachinePeak peak = fx::bench::measurePeak(fx::activeIsa());
    std::printf("fx::Net on the %s path, call by call; medians of %d rounds; peak %.1f GMAC/s (multiply then add)\n\n",
                fx::isaName(fx::activeIsa()), o.rounds, peak.gmacs);
    bool any = false;
    for (const fx::NamedModel& m : fx::kNamedModels) {
        if (!o.model.empty() && o.model != m.name) continue;
        any = true;
        account(m, o, peak);
    }
    if (!any) fail("unknown model " + o.model);
    return 0;
}
