// Time of single layer kernels on every path the CPU has, at the shapes the
// embedded models use. Names: kind/shape/path.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "fx/nn/isa.h"
#include "fx/nn/kernels/kernels.h"

namespace {

using fx::kernels::KernelTable;
using fx::kernels::Shape;
using fx::kernels::WindowArgs;

// The generator restarts from the same seed on every call, so each path of a layer is timed on
// identical data and runs can be compared. Two calls with different scales draw the same sequence,
// scaled differently. Values lie in [-scale, scale).
std::vector<float> randomValues(size_t count, float scale) {
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> uniform(-scale, scale);
    std::vector<float> v(count);
    for (float& x : v) x = uniform(rng);
    return v;
}

// One row of the benchmark table. Kernel and stride hold for both axes. The kind is compared as
// text in runWindowLayer, where anything but "depthwise" and "transpose" runs as a plain
// convolution.
struct WindowLayer {
    const char* kind;  // "conv", "depthwise", "transpose"
    Shape in;
    Shape out;
    int kernel;
    int stride;
};

// Padding before the first tap along one axis: half of what the windows lack, rounded down, and
// zero when they lack nothing. Kernel 5, stride 1, 16 to 16 lacks 5 + 15 - 16 = 4, so 2; kernel 3,
// stride 2, 256 to 128 lacks 3 + 254 - 256 = 1, so 0.
int samePad(int kernel, int stride, int out, int in) {
    const int missing = kernel + stride * (out - 1) - in;
    return missing > 0 ? missing / 2 : 0;
}

void runWindowLayer(benchmark::State& state, WindowLayer layer, fx::Isa isa) {
    const std::string kind = layer.kind;
    const bool depthwise = kind == "depthwise";
    const bool transpose = kind == "transpose";
    const std::vector<float> input = randomValues(fx::kernels::sizeOf(layer.in), 1.0f);
    std::vector<float> output(fx::kernels::sizeOf(layer.out));
    // A depthwise layer has one filter plane per output channel, the others one per pair of input
    // and output channels: the 3x3 stem from 3 to 16 channels needs 3 * 3 * 16 * 3 = 432 weights.
    const size_t weightCount = size_t(layer.kernel) * layer.kernel * layer.out.c * (depthwise ? 1 : layer.in.c);
    const std::vector<float> weights = randomValues(weightCount, 0.2f);
    const std::vector<float> bias = randomValues(size_t(layer.out.c), 0.1f);
    // The arguments hold bare pointers into the vectors above, which must therefore keep their
    // size and outlive the timed loop.
    WindowArgs a;
    a.input = input.data();
    a.in = layer.in;
    a.output = output.data();
    a.out = layer.out;
    a.weights = weights.data();
    a.bias = bias.data();
    a.window = {layer.kernel, layer.kernel, layer.stride, layer.stride, 0, 0};
    a.activation = fx::Activation::Relu6;
    // A transposed convolution lays its windows over the output, one per input position, so the
    // two sizes swap roles in samePad. For 2x2 stride 2 from 128 to 256, 2 + 254 - 256 = 0 gives
    // no padding.
    if (transpose) {
        a.window.padTop = samePad(layer.kernel, layer.stride, layer.in.h, layer.out.h);
        a.window.padLeft = samePad(layer.kernel, layer.stride, layer.in.w, layer.out.w);
    } else {
        a.window.padTop = samePad(layer.kernel, layer.stride, layer.out.h, layer.in.h);
        a.window.padLeft = samePad(layer.kernel, layer.stride, layer.out.w, layer.in.w);
    }
    // Table and kernel are looked up before the loop, so that only the kernel call itself is
    // timed.
    const KernelTable& k = fx::kernels::kernelsFor(isa);
    const fx::kernels::WindowKernel run = depthwise ? k.depthwiseConv : transpose ? k.transposeConv : k.conv;
    for (auto _ : state) {
        run(a);
        // Without these two the compiler could treat the output as unread and drop or merge the
        // writes of successive iterations.
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    // Multiply-adds of one call: each output value gathers a window over the input channels, or
    // over one channel if depthwise, while each input value of a transposed layer spreads over a
    // window of output channels. The 1x1 layer 128x128x16 to 16 channels makes 262144 * 16 =
    // 4194304. Taps that fall on padding are counted too.
    const double macs = double(fx::kernels::sizeOf(transpose ? layer.in : layer.out)) * layer.kernel * layer.kernel *
                        (depthwise ? 1 : (transpose ? layer.out.c : layer.in.c));
    // The value is for one iteration; the flag makes the library multiply it by the iterations and
    // divide by the time.
    state.counters["GMAC/s"] = benchmark::Counter(macs * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
}

// Inputs span -4 to 4, which takes in both bends of hard-swish, at -3 and 3, and both signs for
// relu. A kind other than "sigmoid" and "hardswish" runs relu.
void runUnary(benchmark::State& state, const char* kind, size_t size, fx::Isa isa) {
    const std::vector<float> input = randomValues(size, 4.0f);
    std::vector<float> output(size);
    const KernelTable& k = fx::kernels::kernelsFor(isa);
    const std::string name = kind;
    const fx::kernels::UnaryKernel run = name == "sigmoid" ? k.sigmoid : name == "hardswish" ? k.hardSwish : k.relu;
    for (auto _ : state) {
        run(input.data(), output.data(), size);
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
}

void runBilinear(benchmark::State& state, Shape in, fx::Isa isa) {
    const std::vector<float> input = randomValues(fx::kernels::sizeOf(in), 1.0f);
    // Height and width double and channels stay: 64x64x16 becomes 128x128x16.
    const Shape out{in.h * 2, in.w * 2, in.c};
    std::vector<float> output(fx::kernels::sizeOf(out));
    const fx::kernels::ResizeArgs r{input.data(), in, output.data(), out, false, true};
    const KernelTable& k = fx::kernels::kernelsFor(isa);
    for (auto _ : state) {
        k.resizeBilinear(r);
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
}

std::string shapeName(Shape s) { return std::to_string(s.h) + "x" + std::to_string(s.w) + "x" + std::to_string(s.c); }

// Registration happens at run time because the set of paths depends on the CPU. The order of the
// loops puts all paths of one layer next to each other in the results.
void registerAll() {
    const WindowLayer layers[] = {
        {"conv", {128, 128, 16}, {128, 128, 16}, 1, 1},  // subject decoder, pointwise
        {"conv", {64, 64, 16}, {64, 64, 72}, 1, 1},      // subject encoder 2 expansion
        {"conv", {16, 16, 128}, {16, 16, 32}, 1, 1},     // subject encoder 5 projection
        {"conv", {14, 14, 408}, {14, 14, 376}, 1, 1},    // depth encoder
        {"conv", {112, 112, 16}, {112, 112, 56}, 1, 1},  // depth first pointwise
        {"conv", {256, 256, 3}, {128, 128, 16}, 3, 2},   // subject stem
        {"depthwise", {128, 128, 16}, {128, 128, 16}, 3, 1}, {"depthwise", {64, 64, 72}, {32, 32, 72}, 3, 2},
        {"depthwise", {16, 16, 128}, {16, 16, 128}, 5, 1},   {"depthwise", {112, 112, 16}, {112, 112, 16}, 3, 1},
        {"depthwise", {112, 112, 56}, {112, 112, 56}, 5, 1},  // depth decoder
        {"transpose", {128, 128, 16}, {256, 256, 1}, 2, 2},   // subject output
        {"conv", {144, 192, 24}, {144, 192, 144}, 1, 1},      // person detector, first expansion
        {"conv", {72, 96, 240}, {72, 96, 40}, 1, 1},          // person detector, projection
        {"conv", {72, 96, 40}, {72, 96, 240}, 1, 1},          // person detector, expansion
        {"conv", {9, 12, 480}, {9, 12, 1280}, 1, 1},          // person detector, last expansion
        {"conv", {288, 384, 3}, {144, 192, 48}, 3, 2},        // person detector stem
        {"depthwise", {144, 192, 144}, {72, 96, 144}, 3, 2},  // person detector
        {"depthwise", {72, 96, 240}, {72, 96, 240}, 3, 1},    // person detector
    };
    for (const WindowLayer& layer : layers) {
        for (fx::Isa isa : {fx::Isa::Reference, fx::Isa::Sse, fx::Isa::Avx2, fx::Isa::Avx512}) {
            // A path the CPU lacks gets no benchmark at all, since running its kernels could
            // execute instructions the CPU does not have.
            if (!fx::isaSupported(isa)) continue;
            const std::string name = std::string(layer.kind) + std::to_string(layer.kernel) + "x" +
                                     std::to_string(layer.kernel) + "s" + std::to_string(layer.stride) + "/" +
                                     shapeName(layer.in) + "->" + shapeName(layer.out) + "/" + fx::isaName(isa);
            // The layer is stored by value with the benchmark, so the local table may be gone by
            // the time it runs. The stem's name reads conv3x3s2/256x256x3->128x128x16/ and then
            // the path.
            benchmark::RegisterBenchmark(name.c_str(), runWindowLayer, layer, isa)->Unit(benchmark::kMicrosecond);
        }
    }
    for (const char* kind : {"sigmoid", "hardswish", "relu"}) {
        for (fx::Isa isa : {fx::Isa::Reference, fx::Isa::Sse, fx::Isa::Avx2, fx::Isa::Avx512}) {
            if (!fx::isaSupported(isa)) continue;
            // The size in the name is plain text and must be changed together with the argument
            // below.
            const std::string name = std::string(kind) + "/65536/" + fx::isaName(isa);
            benchmark::RegisterBenchmark(name.c_str(), runUnary, kind, size_t(65536), isa)
                ->Unit(benchmark::kMicrosecond);
        }
    }
    for (fx::Isa isa : {fx::Isa::Reference, fx::Isa::Sse, fx::Isa::Avx2, fx::Isa::Avx512}) {
        if (!fx::isaSupported(isa)) continue;
        const std::string name = std::string("bilinear2x/64x64x16/") + fx::isaName(isa);
        benchmark::RegisterBenchmark(name.c_str(), runBilinear, Shape{64, 64, 16}, isa)->Unit(benchmark::kMicrosecond);
    }
}

}  // namespace

int main(int argc, char** argv) {
    for (fx::Isa isa : {fx::Isa::Avx2, fx::Isa::Avx512}) {
        if (!fx::isaSupported(isa)) std::printf("this CPU has no %s path; skipped\n", fx::isaName(isa));
    }
    // Benchmarks must be registered before RunSpecifiedBenchmarks, which picks from the registered
    // names by the filter that Initialize reads from the command line.
    registerAll();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
