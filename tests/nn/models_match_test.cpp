// The four embedded models give the same bits on every kernel path: a whole
// net run on the vector kernels against the reference kernels, on a random
// input in the model's value range.
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <random>

#include "fx/nn/named_models.h"
#include "fx/nn/net.h"
#include "model_builder.h"

namespace {

using fx::NamedModel;
const auto& kModels = fx::kNamedModels;

std::vector<std::vector<float>> runOn(fx::Isa isa, const NamedModel& m) {
    nntest::IsaScope scope(isa);
    fx::Net net;
    net.load(*m.model);
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> uniform(m.inputLow, m.inputHigh);
    for (float& v : net.buffers[size_t(net.inputIndex)]) v = uniform(rng);
    net.run();
    return {net.buffers[size_t(net.outputIndex)], net.buffers[size_t(net.secondOutputIndex)]};
}

// Reference results, computed once for all paths.
const std::vector<std::vector<float>>& referenceOutputs(size_t model) {
    static std::vector<std::vector<std::vector<float>>> cache(std::size(kModels));
    if (cache[model].empty()) cache[model] = runOn(fx::Isa::Reference, kModels[model]);
    return cache[model];
}

class ModelsMatch : public ::testing::TestWithParam<fx::Isa> {};

INSTANTIATE_TEST_SUITE_P(Paths, ModelsMatch, ::testing::Values(fx::Isa::Sse, fx::Isa::Avx2, fx::Isa::Avx512),
                         [](const auto& info) { return nntest::isaTestName(info.param); });

TEST_P(ModelsMatch, EveryModelGivesReferenceBits) {
    if (!fx::isaSupported(GetParam())) GTEST_SKIP() << "this CPU has no " << fx::isaName(GetParam()) << " path";
    for (size_t model = 0; model < std::size(kModels); ++model) {
        const NamedModel& m = kModels[model];
        const auto& expected = referenceOutputs(model);
        const auto got = runOn(GetParam(), m);
        for (size_t output = 0; output < 2; ++output) {
            ASSERT_EQ(got[output].size(), expected[output].size());
            size_t mismatches = 0;
            for (size_t i = 0; i < got[output].size(); ++i) {
                const float a = got[output][i], b = expected[output][i];
                if (!(std::isnan(a) && std::isnan(b)) && nntest::bitsOf(a) != nntest::bitsOf(b)) ++mismatches;
            }
            EXPECT_EQ(mismatches, 0u) << m.name << " output " << output;
        }
    }
}

}  // namespace
