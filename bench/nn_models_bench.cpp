// Time of fx::Net::run for each embedded model on every path the CPU has,
// single thread, with the memory a loaded net holds: the bytes of its own
// buffers, the block its intermediate results share, its scratch rows and
// weights, and the growth of the resident set when it was loaded.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <iterator>
#include <vector>
#include <random>
#include <string>

#include "fx/nn/isa.h"
#include "fx/nn/named_models.h"
#include "fx/nn/net.h"

namespace {

using fx::NamedModel;
const auto& kModels = fx::kNamedModels;

// Resident set size in bytes (Linux), 0 where unknown.
double residentBytes() {
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0.0;
    long pages = 0, resident = 0;
    const int read = std::fscanf(f, "%ld %ld", &pages, &resident);
    std::fclose(f);
    return read == 2 ? double(resident) * 4096.0 : 0.0;
}

double heldBytes(const fx::Net& net) {
    size_t floats = net.shared.size() + net.scratch.size();
    for (const auto& buffer : net.buffers) floats += buffer.size();
    for (const auto& layer : net.layers) floats += layer.weights.size() + layer.bias.size();
    return double(floats * sizeof(float));
}

void loadWithInput(fx::Net& net, const fx::Model& model) {
    net.load(model);
    fx::FloatBuffer& input = net.buffers[size_t(net.inputIndex)];
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
    for (float& v : input) v = uniform(rng);
}

// Growth of the resident set from loading and running each model once. Each
// net stays loaded until the end, so that no later load reuses its memory.
std::vector<double> measureResidentGrowth() {
    static std::vector<fx::Net> kept(std::size(kModels));
    std::vector<double> growth;
    for (size_t i = 0; i < std::size(kModels); ++i) {
        const double before = residentBytes();
        loadWithInput(kept[i], *kModels[i].model);
        kept[i].run();
        growth.push_back(residentBytes() - before);
    }
    return growth;
}

void runModel(benchmark::State& state, const fx::Model* model, fx::Isa isa, double residentGrowth) {
    fx::setIsa(isa);
    fx::Net net;
    loadWithInput(net, *model);
    net.run();
    for (auto _ : state) {
        net.run();
        benchmark::ClobberMemory();
    }
    state.counters["net_MB"] = heldBytes(net) / 1e6;
    state.counters["rss_growth_MB"] = residentGrowth / 1e6;
    fx::setIsa(fx::bestIsa());
}

}  // namespace

int main(int argc, char** argv) {
    for (fx::Isa isa : {fx::Isa::Avx2, fx::Isa::Avx512}) {
        if (!fx::isaSupported(isa)) std::printf("this CPU has no %s path; skipped\n", fx::isaName(isa));
    }
    const std::vector<double> growth = measureResidentGrowth();
    for (size_t i = 0; i < std::size(kModels); ++i) {
        for (fx::Isa isa : {fx::Isa::Reference, fx::Isa::Sse, fx::Isa::Avx2, fx::Isa::Avx512}) {
            if (!fx::isaSupported(isa)) continue;
            const std::string name = std::string(kModels[i].name) + "/" + fx::isaName(isa);
            benchmark::RegisterBenchmark(name.c_str(), runModel, kModels[i].model, isa, growth[i])
                ->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
