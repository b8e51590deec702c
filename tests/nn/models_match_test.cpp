// The four embedded models give the same bits on every kernel path: a whole
// net run on the vector kernels against the reference kernels, on a random
// input in the model's value range.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <random>
#include <string>
#include <tuple>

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
    const fx::FloatBuffer& first = net.buffers[size_t(net.outputIndex)];
    const fx::FloatBuffer& second = net.buffers[size_t(net.secondOutputIndex)];
    return {{first.begin(), first.end()}, {second.begin(), second.end()}};
}

// Reference results, computed once for all paths.
const std::vector<std::vector<float>>& referenceOutputs(size_t model) {
    static std::vector<std::vector<std::vector<float>>> cache(std::size(kModels));
    if (cache[model].empty()) cache[model] = runOn(fx::Isa::Reference, kModels[model]);
    return cache[model];
}

// A model whose weights are all zero (the depth model when the build found no
// weights file) gives the same constant on every path: its row proves nothing.
bool hasWeights(const fx::Model& model) {
    for (int32_t i = 0; i < model.weightCount; ++i)
        if (model.weights[i] & 0x7FFF) return true;
    return false;
}

class ModelsMatch : public ::testing::TestWithParam<std::tuple<fx::Isa, size_t>> {};

INSTANTIATE_TEST_SUITE_P(Paths, ModelsMatch,
                         ::testing::Combine(::testing::ValuesIn(nntest::vectorIsas()),
                                            ::testing::Range(size_t(0), std::size(kModels))),
                         [](const auto& info) {
                             // Test names take letters, digits and '_' only.
                             std::string model = kModels[std::get<1>(info.param)].name;
                             std::replace(model.begin(), model.end(), '-', '_');
                             return nntest::isaTestName(std::get<0>(info.param)) + "_" + model;
                         });

TEST_P(ModelsMatch, ModelGivesReferenceBits) {
    const fx::Isa isa = std::get<0>(GetParam());
    const size_t model = std::get<1>(GetParam());
    const NamedModel& m = kModels[model];
    if (!fx::isaSupported(isa)) GTEST_SKIP() << "this CPU has no " << fx::isaName(isa) << " path";
    if (!hasWeights(*m.model)) GTEST_SKIP() << m.name << ": the build embedded zero weights";
    const auto& expected = referenceOutputs(model);
    const auto got = runOn(isa, m);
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

}  // namespace
