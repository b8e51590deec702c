#include "bench/roofline.h"

#include <algorithm>
#include <cstdint>
#include <ctime>

namespace fx::bench {

namespace {

double elements(const TensorDesc& t) { return double(t.n) * t.h * t.w * t.c; }

// Thread CPU time: other processes on the machine take turns with us, and
// only our own running time counts cycles.
double threadSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

double secondsSince(double start) { return threadSeconds() - start; }

// Integer additions, each waiting for the one before: one per cycle.
double measureGhz() {
    constexpr int kBlocks = 20'000'000;
    double best = 0.0;
    for (int attempt = 0; attempt < 5; ++attempt) {
        uint64_t x = 0;
        const double start = threadSeconds();
        for (int i = 0; i < kBlocks; ++i) {
            asm volatile(
                "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\t"
                "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0"
                : "+r"(x));
        }
        best = std::max(best, 8.0 * kBlocks / secondsSince(start) * 1e-9);
    }
    return best;
}

// kChains independent sums, each adding a product per step: the most
// multiply + add pairs the vector units retire per second without fusing
// them (the build forbids contraction).
constexpr int kChains = 24;
constexpr int kSteps = 2'000'000;

// Inlined into the callers below, which carry the wider instruction sets.
template <class V>
__attribute__((always_inline)) inline double pairsPerSecond(float seed) {
    V acc[kChains], w[4];
    for (int i = 0; i < kChains; ++i) acc[i] = V{} + seed * float(i);
    for (int i = 0; i < 4; ++i) w[i] = V{} + (1.0f - seed * float(i));
    double best = 0.0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const double start = threadSeconds();
        for (int step = 0; step < kSteps; ++step) {
            V x = V{} + seed;
            asm volatile("" : "+x"(x));
#pragma GCC unroll 24
            for (int i = 0; i < kChains; ++i) acc[i] = acc[i] + x * w[i % 4];
        }
        best = std::max(best, double(kSteps) * kChains / secondsSince(start));
    }
    for (int i = 0; i < kChains; ++i) asm volatile("" : : "x"(acc[i]));
    return best;
}

using Floats4 = float __attribute__((vector_size(16)));
using Floats8 = float __attribute__((vector_size(32)));
using Floats16 = float __attribute__((vector_size(64)));

__attribute__((target("avx2"))) double pairsAvx2(float seed) { return pairsPerSecond<Floats8>(seed); }
__attribute__((target("avx512f"))) double pairsAvx512(float seed) { return pairsPerSecond<Floats16>(seed); }

}  // namespace

NetWork countWork(const Net& net) {
    NetWork work;
    for (const NetLayer& layer : net.layers) {
        const TensorDesc& in = net.tensors[size_t(layer.inputA)];
        const TensorDesc& out = net.tensors[size_t(layer.output)];
        if (isConvolution(layer.kind)) {
            const double window = double(layer.window().kernelH) * layer.window().kernelW;
            if (layer.kind == LayerKind::Conv) work.macs += elements(out) * window * in.c;
            if (layer.kind == LayerKind::DepthwiseConv) work.macs += elements(out) * window;
            if (layer.kind == LayerKind::TransposeConv) work.macs += elements(in) * window * out.c;
        }
        work.weightBytes += 4.0 * double(layer.weights.size() + layer.bias.size());
        work.activationBytes += 4.0 * (elements(in) + elements(out));
        if (layer.inputB >= 0) work.activationBytes += 4.0 * elements(net.tensors[size_t(layer.inputB)]);
    }
    return work;
}

MachinePeak measurePeak(Isa isa) {
    MachinePeak peak;
    peak.ghz = measureGhz();
    double pairs = 0.0;
    switch (isa) {
        case Isa::Avx512:
            peak.lanes = 16;
            pairs = pairsAvx512(0.5f);
            break;
        case Isa::Avx2:
            peak.lanes = 8;
            pairs = pairsAvx2(0.5f);
            break;
        case Isa::Sse:
        case Isa::Neon:
            peak.lanes = 4;
            pairs = pairsPerSecond<Floats4>(0.5f);
            break;
        case Isa::Reference:
            peak.lanes = 1;
            pairs = pairsPerSecond<Floats4>(0.5f);  // a scalar operation retires like a vector one
            break;
    }
    // Each vector pair is `lanes` multiply-adds.
    peak.macsPerCycle = pairs * peak.lanes / (peak.ghz * 1e9);
    peak.gmacs = pairs * peak.lanes * 1e-9;
    return peak;
}

}  // namespace fx::bench
