/*
 * Assembles tiny networks in memory and runs them for the layer tests. A builder collects tensor
 * shapes, half-precision weights and layer descriptors, handing back the index or offset that a
 * descriptor then refers to. The finished model only points into the builder's vectors, so the
 * builder must outlive its use and must not grow meanwhile. Running a model loads it into a fresh
 * net, fills the inputs, executes and copies one tensor out.
 */
#include "model_builder.h"

#include <algorithm>
#include <cmath>

namespace nntest {

uint32_t bitsOf(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

float floatFromBits(uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Ties round to even under the default rounding mode. 1 + 2^-10 gives e = 1, q = 1025 and field
// 15, hence 0x3C01.
uint16_t floatToHalf(float value) {
    const uint16_t sign = (bitsOf(value) >> 16) & 0x8000u;
    const float a = std::fabs(value);
    if (std::isnan(a)) return sign | 0x7E00u;
    // 65520 lies halfway between the largest finite half, 65504, and 65536, so it already rounds
    // to infinity.
    if (a >= 65520.0f) return sign | 0x7C00u;
    if (a < 0x1p-14f) {
        // Subnormal (rounding up to 1024 gives the smallest normal).
        return sign | static_cast<uint16_t>(std::nearbyint(a * 0x1p24f));
    }
    int e = 0;
    std::frexp(a, &e);  // a in [2^(e-1), 2^e)
    auto q = static_cast<uint32_t>(std::nearbyint(std::ldexp(a, 11 - e)));
    // Rounding can carry into the next power of two: 1.9998 scales to about 2047.8, becomes 2048,
    // and ends up as 2.0 (0x4000).
    if (q == 2048) {
        q = 1024;
        ++e;
    }
    const int field = e + 14;
    if (field >= 31) return sign | 0x7C00u;
    return sign | static_cast<uint16_t>((field << 10) | (q - 1024));
}

fx::LayerDesc layerDesc(fx::LayerKind kind, int inputA, int inputB, int output) {
    fx::LayerDesc d{};
    d.kind = static_cast<int32_t>(kind);
    d.inputA = inputA;
    d.inputB = inputB;
    d.output = output;
    d.strideX = 1;
    d.strideY = 1;
    d.padding = 0;
    d.activation = 0;
    d.weightOffset = 0;
    // Negative means no bias; zero would be a valid offset into the weights.
    d.biasOffset = -1;
    d.kernelH = 1;
    d.kernelW = 1;
    return d;
}

int ModelBuilder::tensor(int h, int w, int c) {
    tensors.push_back(fx::TensorDesc{1, h, w, c});
    return static_cast<int>(tensors.size()) - 1;
}

int ModelBuilder::addWeights(const std::vector<float>& values) {
    const int offset = static_cast<int>(weights.size());
    for (float v : values) weights.push_back(floatToHalf(v));
    return offset;
}

int ModelBuilder::addHalves(const std::vector<uint16_t>& halves) {
    const int offset = static_cast<int>(weights.size());
    weights.insert(weights.end(), halves.begin(), halves.end());
    return offset;
}

fx::Model ModelBuilder::model(int input, int output, int secondOutput) const {
    fx::Model m{};
    m.tensors = tensors.data();
    m.tensorCount = static_cast<int32_t>(tensors.size());
    m.layers = layers.data();
    m.layerCount = static_cast<int32_t>(layers.size());
    m.weights = weights.data();
    m.weightCount = static_cast<int32_t>(weights.size());
    m.inputIndex = input;
    m.outputIndex = output;
    m.secondOutputIndex = secondOutput;
    // A negative second index means the model has a single output.
    m.outputCount = secondOutput >= 0 ? 2 : 1;
    return m;
}

std::vector<float> runModel(const fx::Model& model, const std::vector<std::pair<int, std::vector<float>>>& inputs,
                            int result) {
    fx::Net net;
    net.load(model);
    for (const auto& [index, values] : inputs) {
        fx::FloatBuffer& buffer = net.buffers[static_cast<size_t>(index)];
        // The smaller size wins: surplus values are dropped, and a short input leaves the buffer's
        // tail as loading left it.
        std::memcpy(buffer.data(), values.data(), sizeof(float) * std::min(buffer.size(), values.size()));
    }
    net.run();
    const fx::FloatBuffer& output = net.buffers[static_cast<size_t>(result)];
    return {output.begin(), output.end()};
}

std::vector<fx::Isa> vectorIsas() { return {fx::Isa::Sse, fx::Isa::Avx2, fx::Isa::Avx512, fx::Isa::Neon}; }

std::vector<fx::Isa> allIsas() {
    std::vector<fx::Isa> isas{fx::Isa::Reference};
    for (fx::Isa isa : vectorIsas()) isas.push_back(isa);
    return isas;
}

std::string isaTestName(fx::Isa isa) { return fx::isaName(isa); }

IsaScope::IsaScope(fx::Isa isa) : supported_(fx::setIsa(isa)) {}

// Selects the best path, not the one active before, so an inner scope would not restore an outer
// one's choice.
IsaScope::~IsaScope() { fx::setIsa(fx::bestIsa()); }

}  // namespace nntest
