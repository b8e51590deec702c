#include "fx/nn/net.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "fx/fault_injection.h"
#include "fx/nn/isa.h"
#include "fx/nn/kernels/kernels.h"

namespace fx {

namespace {

size_t elementCount(const TensorDesc& t) {
    return static_cast<size_t>(t.n) * static_cast<size_t>(t.h) * static_cast<size_t>(t.w) * static_cast<size_t>(t.c);
}

kernels::Shape shapeOf(const TensorDesc& t) { return kernels::Shape{t.h, t.w, t.c}; }

// Same padding puts half of the missing input (rounded down) before the
// first tap; the rest falls after the last.
int samePadding(int kernel, int stride, int outSize, int inSize) {
    const int missing = kernel + stride * (outSize - 1) - inSize;
    return missing > 0 ? missing / 2 : 0;
}

void decodeWeights(const uint16_t* halves, size_t count, FloatBuffer& out) {
    out.resize(count);
    for (size_t i = 0; i < count; ++i) out[i] = halfToFloat(halves[i]);
}

// [co][ky][kx][ci] -> [ky][kx][ci][co]
FloatBuffer repackConv(const FloatBuffer& stored, int cout, int kh, int kw, int cin) {
    FloatBuffer packed(stored.size());
    for (int co = 0; co < cout; ++co) {
        for (int ky = 0; ky < kh; ++ky) {
            for (int kx = 0; kx < kw; ++kx) {
                for (int ci = 0; ci < cin; ++ci) {
                    const size_t from = ((static_cast<size_t>(co) * kh + ky) * kw + kx) * cin + ci;
                    const size_t to = ((static_cast<size_t>(ky) * kw + kx) * cin + ci) * cout + co;
                    packed[to] = stored[from];
                }
            }
        }
    }
    return packed;
}

void prepareWeights(const Model& model, const std::vector<TensorDesc>& tensors, NetLayer& layer) {
    const WindowParams& p = layer.window();
    const int cout = tensors[layer.output].c;
    const int cin = layer.kind == LayerKind::DepthwiseConv ? 1 : tensors[layer.inputA].c;
    const size_t count = static_cast<size_t>(p.kernelH) * static_cast<size_t>(cout) * static_cast<size_t>(p.kernelW) *
                         static_cast<size_t>(cin);
    decodeWeights(model.weights + p.weightOffset, count, layer.weights);
    if (layer.kind == LayerKind::Conv) layer.weights = repackConv(layer.weights, cout, p.kernelH, p.kernelW, cin);
    if (p.biasOffset >= 0) {
        decodeWeights(model.weights + p.biasOffset, static_cast<size_t>(cout), layer.bias);
    } else {
        layer.bias.assign(static_cast<size_t>(cout), 0.0f);
    }
}

// Everything of the model in a fresh net; allocation failures leave by
// std::bad_alloc with `net` partly built.
void build(const Model& model, Net& net) {
    net.tensors.assign(model.tensors, model.tensors + model.tensorCount);
    net.buffers.resize(net.tensors.size());
    for (size_t i = 0; i < net.tensors.size(); ++i) net.buffers[i].assign(elementCount(net.tensors[i]), 0.0f);
    net.inputIndex = model.inputIndex;
    net.outputIndex = model.outputIndex;
    net.secondOutputIndex = model.outputCount >= 2 ? model.secondOutputIndex : model.outputIndex;

    net.layers.reserve(static_cast<size_t>(model.layerCount));
    for (int i = 0; i < model.layerCount; ++i) {
        NetLayer layer = decodeLayer(model.layers[i]);
        if (isConvolution(layer.kind)) {
            prepareWeights(model, net.tensors, layer);
            if (faultHits(Fault::NetLoadAllocation)) throw std::bad_alloc();
        }
        net.layers.push_back(std::move(layer));
    }
    net.steps = planSteps(net.tensors, net.layers, {net.inputIndex, net.outputIndex, net.secondOutputIndex});
    size_t scratch = 0;
    for (const NetStep& step : net.steps) {
        if (step.kind != StepKind::ConvPair) continue;
        const NetLayer& second = net.layers[static_cast<size_t>(step.first + step.producerCount)];
        const TensorDesc& mid = net.tensors[static_cast<size_t>(second.inputA)];
        scratch = std::max(
            scratch, static_cast<size_t>(step.scratchRows) * static_cast<size_t>(mid.w) * static_cast<size_t>(mid.c));
    }
    net.scratch.assign(scratch, 0.0f);
}

kernels::WindowArgs windowArgs(Net& net, const NetLayer& layer) {
    const TensorDesc& inDesc = net.tensors[static_cast<size_t>(layer.inputA)];
    const TensorDesc& outDesc = net.tensors[static_cast<size_t>(layer.output)];
    kernels::WindowArgs w;
    w.input = net.buffers[static_cast<size_t>(layer.inputA)].data();
    w.in = shapeOf(inDesc);
    w.output = net.buffers[static_cast<size_t>(layer.output)].data();
    w.out = shapeOf(outDesc);
    const WindowParams& p = layer.window();
    w.weights = layer.weights.data();
    w.bias = layer.bias.data();
    w.activation = p.activation;
    w.window.kernelH = p.kernelH;
    w.window.kernelW = p.kernelW;
    w.window.strideY = p.strideY;
    w.window.strideX = p.strideX;
    if (layer.kind == LayerKind::TransposeConv) {
        // Padding follows from the shapes whatever the layer says: the output
        // is cropped evenly around the full scatter.
        w.window.padTop = samePadding(p.kernelH, p.strideY, inDesc.h, outDesc.h);
        w.window.padLeft = samePadding(p.kernelW, p.strideX, inDesc.w, outDesc.w);
    } else if (p.padding == Padding::Same) {
        w.window.padTop = samePadding(p.kernelH, p.strideY, outDesc.h, inDesc.h);
        w.window.padLeft = samePadding(p.kernelW, p.strideX, outDesc.w, inDesc.w);
    }
    return w;
}

kernels::BinaryArgs binaryArgs(Net& net, const NetLayer& layer) {
    const FloatBuffer& x = net.buffers[static_cast<size_t>(layer.inputA)];
    const FloatBuffer& y = net.buffers[static_cast<size_t>(layer.inputB)];
    FloatBuffer& o = net.buffers[static_cast<size_t>(layer.output)];
    return kernels::BinaryArgs{x.data(),
                               x.size(),
                               y.data(),
                               y.size(),
                               o.data(),
                               o.size(),
                               net.tensors[static_cast<size_t>(layer.output)].c,
                               layer.binary().activation};
}

// One layer on its own.
void runLayer(Net& net, const kernels::KernelTable& k, const NetLayer& layer) {
    const LayerKind kind = layer.kind;
    const TensorDesc& inDesc = net.tensors[static_cast<size_t>(layer.inputA)];
    const TensorDesc& outDesc = net.tensors[static_cast<size_t>(layer.output)];
    const FloatBuffer& x = net.buffers[static_cast<size_t>(layer.inputA)];
    FloatBuffer& o = net.buffers[static_cast<size_t>(layer.output)];
    switch (kind) {
        case LayerKind::NoOperation:  // the output keeps its contents
            break;
        case LayerKind::Conv:
            k.conv(windowArgs(net, layer));
            break;
        case LayerKind::DepthwiseConv:
            k.depthwiseConv(windowArgs(net, layer));
            break;
        case LayerKind::TransposeConv:
            k.transposeConv(windowArgs(net, layer));
            break;
        case LayerKind::HardSwish:
            k.hardSwish(x.data(), o.data(), o.size());
            break;
        case LayerKind::Relu:
            k.relu(x.data(), o.data(), o.size());
            break;
        case LayerKind::Relu6:
            k.relu6(x.data(), o.data(), o.size());
            break;
        case LayerKind::Sigmoid:
            k.sigmoid(x.data(), o.data(), o.size());
            break;
        case LayerKind::Add:
        case LayerKind::Mul:
            if (o.empty()) break;
            (kind == LayerKind::Add ? k.add : k.mul)(binaryArgs(net, layer));
            break;
        case LayerKind::GlobalAvgPool:
            k.globalAvgPool(x.data(), shapeOf(inDesc), o.data());
            break;
        case LayerKind::AvgPool:
            k.avgPool(windowArgs(net, layer));
            break;
        case LayerKind::MaxPool:
            k.maxPool(windowArgs(net, layer));
            break;
        case LayerKind::Resize: {
            const ResizeParams& p = layer.resize();
            const kernels::ResizeArgs r{x.data(),         shapeOf(inDesc), o.data(),
                                        shapeOf(outDesc), p.alignCorners,  p.halfPixelCentres};
            (p.mode == ResizeMode::Nearest ? k.resizeNearest : k.resizeBilinear)(r);
            break;
        }
        case LayerKind::Pad: {
            const PadParams& p = layer.pad();
            k.pad(kernels::PadArgs{x.data(), shapeOf(inDesc), o.data(), shapeOf(outDesc), p.top, p.left, p.front});
            break;
        }
        case LayerKind::Copy:
            k.copy(x.data(), x.size(), o.data(), o.size());
            break;
        case LayerKind::Concat: {
            const FloatBuffer& y = net.buffers[static_cast<size_t>(layer.inputB)];
            const kernels::ConcatArgs c{x.data(), x.size(), inDesc.c,
                                        y.data(), y.size(), net.tensors[static_cast<size_t>(layer.inputB)].c,
                                        o.data(), o.size(), layer.concat().axis == ConcatAxis::Channels};
            k.concat(c);
            break;
        }
    }
}

float* bufferOrNull(Net& net, int32_t tensor) {
    return tensor >= 0 ? net.buffers[static_cast<size_t>(tensor)].data() : nullptr;
}

kernels::Epilogue epilogueOf(Net& net, const StepFollowers& f) {
    kernels::Epilogue e;
    e.storeOutput = f.storeOutput;
    e.activated = bufferOrNull(net, f.activated);
    e.activatedKind = f.activatedKind;
    e.storeActivated = f.storeActivated;
    e.addend = bufferOrNull(net, f.addend);
    e.addendChannels = f.addendChannels;
    e.addendFirst = f.addendFirst;
    e.addActivation = f.addActivation;
    e.sum = bufferOrNull(net, f.sum);
    e.storeSum = f.storeSum;
    e.sumActivated = bufferOrNull(net, f.sumActivated);
    e.sumActivatedKind = f.sumActivatedKind;
    return e;
}

// The Valid DepthwiseConv after a Pad, reading the Pad's input (see
// StepKind::PaddedDepthwise).
kernels::WindowArgs paddedDepthwiseArgs(Net& net, const NetStep& step) {
    const NetLayer& pad = net.layers[static_cast<size_t>(step.first)];
    kernels::WindowArgs w = windowArgs(net, net.layers[static_cast<size_t>(step.first) + 1]);
    w.input = net.buffers[static_cast<size_t>(pad.inputA)].data();
    w.in = shapeOf(net.tensors[static_cast<size_t>(pad.inputA)]);
    w.window.padTop = pad.pad().top;
    w.window.padLeft = pad.pad().left;
    w.zeroTaps = true;
    return w;
}

// Moves every output of a convolution's pass `rows` output rows on.
void skipOutputRows(kernels::WindowArgs& w, int rows) {
    const ptrdiff_t positions = static_cast<ptrdiff_t>(rows) * w.out.w;
    const ptrdiff_t elements = positions * w.out.c;
    kernels::Epilogue& e = w.epilogue;
    w.output += elements;
    if (e.activated) e.activated += elements;
    if (e.addend) e.addend += e.addendChannels > 0 ? positions * e.addendChannels : elements;
    if (e.sum) e.sum += elements;
    if (e.sumActivated) e.sumActivated += elements;
}

// The input rows that output rows [begin, end) of a convolution read.
struct RowRange {
    int begin;
    int end;
};

RowRange inputRows(const kernels::WindowArgs& whole, int begin, int end) {
    const kernels::Window& k = whole.window;
    const int first = std::max(begin * k.strideY - k.padTop, 0);
    const int last = std::min(whole.in.h, (end - 1) * k.strideY - k.padTop + k.kernelH);
    return {first, std::max(last, first)};
}

// Output rows [begin, end) of a convolution's pass as a pass of its own: the
// input cut to the rows their windows reach, the padding above moved to
// match, the outputs starting at row `begin`. Every output sums the same
// taps in the same order as in the whole pass.
kernels::WindowArgs outputRows(const kernels::WindowArgs& whole, int begin, int end) {
    kernels::WindowArgs w = whole;
    const RowRange in = inputRows(whole, begin, end);
    w.input += kernels::offsetOf(whole.in, in.begin, 0);
    w.in.h = in.end - in.begin;
    w.window.padTop = whole.window.padTop - begin * whole.window.strideY + in.begin;
    w.out.h = end - begin;
    skipOutputRows(w, begin);
    return w;
}

// The first step's last result goes to `to` instead of its buffer.
void redirectLastResult(kernels::WindowArgs& w, float* to) {
    kernels::Epilogue& e = w.epilogue;
    if (e.sumActivated) {
        e.sumActivated = to;
    } else if (e.sum) {
        e.sum = to;
    } else if (e.activated) {
        e.activated = to;
    } else {
        w.output = to;
    }
}

kernels::WindowKernel kernelOf(const kernels::KernelTable& k, const NetLayer& layer) {
    return layer.kind == LayerKind::Conv ? k.conv : k.depthwiseConv;
}

// The second convolution chunk by chunk; before each, the first step adds
// the rows of its result that the chunk reads and it has not made yet. In
// scratch, the rows an earlier chunk made and this one reads again move to
// the front.
void runConvPair(Net& net, const kernels::KernelTable& k, const NetStep& step) {
    const NetLayer& first = net.layers[static_cast<size_t>(step.first)];
    kernels::WindowArgs producer;
    kernels::WindowKernel producerKernel = k.depthwiseConv;
    if (step.producerKind == StepKind::PaddedDepthwise) {
        producer = paddedDepthwiseArgs(net, step);
    } else {
        producer = windowArgs(net, first);
        producerKernel = kernelOf(k, first);
        if (step.producerKind == StepKind::ConvFollowers) producer.epilogue = epilogueOf(net, step.followers);
    }
    const NetLayer& secondLayer = net.layers[static_cast<size_t>(step.first + step.producerCount)];
    kernels::WindowArgs second = windowArgs(net, secondLayer);
    second.epilogue = epilogueOf(net, step.second);
    const kernels::WindowKernel secondKernel = kernelOf(k, secondLayer);
    float* const scratch = net.scratch.data();
    const ptrdiff_t rowFloats = static_cast<ptrdiff_t>(second.in.w) * second.in.c;
    RowRange held{0, 0};  // rows of the result made so far; in scratch from held.begin
    for (int begin = 0; begin < second.out.h; begin += step.chunkRows) {
        const int end = std::min(begin + step.chunkRows, second.out.h);
        const RowRange needed = inputRows(second, begin, end);
        kernels::WindowArgs rows = outputRows(second, begin, end);
        const int kept = std::max(std::min(held.end, needed.end) - needed.begin, 0);
        if (!step.storeProducerResult) {
            if (kept > 0 && needed.begin > held.begin) {
                std::memmove(scratch, scratch + (needed.begin - held.begin) * rowFloats,
                             static_cast<size_t>(kept * rowFloats) * sizeof(float));
            }
            rows.input = scratch;
        }
        const int makeFrom = std::max(held.end, needed.begin);
        if (makeFrom < needed.end) {
            kernels::WindowArgs made = outputRows(producer, makeFrom, needed.end);
            if (!step.storeProducerResult) redirectLastResult(made, scratch + (makeFrom - needed.begin) * rowFloats);
            producerKernel(made);
        }
        held = step.storeProducerResult ? RowRange{0, std::max(held.end, needed.end)} : needed;
        secondKernel(rows);
    }
}

// A step's layers in one pass; false (nothing done) when the table has no
// such pass or the kernel declines.
bool runFused(Net& net, const kernels::KernelTable& k, const NetStep& step) {
    const NetLayer& layer = net.layers[static_cast<size_t>(step.first)];
    switch (step.kind) {
        case StepKind::Layer:
            return false;
        case StepKind::ConvFollowers: {
            if (!k.doesFollowingActivation) return false;
            kernels::WindowArgs w = windowArgs(net, layer);
            w.epilogue = epilogueOf(net, step.followers);
            kernelOf(k, layer)(w);
            return true;
        }
        case StepKind::ConvPair:
            if (!k.doesFollowingActivation) return false;
            runConvPair(net, k, step);
            return true;
        case StepKind::ResizedPointwise: {
            // The reference table runs the layers as listed, as the check on this one.
            if (!k.doesFollowingActivation) return false;
            const NetLayer& conv = net.layers[static_cast<size_t>(step.first) + 1];
            const TensorDesc& small = net.tensors[static_cast<size_t>(layer.inputA)];
            kernels::WindowArgs w = windowArgs(net, conv);
            w.input = net.buffers[static_cast<size_t>(layer.inputA)].data();
            w.in = shapeOf(small);
            w.out = kernels::Shape{small.h, small.w, w.out.c};
            w.output = net.buffers[static_cast<size_t>(layer.output)].data();
            k.conv(w);
            const kernels::ResizeArgs r{w.output,
                                        w.out,
                                        net.buffers[static_cast<size_t>(conv.output)].data(),
                                        shapeOf(net.tensors[static_cast<size_t>(conv.output)]),
                                        false,
                                        false};
            k.resizeNearest(r);
            return true;
        }
        case StepKind::PaddedDepthwise:
            if (!k.doesFollowingActivation) return false;
            k.depthwiseConv(paddedDepthwiseArgs(net, step));
            return true;
        case StepKind::ResizedAdd: {
            if (!k.resizedAdd) return false;
            const NetLayer& add = net.layers[static_cast<size_t>(step.first) + 1];
            kernels::ResizedAddArgs p;
            p.resize = kernels::ResizeArgs{net.buffers[static_cast<size_t>(layer.inputA)].data(),
                                           shapeOf(net.tensors[static_cast<size_t>(layer.inputA)]),
                                           nullptr,
                                           shapeOf(net.tensors[static_cast<size_t>(layer.output)]),
                                           false,
                                           false};
            p.otherFirst = add.inputB == layer.output;
            p.other = net.buffers[static_cast<size_t>(p.otherFirst ? add.inputA : add.inputB)].data();
            p.activation = add.binary().activation;
            p.output = net.buffers[static_cast<size_t>(add.output)].data();
            k.resizedAdd(p);
            return true;
        }
        case StepKind::BinaryPair: {
            if (!k.binaryPair) return false;
            const NetLayer& next = net.layers[static_cast<size_t>(step.first) + 1];
            const int32_t other = next.inputA == layer.output ? next.inputB : next.inputA;
            kernels::BinaryPairArgs p;
            p.first = binaryArgs(net, layer);
            p.firstMul = layer.kind == LayerKind::Mul;
            p.other = net.buffers[static_cast<size_t>(other)].data();
            p.otherSize = net.buffers[static_cast<size_t>(other)].size();
            p.intermediateFirst = next.inputA == layer.output;
            p.secondMul = next.kind == LayerKind::Mul;
            p.secondActivation = next.binary().activation;
            p.output = net.buffers[static_cast<size_t>(next.output)].data();
            k.binaryPair(p);
            return true;
        }
        case StepKind::BinaryPool: {
            if (!k.binaryPool) return false;
            const NetLayer& next = net.layers[static_cast<size_t>(step.first) + 1];
            kernels::BinaryPoolArgs p;
            p.binary = binaryArgs(net, layer);
            p.mul = layer.kind == LayerKind::Mul;
            p.pooled = net.buffers[static_cast<size_t>(next.output)].data();
            p.outputUnread = true;
            return k.binaryPool(p);
        }
    }
    return false;
}

}  // namespace

bool Net::load(const Model& model) {
    // The old net goes first, so that two never hold memory at once; the new
    // one takes its place only when complete, so that a net is either whole
    // or empty and a caller never runs a truncated one.
    Net().swap(*this);
    Net fresh;
    build(model, fresh);
    swap(fresh);
    return true;
}

void Net::swap(Net& other) noexcept {
    tensors.swap(other.tensors);
    buffers.swap(other.buffers);
    layers.swap(other.layers);
    steps.swap(other.steps);
    scratch.swap(other.scratch);
    std::swap(inputIndex, other.inputIndex);
    std::swap(outputIndex, other.outputIndex);
    std::swap(secondOutputIndex, other.secondOutputIndex);
}

void Net::run() { runWith(kernels::kernelsFor(activeIsa())); }

void Net::runWith(const kernels::KernelTable& k) {
    for (const NetStep& step : steps) {
        if (runFused(*this, k, step)) continue;
        for (int32_t i = step.first; i < step.first + step.count; ++i)
            runLayer(*this, k, layers[static_cast<size_t>(i)]);
    }
}

}  // namespace fx
