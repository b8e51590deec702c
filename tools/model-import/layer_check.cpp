#include "layer_check.h"

#include "flatbuffer.h"

#include <algorithm>
#include <array>

namespace fx::modelimport {

namespace {

constexpr size_t kMaxReported = 20;

constexpr int32_t code(LayerKind k) { return static_cast<int32_t>(k); }

std::array<int32_t, 12> fields(const LayerDesc& d) {
    return {d.kind,    d.inputA,     d.inputB,       d.output,     d.strideX, d.strideY,
            d.padding, d.activation, d.weightOffset, d.biasOffset, d.kernelH, d.kernelW};
}

// A file value that differs from the table but gives the same results.
bool equivalent(const LayerDesc& want, const LayerDesc& have, int field) {
    const bool commutative = want.kind == code(LayerKind::Add) || want.kind == code(LayerKind::Mul);
    if (commutative && (field == 1 || field == 2)) return have.inputA == want.inputB && have.inputB == want.inputA;
    // Same and Valid agree for a 1 x 1 kernel with stride 1.
    const bool pointwise = (want.kind == code(LayerKind::Conv) || want.kind == code(LayerKind::DepthwiseConv)) &&
                           want.kernelH == 1 && want.kernelW == 1 && want.strideX == 1 && want.strideY == 1;
    return pointwise && field == 6;
}

std::string list(const std::vector<int32_t>& v) {
    std::string s;
    for (int32_t x : v) s += (s.empty() ? "" : ", ") + std::to_string(x);
    return s;
}

}  // namespace

std::string shapeText(const TensorDesc& t) {
    return std::to_string(t.n) + "x" + std::to_string(t.h) + "x" + std::to_string(t.w) + "x" + std::to_string(t.c);
}

bool sameShape(const TensorDesc& a, const TensorDesc& b) {
    return a.n == b.n && a.h == b.h && a.w == b.w && a.c == b.c;
}

void checkAgainstArchitecture(const Architecture& arch, const std::vector<ImportedLayer>& layers,
                              const TensorDesc& inputShape, const std::vector<int32_t>& outputs, int64_t weightsUsed) {
    std::vector<std::string> errors;
    auto report = [&](const std::string& e) { errors.push_back("model '" + arch.name + "': " + e); };

    if (layers.size() != arch.layers.size())
        report("the file has " + std::to_string(layers.size()) + " layers, expected " +
               std::to_string(arch.layers.size()));
    if (!sameShape(inputShape, arch.tensors[0]))
        report("input shape: file has " + shapeText(inputShape) + ", expected " + shapeText(arch.tensors[0]));

    const size_t n = std::min(layers.size(), arch.layers.size());
    for (size_t i = 0; i < n; ++i) {
        const LayerDesc& want = arch.layers[i];
        const LayerDesc& have = layers[i].d;
        const std::string where =
            "layer " + std::to_string(i) + " (" + kindName(want.kind) + ", " + layers[i].source + ")";
        const auto w = fields(want);
        const auto h = fields(have);
        for (int f = 0; f < 12; ++f)
            if (w[static_cast<size_t>(f)] != h[static_cast<size_t>(f)] && !equivalent(want, have, f))
                report(where + ": field " + fieldName(f) + ": file has " + std::to_string(h[static_cast<size_t>(f)]) +
                       ", expected " + std::to_string(w[static_cast<size_t>(f)]));
        if (!sameShape(layers[i].shape, arch.tensors[i + 1]))
            report(where + ": output tensor " + std::to_string(i + 1) + " shape: file has " +
                   shapeText(layers[i].shape) + ", expected " + shapeText(arch.tensors[i + 1]));
    }

    const std::vector<int32_t> want = arch.outputCount == 2
                                          ? std::vector<int32_t>{arch.outputIndex, arch.secondOutputIndex}
                                          : std::vector<int32_t>{arch.outputIndex};
    if (outputs != want) report("outputs: file has tensors [" + list(outputs) + "], expected [" + list(want) + "]");
    if (weightsUsed != arch.weightCount)
        report("weight count: file has " + std::to_string(weightsUsed) + ", expected " +
               std::to_string(arch.weightCount));

    if (errors.empty()) return;
    std::string text;
    for (size_t i = 0; i < errors.size() && i < kMaxReported; ++i) text += (i ? "\n" : "") + errors[i];
    if (errors.size() > kMaxReported)
        text += "\n... and " + std::to_string(errors.size() - kMaxReported) + " more differences";
    throw ImportError(text);
}

}  // namespace fx::modelimport
