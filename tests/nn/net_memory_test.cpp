// Where a loaded net keeps its tensors (net_memory.h), on the embedded
// models: the intermediates share one block, but two tensors that some step
// needs at once never overlap in it, and the tensors that must keep their
// values have buffers of their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fx/nn/named_models.h"
#include "fx/nn/net.h"

namespace {

size_t elements(const fx::TensorDesc& t) { return size_t(t.n) * size_t(t.h) * size_t(t.w) * size_t(t.c); }

// The first and last step that reads or writes each tensor, from the plan.
struct Span {
    int first = -1;
    int last = -1;
};

std::vector<Span> stepSpans(const fx::Net& net) {
    std::vector<Span> spans(net.tensors.size());
    for (size_t s = 0; s < net.steps.size(); ++s) {
        const fx::NetStep& step = net.steps[s];
        for (int32_t i = step.firstLayer; i < step.firstLayer + step.layerCount; ++i) {
            const fx::NetLayer& layer = net.layers[size_t(i)];
            if (layer.kind == fx::LayerKind::NoOperation) continue;
            for (const int32_t t : {layer.inputA, layer.inputB, layer.output}) {
                if (t < 0) continue;
                Span& span = spans[size_t(t)];
                if (span.first < 0) span.first = int(s);
                span.last = int(s);
            }
        }
    }
    return spans;
}

bool inShared(const fx::Net& net, size_t t) {
    const float* p = net.values[t];
    return p >= net.shared.data() && p < net.shared.data() + net.shared.size();
}

class NetMemory : public ::testing::TestWithParam<size_t> {};

INSTANTIATE_TEST_SUITE_P(Models, NetMemory, ::testing::Range(size_t(0), std::size(fx::kNamedModels)),
                         [](const auto& info) {
                             std::string name = fx::kNamedModels[info.param].name;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

TEST_P(NetMemory, TensorsNeededTogetherNeverOverlap) {
    fx::Net net;
    net.load(*fx::kNamedModels[GetParam()].model);
    const std::vector<Span> spans = stepSpans(net);
    size_t sharedTensors = 0, sharedFloats = 0;
    for (size_t a = 0; a < net.tensors.size(); ++a) {
        if (!inShared(net, a)) continue;
        ++sharedTensors;
        sharedFloats += elements(net.tensors[a]);
        EXPECT_TRUE(net.buffers[a].empty()) << "tensor " << a;
        EXPECT_EQ((net.values[a] - net.shared.data()) % 16, 0) << "tensor " << a << " starts off a 64-byte line";
        EXPECT_LE(net.values[a] + elements(net.tensors[a]), net.shared.data() + net.shared.size()) << "tensor " << a;
        for (size_t b = a + 1; b < net.tensors.size(); ++b) {
            if (!inShared(net, b)) continue;
            const bool together = spans[a].first <= spans[b].last && spans[b].first <= spans[a].last;
            const bool overlap = net.values[a] < net.values[b] + elements(net.tensors[b]) &&
                                 net.values[b] < net.values[a] + elements(net.tensors[a]);
            EXPECT_FALSE(together && overlap) << "tensors " << a << " and " << b << " share memory while both needed";
        }
    }
    // Sharing is the point: most tensors are intermediates, and the block is
    // far smaller than their sum.
    EXPECT_GT(sharedTensors * 2, net.tensors.size());
    EXPECT_LT(net.shared.size() * 2, sharedFloats);
}

TEST_P(NetMemory, CallerTensorsAndPartlyWrittenOnesKeepTheirOwnBuffers) {
    fx::Net net;
    net.load(*fx::kNamedModels[GetParam()].model);
    std::vector<size_t> own{size_t(net.inputIndex), size_t(net.outputIndex), size_t(net.secondOutputIndex)};
    for (const fx::NetLayer& layer : net.layers) {
        if (layer.kind == fx::LayerKind::Copy || layer.kind == fx::LayerKind::Concat)
            own.push_back(size_t(layer.output));
    }
    for (const size_t t : own) {
        EXPECT_FALSE(inShared(net, t)) << "tensor " << t;
        EXPECT_EQ(net.buffers[t].size(), elements(net.tensors[t])) << "tensor " << t;
        EXPECT_EQ(net.values[t], net.buffers[t].data()) << "tensor " << t;
    }
}

}  // namespace
