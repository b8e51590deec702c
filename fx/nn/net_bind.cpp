#include "fx/nn/net_bind.h"

#include "fx/nn/net.h"

namespace fx {

namespace {

kernels::Shape shapeOf(const TensorDesc& t) { return kernels::Shape{t.h, t.w, t.c}; }

// Same padding puts half of the missing input (rounded down) before the
// first tap; the rest falls after the last.
int samePadding(int kernel, int stride, int outSize, int inSize) {
    const int missing = kernel + stride * (outSize - 1) - inSize;
    return missing > 0 ? missing / 2 : 0;
}

struct Binder {
    Net& net;
    const kernels::KernelTable& k;

    const NetLayer& layer(int32_t index) const { return net.layers[static_cast<size_t>(index)]; }
    const TensorDesc& tensor(int32_t index) const { return net.tensors[static_cast<size_t>(index)]; }
    // Where the tensor's values are (net_memory.h), and how many.
    float* data(int32_t index) const { return net.values[static_cast<size_t>(index)]; }
    size_t size(int32_t index) const {
        const TensorDesc& t = tensor(index);
        return static_cast<size_t>(t.n) * static_cast<size_t>(t.h) * static_cast<size_t>(t.w) *
               static_cast<size_t>(t.c);
    }
    float* dataOrNull(int32_t index) const { return index >= 0 ? data(index) : nullptr; }

    kernels::WindowArgs windowArgs(const NetLayer& l) const {
        const TensorDesc& inDesc = tensor(l.inputA);
        const TensorDesc& outDesc = tensor(l.output);
        const WindowParams& p = l.window();
        kernels::WindowArgs w;
        w.input = data(l.inputA);
        w.in = shapeOf(inDesc);
        w.output = data(l.output);
        w.out = shapeOf(outDesc);
        w.weights = l.weights.data();
        w.bias = l.bias.data();
        w.activation = p.activation;
        w.window.kernelH = p.kernelH;
        w.window.kernelW = p.kernelW;
        w.window.strideY = p.strideY;
        w.window.strideX = p.strideX;
        if (l.kind == LayerKind::TransposeConv) {
            // Padding follows from the shapes whatever the layer says: the
            // output is cropped evenly around the full scatter.
            w.window.padTop = samePadding(p.kernelH, p.strideY, inDesc.h, outDesc.h);
            w.window.padLeft = samePadding(p.kernelW, p.strideX, inDesc.w, outDesc.w);
        } else if (p.padding == Padding::Same) {
            w.window.padTop = samePadding(p.kernelH, p.strideY, outDesc.h, inDesc.h);
            w.window.padLeft = samePadding(p.kernelW, p.strideX, outDesc.w, inDesc.w);
        }
        return w;
    }

    kernels::BinaryArgs binaryArgs(const NetLayer& l) const {
        return kernels::BinaryArgs{data(l.inputA), size(l.inputA), data(l.inputB),     size(l.inputB),
                                   data(l.output), size(l.output), tensor(l.output).c, l.binary().activation};
    }

    kernels::Epilogue epilogueOf(const StepFollowers& f) const {
        kernels::Epilogue e;
        e.storeOutput = f.storeOutput;
        e.activated = dataOrNull(f.activated);
        e.activatedKind = f.activatedKind;
        e.storeActivated = f.storeActivated;
        e.addend = dataOrNull(f.addend);
        e.addendChannels = f.addendChannels;
        e.addendFirst = f.addendFirst;
        e.addActivation = f.addActivation;
        e.sum = dataOrNull(f.sum);
        e.storeSum = f.storeSum;
        e.sumActivated = dataOrNull(f.sumActivated);
        e.sumActivatedKind = f.sumActivatedKind;
        return e;
    }

    kernels::WindowKernel windowKernel(LayerKind kind) const {
        if (kind == LayerKind::Conv) return k.conv;
        if (kind == LayerKind::DepthwiseConv) return k.depthwiseConv;
        if (kind == LayerKind::TransposeConv) return k.transposeConv;
        return kind == LayerKind::AvgPool ? k.avgPool : k.maxPool;
    }

    kernels::UnaryKernel unaryKernel(LayerKind kind) const {
        if (kind == LayerKind::HardSwish) return k.hardSwish;
        if (kind == LayerKind::Relu) return k.relu;
        return kind == LayerKind::Relu6 ? k.relu6 : k.sigmoid;
    }

    // A Conv or DepthwiseConv doing its followers in the same pass.
    WindowCall followedConvolution(const NetLayer& conv, const StepFollowers& followers) const {
        kernels::WindowArgs w = windowArgs(conv);
        w.epilogue = epilogueOf(followers);
        return WindowCall{windowKernel(conv.kind), w};
    }

    // The Valid DepthwiseConv after a Pad, reading the Pad's input (see
    // StepKind::PaddedDepthwise).
    WindowCall paddedDepthwise(const NetStep& step) const {
        const NetLayer& pad = layer(step.firstLayer);
        kernels::WindowArgs w = windowArgs(layer(step.firstLayer + 1));
        w.input = data(pad.inputA);
        w.in = shapeOf(tensor(pad.inputA));
        w.window.padTop = pad.pad().top;
        w.window.padLeft = pad.pad().left;
        w.zeroTaps = true;
        return WindowCall{k.depthwiseConv, w};
    }

    BinaryCall binaryCall(const NetLayer& l) const {
        return BinaryCall{l.kind == LayerKind::Add ? k.add : k.mul, binaryArgs(l)};
    }

    GlobalPoolCall globalPoolCall(const NetLayer& l) const {
        return GlobalPoolCall{k.globalAvgPool, data(l.inputA), shapeOf(tensor(l.inputA)), data(l.output)};
    }

    // One layer on its own; nothing for a no-operation (its output keeps its
    // contents) or an Add or Mul of nothing.
    void addLayer(const NetLayer& l) const {
        const TensorDesc& inDesc = tensor(l.inputA);
        const TensorDesc& outDesc = tensor(l.output);
        float* const x = data(l.inputA);
        float* const o = data(l.output);
        const size_t outSize = size(l.output);
        std::vector<KernelCall>& calls = net.calls;
        switch (l.kind) {
            case LayerKind::NoOperation:
                break;
            case LayerKind::Conv:
            case LayerKind::DepthwiseConv:
            case LayerKind::TransposeConv:
            case LayerKind::AvgPool:
            case LayerKind::MaxPool:
                calls.push_back(WindowCall{windowKernel(l.kind), windowArgs(l)});
                break;
            case LayerKind::HardSwish:
            case LayerKind::Relu:
            case LayerKind::Relu6:
            case LayerKind::Sigmoid:
                calls.push_back(UnaryCall{unaryKernel(l.kind), x, o, outSize});
                break;
            case LayerKind::Add:
            case LayerKind::Mul:
                if (outSize > 0) calls.push_back(binaryCall(l));
                break;
            case LayerKind::GlobalAvgPool:
                calls.push_back(globalPoolCall(l));
                break;
            case LayerKind::Resize: {
                kernels::ResizeArgs r{x, shapeOf(inDesc), o, shapeOf(outDesc)};
                if (l.isNearestResize()) {
                    r.alignCorners = l.nearestResize().alignCorners;
                    r.halfPixelCentres = l.nearestResize().halfPixelCentres;
                    calls.push_back(ResizeCall{k.resizeNearest, r});
                } else {
                    r.alignCorners = l.bilinearResize().alignCorners;
                    r.halfPixelCentres = l.bilinearResize().halfPixelCentres;
                    calls.push_back(ResizeCall{k.resizeBilinear, r});
                }
                break;
            }
            case LayerKind::Pad: {
                const PadParams& p = l.pad();
                calls.push_back(PadCall{k.pad, {x, shapeOf(inDesc), o, shapeOf(outDesc), p.top, p.left, p.front}});
                break;
            }
            case LayerKind::Copy:
                calls.push_back(CopyCall{k.copy, x, size(l.inputA), o, outSize});
                break;
            case LayerKind::Concat: {
                const kernels::ConcatArgs c{x,
                                            size(l.inputA),
                                            inDesc.c,
                                            data(l.inputB),
                                            size(l.inputB),
                                            tensor(l.inputB).c,
                                            o,
                                            outSize,
                                            l.concat().axis == ConcatAxis::Channels};
                calls.push_back(ConcatCall{k.concat, c});
                break;
            }
        }
    }

    ConvPairCall convPair(const NetStep& step) const {
        const NetLayer& first = layer(step.firstLayer);
        ConvPairCall call;
        if (step.pair.producerKind == StepKind::PaddedDepthwise) {
            call.producer = paddedDepthwise(step);
        } else if (step.pair.producerKind == StepKind::ConvFollowers) {
            call.producer = followedConvolution(first, step.followers);
        } else {
            call.producer = WindowCall{windowKernel(first.kind), windowArgs(first)};
        }
        const NetLayer& consumer = layer(step.firstLayer + step.pair.producerLayers);
        call.consumer = followedConvolution(consumer, step.pair.consumerFollowers);
        call.scratch = net.scratch.data();
        call.chunkRows = step.pair.chunkRows;
        call.storeProducerResult = step.pair.storeProducerResult;
        return call;
    }

    // A nearest Resize by whole factors and the 1x1 Conv after it: the Conv
    // on the source positions, into the Resize's buffer, then enlarged into
    // the Conv's own (see StepKind::ResizedPointwise).
    void addResizedPointwise(const NetStep& step) const {
        const NetLayer& resize = layer(step.firstLayer);
        const NetLayer& conv = layer(step.firstLayer + 1);
        const TensorDesc& small = tensor(resize.inputA);
        kernels::WindowArgs w = windowArgs(conv);
        w.input = data(resize.inputA);
        w.in = shapeOf(small);
        w.out = kernels::Shape{small.h, small.w, w.out.c};
        w.output = data(resize.output);
        net.calls.push_back(WindowCall{k.conv, w});
        const NearestResizeParams& flags = resize.nearestResize();
        const kernels::ResizeArgs r{w.output,           w.out,
                                    data(conv.output),  shapeOf(tensor(conv.output)),
                                    flags.alignCorners, flags.halfPixelCentres};
        net.calls.push_back(ResizeCall{k.resizeNearest, r});
    }

    ResizedAddCall resizedAdd(const NetStep& step) const {
        const NetLayer& resize = layer(step.firstLayer);
        const NetLayer& add = layer(step.firstLayer + 1);
        const NearestResizeParams& flags = resize.nearestResize();
        kernels::ResizedAddArgs p;
        p.resize = kernels::ResizeArgs{
            data(resize.inputA), shapeOf(tensor(resize.inputA)), nullptr, shapeOf(tensor(resize.output)),
            flags.alignCorners,  flags.halfPixelCentres};
        p.otherFirst = add.inputB == resize.output;
        p.other = data(p.otherFirst ? add.inputA : add.inputB);
        p.activation = add.binary().activation;
        p.output = data(add.output);
        return ResizedAddCall{k.resizedAdd, p};
    }

    BinaryPairCall binaryPair(const NetStep& step) const {
        const NetLayer& first = layer(step.firstLayer);
        const NetLayer& next = layer(step.firstLayer + 1);
        const int32_t other = next.inputA == first.output ? next.inputB : next.inputA;
        kernels::BinaryPairArgs p;
        p.first = binaryArgs(first);
        p.firstMul = first.kind == LayerKind::Mul;
        p.other = data(other);
        p.otherSize = size(other);
        p.intermediateFirst = next.inputA == first.output;
        p.secondMul = next.kind == LayerKind::Mul;
        p.secondActivation = next.binary().activation;
        p.output = data(next.output);
        return BinaryPairCall{k.binaryPair, p};
    }

    BinaryPoolCall binaryPool(const NetStep& step) const {
        const NetLayer& binary = layer(step.firstLayer);
        const NetLayer& pool = layer(step.firstLayer + 1);
        kernels::BinaryPoolArgs p;
        p.binary = binaryArgs(binary);
        p.mul = binary.kind == LayerKind::Mul;
        p.pooled = data(pool.output);
        p.outputUnread = true;
        return BinaryPoolCall{k.binaryPool, p, binaryCall(binary), globalPoolCall(pool)};
    }

    ConcatChainCall concatChain(const NetStep& step) const {
        kernels::ConcatChainArgs c;
        const NetLayer& first = layer(step.firstLayer);
        c.inputs[0] = data(first.inputA);
        c.channels[0] = tensor(first.inputA).c;
        c.inputCount = 1;
        for (int32_t i = step.firstLayer; i < step.firstLayer + step.layerCount; ++i) {
            const NetLayer& l = layer(i);
            c.inputs[c.inputCount] = data(l.inputB);
            c.channels[c.inputCount] = tensor(l.inputB).c;
            ++c.inputCount;
        }
        const NetLayer& last = layer(step.firstLayer + step.layerCount - 1);
        c.output = data(last.output);
        c.positions = size(last.output) / static_cast<size_t>(tensor(last.output).c);
        return ConcatChainCall{k.concatChain, c};
    }

    void addStep(const NetStep& step) const {
        std::vector<KernelCall>& calls = net.calls;
        if (!runsInOnePass(k, step.kind)) {
            for (int32_t i = step.firstLayer; i < step.firstLayer + step.layerCount; ++i) addLayer(layer(i));
            return;
        }
        switch (step.kind) {
            case StepKind::Layer:
                break;
            case StepKind::ConvFollowers:
                calls.push_back(followedConvolution(layer(step.firstLayer), step.followers));
                break;
            case StepKind::ConvPair:
                calls.push_back(convPair(step));
                break;
            case StepKind::ResizedPointwise:
                addResizedPointwise(step);
                break;
            case StepKind::PaddedDepthwise:
                calls.push_back(paddedDepthwise(step));
                break;
            case StepKind::ResizedAdd:
                calls.push_back(resizedAdd(step));
                break;
            case StepKind::BinaryPair:
                calls.push_back(binaryPair(step));
                break;
            case StepKind::BinaryPool:
                calls.push_back(binaryPool(step));
                break;
            case StepKind::ConcatChain:
                calls.push_back(concatChain(step));
                break;
        }
    }
};

}  // namespace

bool runsInOnePass(const kernels::KernelTable& k, StepKind kind) {
    switch (kind) {
        case StepKind::Layer:
            return false;
        case StepKind::ConvFollowers:
        case StepKind::PaddedDepthwise:
        case StepKind::ConvPair:
            return k.takesEpilogue;
        case StepKind::ResizedPointwise:
            return k.reordersResizedPointwise;
        case StepKind::ResizedAdd:
            return k.resizedAdd != nullptr;
        case StepKind::BinaryPair:
            return k.binaryPair != nullptr;
        case StepKind::BinaryPool:
            return k.binaryPool != nullptr;
        case StepKind::ConcatChain:
            return k.concatChain != nullptr;
    }
    return false;
}

void bindKernels(Net& net, const kernels::KernelTable& k) {
    net.calls.clear();
    const Binder binder{net, k};
    for (const NetStep& step : net.steps) binder.addStep(step);
}

}  // namespace fx
