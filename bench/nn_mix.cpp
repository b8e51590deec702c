// nn-mix: what the NEON path does for one run of each embedded model, counted
// rather than timed (an emulator's time says nothing about an ARM CPU). The
// NEON kernels' templates run with counting traits of the NEON tile sizes
// (counting_ops.h), on this machine, and give the reference's bits, which
// is checked; their vector multiply+add pairs are set against the reference
// kernels' multiply-adds (one per in-range tap of Conv, DepthwiseConv and
// TransposeConv), counted from the layer table.
//
//   nn-mix        one line per model
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>

#include "bench/counting_ops.h"
#include "fx/nn/isa.h"
#include "fx/nn/kernels/vector/kernel_table.h"
#include "fx/nn/named_models.h"
#include "fx/nn/net.h"

namespace {

using fx::LayerKind;
using fx::NetLayer;
using fx::TensorDesc;

// Same padding puts half of the missing input (rounded down) before the
// first tap, as the engine does.
int samePadding(int kernel, int stride, int outSize, int inSize) {
    const int missing = kernel + stride * (outSize - 1) - inSize;
    return missing > 0 ? missing / 2 : 0;
}

// Over all `count` positions along one axis: the taps of a `kernel`-wide
// window from position * stride - pad that land in [0, size).
uint64_t inRangeTaps(int count, int stride, int pad, int kernel, int size) {
    uint64_t taps = 0;
    for (int p = 0; p < count; ++p) {
        for (int k = 0; k < kernel; ++k) {
            const int at = p * stride - pad + k;
            if (at >= 0 && at < size) ++taps;
        }
    }
    return taps;
}

// The multiply-adds the reference kernels do for one layer.
uint64_t referenceMacs(const fx::Net& net, const NetLayer& layer) {
    const TensorDesc& in = net.tensors[size_t(layer.inputA)];
    const TensorDesc& out = net.tensors[size_t(layer.output)];
    if (!fx::isConvolution(layer.kind)) return 0;
    const fx::WindowParams& w = layer.window();
    if (layer.kind == LayerKind::TransposeConv) {
        const int padTop = samePadding(w.kernelH, w.strideY, in.h, out.h);
        const int padLeft = samePadding(w.kernelW, w.strideX, in.w, out.w);
        const uint64_t taps = inRangeTaps(in.h, w.strideY, padTop, w.kernelH, out.h) *
                              inRangeTaps(in.w, w.strideX, padLeft, w.kernelW, out.w);
        return taps * uint64_t(out.c) * uint64_t(in.c);
    }
    const bool same = w.padding == fx::Padding::Same;
    const int padTop = same ? samePadding(w.kernelH, w.strideY, out.h, in.h) : 0;
    const int padLeft = same ? samePadding(w.kernelW, w.strideX, out.w, in.w) : 0;
    const uint64_t taps = inRangeTaps(out.h, w.strideY, padTop, w.kernelH, in.h) *
                          inRangeTaps(out.w, w.strideX, padLeft, w.kernelW, in.w);
    const bool depthwise = layer.kind == LayerKind::DepthwiseConv;
    return taps * uint64_t(out.c) * (depthwise ? 1u : uint64_t(in.c));
}

void fillInput(fx::Net& net, const fx::NamedModel& m) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> uniform(m.inputLow, m.inputHigh);
    for (float& v : net.buffers[size_t(net.inputIndex)]) v = uniform(rng);
}

bool sameBits(const fx::FloatBuffer& a, const fx::FloatBuffer& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::isnan(a[i]) && std::isnan(b[i])) continue;
        if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) return false;
    }
    return true;
}

}  // namespace

int main() {
    using fx::bench::CountingOps;
    static constexpr fx::kernels::KernelTable counting = fx::kernels::makeVectorKernels<CountingOps>();
    std::printf(
        "NEON path (%d floats per vector), one run of each model; the reference does one\n"
        "scalar multiply+add per MAC. Per MAC: vector pairs, loads, broadcasts, stores.\n\n",
        CountingOps::kWidth);
    std::printf("%-15s %12s %12s %9s %9s %8s %10s %8s %10s  %s\n", "model", "MACs", "NEON pairs", "pairs/MAC",
                "ref/NEON", "loads", "broadcasts", "stores", "other ops", "bits");
    bool allSame = true;
    for (const fx::NamedModel& m : fx::kNamedModels) {
        fx::Net reference, counted;
        reference.load(*m.model);
        counted.load(*m.model);
        fillInput(reference, m);
        fillInput(counted, m);
        reference.runWith(fx::kernels::referenceKernels());
        CountingOps::counts = {};
        counted.runWith(counting);
        const fx::bench::VectorCounts c = CountingOps::counts;
        uint64_t macs = 0;
        for (const NetLayer& layer : reference.layers) macs += referenceMacs(reference, layer);
        const bool same =
            sameBits(reference.buffers[size_t(reference.outputIndex)], counted.buffers[size_t(counted.outputIndex)]) &&
            sameBits(reference.buffers[size_t(reference.secondOutputIndex)],
                     counted.buffers[size_t(counted.secondOutputIndex)]);
        allSame = allSame && same;
        const double perMac = 1.0 / double(macs);
        std::printf("%-15s %12llu %12llu %9.4f %9.3f %8.4f %10.4f %8.4f %10llu  %s\n", m.name,
                    static_cast<unsigned long long>(macs), static_cast<unsigned long long>(c.multiplyAddPairs),
                    double(c.multiplyAddPairs) * perMac, double(macs) / double(c.multiplyAddPairs),
                    double(c.loads) * perMac, double(c.broadcasts) * perMac, double(c.stores) * perMac,
                    static_cast<unsigned long long>(c.arithmetic + c.shuffles), same ? "same" : "DIFFER");
    }
    std::printf(
        "\npairs/MAC is 1/%d where every lane of every pair does a MAC: more where vectors\n"
        "are partly filled, less where the plan leaves work out (a 1x1 Conv after a nearest\n"
        "Resize runs on the source positions). ref/NEON is the reference's work over the NEON\n"
        "path's in multiply+add steps. Sigmoid's exponential (plain vector code, not the\n"
        "traits) is not counted.\n",
        CountingOps::kWidth);
    return allSame ? 0 : 1;
}
