#include "fx/nn/net.h"

#include <algorithm>
#include <new>
#include <utility>
#include <variant>

#include "fx/fault_injection.h"
#include "fx/nn/isa.h"
#include "fx/nn/kernels/kernels.h"
#include "fx/nn/net_bind.h"
#include "fx/nn/net_memory.h"

namespace fx {

namespace {

size_t elementCount(const TensorDesc& t) {
    return static_cast<size_t>(t.n) * static_cast<size_t>(t.h) * static_cast<size_t>(t.w) * static_cast<size_t>(t.c);
}

// [co][ky][kx][ci] -> [ky][kx][ci][co]: with taps = ky, kx, ci together, a
// transpose of a cout x taps matrix, in blocks of 16 x 16 so that both the
// rows read and the rows written stay in cache (element by element, every
// write of a large layer's weights went to another line).
void repackConv(const float* stored, int cout, int kh, int kw, int cin, float* packed) {
    const size_t outputs = static_cast<size_t>(cout);
    const size_t taps = static_cast<size_t>(kh) * static_cast<size_t>(kw) * static_cast<size_t>(cin);
    constexpr size_t kBlock = 16;
    for (size_t co0 = 0; co0 < outputs; co0 += kBlock) {
        const size_t coEnd = std::min(co0 + kBlock, outputs);
        for (size_t tap0 = 0; tap0 < taps; tap0 += kBlock) {
            const size_t tapEnd = std::min(tap0 + kBlock, taps);
            for (size_t co = co0; co < coEnd; ++co) {
                for (size_t tap = tap0; tap < tapEnd; ++tap) packed[tap * outputs + co] = stored[co * taps + tap];
            }
        }
    }
}

size_t roundedToLines(size_t floats) { return (floats + kSharedAlignment - 1) / kSharedAlignment * kSharedAlignment; }

// Where a convolution's weights and bias go in the net's weight block.
struct WeightPlace {
    size_t weights = 0;  // offset in floats
    size_t weightCount = 0;
    size_t bias = 0;
    size_t biasCount = 0;
};

WeightPlace weightPlace(const std::vector<TensorDesc>& tensors, const NetLayer& layer, size_t& blockEnd) {
    const WindowParams& p = layer.window();
    const size_t cout = static_cast<size_t>(tensors[static_cast<size_t>(layer.output)].c);
    const size_t cin =
        layer.kind == LayerKind::DepthwiseConv ? 1 : static_cast<size_t>(tensors[static_cast<size_t>(layer.inputA)].c);
    WeightPlace place;
    place.weightCount = static_cast<size_t>(p.kernelH) * cout * static_cast<size_t>(p.kernelW) * cin;
    place.biasCount = cout;
    place.weights = blockEnd;
    place.bias = place.weights + roundedToLines(place.weightCount);
    blockEnd = place.bias + roundedToLines(place.biasCount);
    return place;
}

// The layer's weights and bias decoded into their place in `block`, a Conv's
// filter repacked first when the model keeps the stored order; `decoded` is
// room for the largest such filter, reused from layer to layer so that its
// pages are touched once.
void prepareWeights(const Model& model, const std::vector<TensorDesc>& tensors, const WeightPlace& place,
                    SmallPageFloatBuffer& block, FloatBuffer& decoded, NetLayer& layer) {
    const WindowParams& p = layer.window();
    float* const weights = block.data() + place.weights;
    if (layer.kind == LayerKind::Conv && model.filterOrder == FilterOrder::Stored) {
        halvesToFloats(model.weights + p.weightOffset, place.weightCount, decoded.data());
        const int cout = tensors[static_cast<size_t>(layer.output)].c;
        const int cin = tensors[static_cast<size_t>(layer.inputA)].c;
        repackConv(decoded.data(), cout, p.kernelH, p.kernelW, cin, weights);
    } else {
        halvesToFloats(model.weights + p.weightOffset, place.weightCount, weights);
    }
    float* const bias = block.data() + place.bias;
    // A model without a bias leaves the block's zeros.
    if (p.biasOffset >= 0) halvesToFloats(model.weights + p.biasOffset, place.biasCount, bias);
    layer.weights = FloatRun{weights, place.weightCount};
    layer.bias = FloatRun{bias, place.biasCount};
}

// Everything of the model in a fresh net; allocation failures leave by
// std::bad_alloc with `net` partly built.
void build(const Model& model, Net& net) {
    net.tensors.assign(model.tensors, model.tensors + model.tensorCount);
    net.inputIndex = model.inputIndex;
    net.outputIndex = model.outputIndex;
    net.secondOutputIndex = model.outputCount >= 2 ? model.secondOutputIndex : model.outputIndex;

    std::vector<NetLayer> table;
    table.reserve(static_cast<size_t>(model.layerCount));
    std::vector<WeightPlace> weightPlaces(static_cast<size_t>(model.layerCount));
    size_t blockFloats = 0;
    size_t largestStored = 0;
    for (int i = 0; i < model.layerCount; ++i) {
        table.push_back(decodeLayer(model.layers[i]));
        const NetLayer& layer = table.back();
        if (!isConvolution(layer.kind)) continue;
        weightPlaces[static_cast<size_t>(i)] = weightPlace(net.tensors, layer, blockFloats);
        if (layer.kind == LayerKind::Conv && model.filterOrder == FilterOrder::Stored)
            largestStored = std::max(largestStored, weightPlaces[static_cast<size_t>(i)].weightCount);
    }
    // One block for every layer's weights: one allocation rather than one
    // per layer.
    net.weights.assign(blockFloats, 0.0f);
    {
        FloatBuffer decoded(largestStored);
        for (size_t i = 0; i < table.size(); ++i) {
            if (!isConvolution(table[i].kind)) continue;
            prepareWeights(model, net.tensors, weightPlaces[i], net.weights, decoded, table[i]);
            if (faultHits(Fault::NetLoadAllocation)) throw std::bad_alloc();
        }
    }
    net.layers.reserve(table.size());
    for (const size_t i : chainOrder(net.tensors, table)) net.layers.push_back(std::move(table[i]));
    const std::vector<int32_t> callerReads{net.inputIndex, net.outputIndex, net.secondOutputIndex};
    net.steps = planSteps(net.tensors, net.layers, callerReads);
    const TensorPlaces places = placeTensors(net.tensors, net.layers, net.steps, callerReads);
    net.buffers.resize(net.tensors.size());
    net.shared.assign(places.sharedFloats, 0.0f);
    net.values.resize(net.tensors.size());
    for (size_t i = 0; i < net.tensors.size(); ++i) {
        const int64_t offset = places.sharedOffset[i];
        net.buffers[i].assign(offset < 0 ? elementCount(net.tensors[i]) : 0, 0.0f);
        net.values[i] = offset < 0 ? net.buffers[i].data() : net.shared.data() + offset;
    }
    size_t scratch = 0;
    for (const NetStep& step : net.steps) {
        if (step.kind != StepKind::ConvPair) continue;
        const NetLayer& consumer = net.layers[static_cast<size_t>(step.firstLayer + step.pair.producerLayers)];
        const TensorDesc& mid = net.tensors[static_cast<size_t>(consumer.inputA)];
        scratch = std::max(scratch, static_cast<size_t>(step.pair.scratchRows) * static_cast<size_t>(mid.w) *
                                        static_cast<size_t>(mid.c));
    }
    net.scratch.assign(scratch, 0.0f);
    // At most one call per layer (net_bind.h): binding again never allocates.
    net.calls.reserve(net.layers.size());
}

}  // namespace

void Net::load(const Model& model) {
    // The old net goes first, so that two never hold memory at once; the new
    // one takes its place only when complete, so that a net is either whole
    // or empty and a caller never runs a truncated one.
    Net().swap(*this);
    Net fresh;
    build(model, fresh);
    fresh.bind(kernels::kernelsFor(activeIsa()), isaForcings());
    swap(fresh);
}

void Net::swap(Net& other) noexcept {
    tensors.swap(other.tensors);
    weights.swap(other.weights);
    buffers.swap(other.buffers);
    layers.swap(other.layers);
    steps.swap(other.steps);
    shared.swap(other.shared);
    values.swap(other.values);
    scratch.swap(other.scratch);
    calls.swap(other.calls);
    std::swap(boundKernels, other.boundKernels);
    std::swap(boundAtForcing, other.boundAtForcing);
    std::swap(inputIndex, other.inputIndex);
    std::swap(outputIndex, other.outputIndex);
    std::swap(secondOutputIndex, other.secondOutputIndex);
}

void Net::bind(const kernels::KernelTable& kernels, std::optional<unsigned> atForcing) {
    bindKernels(*this, kernels);
    boundKernels = &kernels;
    boundAtForcing = atForcing;
}

void Net::makeCalls() const {
    for (const KernelCall& call : calls) std::visit([](const auto& c) { c(); }, call);
}

void Net::run() {
    if (boundAtForcing != isaForcings()) bind(kernels::kernelsFor(activeIsa()), isaForcings());
    makeCalls();
}

void Net::runWith(const kernels::KernelTable& kernels) {
    if (&kernels != boundKernels) bind(kernels, std::nullopt);
    makeCalls();
}

}  // namespace fx
