#include "fx/nn/net.h"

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

void decodeWeights(const uint16_t* halves, size_t count, std::vector<float>& out) {
    out.resize(count);
    for (size_t i = 0; i < count; ++i) out[i] = halfToFloat(halves[i]);
}

// [co][ky][kx][ci] -> [ky][kx][ci][co]
std::vector<float> repackConv(const std::vector<float>& stored, int cout, int kh, int kw, int cin) {
    std::vector<float> packed(stored.size());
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
    const auto kind = static_cast<LayerKind>(layer.kind);
    const int cout = tensors[layer.output].c;
    const int cin = kind == LayerKind::DepthwiseConv ? 1 : tensors[layer.inputA].c;
    const size_t count = static_cast<size_t>(layer.kernelH) * static_cast<size_t>(cout) *
                         static_cast<size_t>(layer.kernelW) * static_cast<size_t>(cin);
    decodeWeights(model.weights + layer.weightOffset, count, layer.weights);
    if (kind == LayerKind::Conv) {
        layer.weights = repackConv(layer.weights, cout, layer.kernelH, layer.kernelW, cin);
    }
    if (layer.biasOffset >= 0) {
        decodeWeights(model.weights + layer.biasOffset, static_cast<size_t>(cout), layer.bias);
    } else {
        layer.bias.assign(static_cast<size_t>(cout), 0.0f);
    }
}

// Whether layers from `first` on, or the caller, read the tensor. A
// convolution's output that only its following activation reads need not be
// stored: nobody would ever see it.
bool readBeyond(const Net& net, size_t first, int32_t tensor) {
    if (tensor == net.inputIndex || tensor == net.outputIndex || tensor == net.secondOutputIndex) return true;
    for (size_t i = first; i < net.layers.size(); ++i) {
        if (net.layers[i].inputA == tensor || net.layers[i].inputB == tensor) return true;
    }
    return false;
}

bool isAddOrMul(int32_t kind) {
    return kind == static_cast<int32_t>(LayerKind::Add) || kind == static_cast<int32_t>(LayerKind::Mul);
}

// An Add or Mul (layer `index`, arguments b) whose result only the next layer
// reads, done together with that layer when it is another Add or Mul or a
// GlobalAvgPool: one pass, the same bits, and the result never stored. False
// when the pair does not qualify; nothing has run then.
bool runWithNext(Net& net, const kernels::KernelTable& k, size_t index, const kernels::BinaryArgs& b) {
    const NetLayer& layer = net.layers[index];
    const NetLayer& next = net.layers[index + 1];
    const int32_t result = layer.output;
    if (readBeyond(net, index + 2, result)) return false;
    const bool mul = layer.kind == static_cast<int32_t>(LayerKind::Mul);
    if (k.binaryPair && isAddOrMul(next.kind) && (next.inputA == result) != (next.inputB == result)) {
        const int32_t other = next.inputA == result ? next.inputB : next.inputA;
        const std::vector<float>& out = net.buffers[static_cast<size_t>(next.output)];
        if (out.size() != b.size || net.tensors[static_cast<size_t>(next.output)].c != b.channels ||
            next.output == result) {
            return false;
        }
        kernels::BinaryPairArgs p;
        p.first = b;
        p.firstMul = mul;
        p.other = net.buffers[static_cast<size_t>(other)].data();
        p.otherSize = net.buffers[static_cast<size_t>(other)].size();
        p.intermediateFirst = next.inputA == result;
        p.secondMul = next.kind == static_cast<int32_t>(LayerKind::Mul);
        p.secondActivation = next.activation;
        p.output = net.buffers[static_cast<size_t>(next.output)].data();
        k.binaryPair(p);
        return true;
    }
    if (k.binaryPool && next.kind == static_cast<int32_t>(LayerKind::GlobalAvgPool) && next.inputA == result &&
        next.output != result) {
        kernels::BinaryPoolArgs p;
        p.binary = b;
        p.mul = mul;
        p.pooled = net.buffers[static_cast<size_t>(next.output)].data();
        p.outputUnread = true;
        return k.binaryPool(p);
    }
    return false;
}

bool isActivationLayer(int32_t kind) {
    return kind == static_cast<int32_t>(LayerKind::HardSwish) || kind == static_cast<int32_t>(LayerKind::Relu) ||
           kind == static_cast<int32_t>(LayerKind::Relu6);
}

// The layers after the convolution at `index` that its pass can do as well
// (kernels::Epilogue): an activation layer reading its output, then an Add of
// that result and another tensor of the same shape, then an activation of the
// sum, each layer reading the one before. Returns how many layers it covers.
size_t planEpilogue(Net& net, size_t index, kernels::Epilogue& e) {
    const std::vector<NetLayer>& layers = net.layers;
    const auto buffer = [&net](int32_t tensor) -> std::vector<float>& {
        return net.buffers[static_cast<size_t>(tensor)];
    };
    const NetLayer& conv = layers[index];
    const size_t size = buffer(conv.output).size();
    const int32_t channels = net.tensors[static_cast<size_t>(conv.output)].c;
    // A layer may join when its result has the convolution's shape and it
    // writes no tensor the chain reads.
    const auto joins = [&](const NetLayer& layer, int32_t last) {
        return buffer(layer.output).size() == size && net.tensors[static_cast<size_t>(layer.output)].c == channels &&
               layer.output != conv.inputA && layer.output != conv.output && layer.output != last;
    };
    size_t next = index + 1;
    int32_t last = conv.output;
    int32_t activated = -1, sum = -1;
    if (next < layers.size() && isActivationLayer(layers[next].kind) && layers[next].inputA == last &&
        joins(layers[next], last)) {
        activated = layers[next].output;
        e.activated = buffer(activated).data();
        e.activatedKind = layers[next].kind;
        last = activated;
        ++next;
    }
    if (next < layers.size() && layers[next].kind == static_cast<int32_t>(LayerKind::Add) &&
        (layers[next].inputA == last) != (layers[next].inputB == last) && joins(layers[next], last)) {
        const NetLayer& add = layers[next];
        const int32_t addend = add.inputA == last ? add.inputB : add.inputA;
        if (buffer(addend).size() == size && addend != conv.output && addend != activated && add.output != addend) {
            sum = add.output;
            e.addend = buffer(addend).data();
            e.addendFirst = add.inputB == last;
            e.addActivation = add.activation;
            e.sum = buffer(sum).data();
            last = sum;
            ++next;
            if (next < layers.size() && isActivationLayer(layers[next].kind) && layers[next].inputA == sum &&
                joins(layers[next], last) && layers[next].output != addend) {
                e.sumActivated = buffer(layers[next].output).data();
                e.sumActivatedKind = layers[next].kind;
                last = layers[next].output;
                ++next;
            }
        }
    }
    // Every result but the last is stored only when a later layer reads it.
    e.storeOutput = last == conv.output || readBeyond(net, next, conv.output);
    e.storeActivated = last == activated || readBeyond(net, next, activated);
    e.storeSum = last == sum || readBeyond(net, next, sum);
    return next - index - 1;
}

const kernels::KernelTable& kernelsFor(Isa isa) {
    switch (isa) {
        case Isa::Sse:
            return kernels::sseKernels();
        case Isa::Avx2:
            return kernels::avx2Kernels();
        case Isa::Avx512:
            return kernels::avx512Kernels();
        case Isa::Reference:
            break;
    }
    return kernels::referenceKernels();
}

}  // namespace

bool Net::load(const Model& model) {
    tensors.assign(model.tensors, model.tensors + model.tensorCount);
    buffers.resize(tensors.size());
    for (size_t i = 0; i < tensors.size(); ++i) {
        buffers[i].assign(elementCount(tensors[i]), 0.0f);
        // A buffer reused from an earlier, larger model keeps nothing extra.
        buffers[i].shrink_to_fit();
    }
    inputIndex = model.inputIndex;
    outputIndex = model.outputIndex;
    secondOutputIndex = model.outputCount >= 2 ? model.secondOutputIndex : model.outputIndex;

    layers.clear();
    layers.reserve(static_cast<size_t>(model.layerCount));
    for (int i = 0; i < model.layerCount; ++i) {
        const LayerDesc& d = model.layers[i];
        NetLayer layer;
        layer.kind = d.kind;
        layer.inputA = d.inputA;
        layer.inputB = d.inputB;
        layer.output = d.output;
        layer.strideX = d.strideX;
        layer.strideY = d.strideY;
        layer.padding = d.padding;
        layer.activation = d.activation;
        layer.weightOffset = d.weightOffset;
        layer.biasOffset = d.biasOffset;
        layer.kernelH = d.kernelH;
        layer.kernelW = d.kernelW;
        const auto kind = static_cast<LayerKind>(d.kind);
        if (kind == LayerKind::Conv || kind == LayerKind::DepthwiseConv || kind == LayerKind::TransposeConv) {
            prepareWeights(model, tensors, layer);
        }
        layers.push_back(std::move(layer));
    }
    return true;
}

void Net::run() {
    const kernels::KernelTable& k = kernelsFor(activeIsa());

    for (size_t index = 0; index < layers.size(); ++index) {
        const NetLayer& layer = layers[index];
        if (layer.kind < 1 || layer.kind > 16) continue;  // no-operation: the output keeps its contents
        const auto kind = static_cast<LayerKind>(layer.kind);
        const TensorDesc& inDesc = tensors[layer.inputA];
        const TensorDesc& outDesc = tensors[layer.output];
        const std::vector<float>& x = buffers[layer.inputA];
        std::vector<float>& o = buffers[layer.output];

        kernels::WindowArgs w;
        w.input = x.data();
        w.in = shapeOf(inDesc);
        w.output = o.data();
        w.out = shapeOf(outDesc);
        w.weights = layer.weights.data();
        w.bias = layer.bias.data();
        w.activation = layer.activation;
        w.window.kernelH = layer.kernelH;
        w.window.kernelW = layer.kernelW;
        w.window.strideY = layer.strideY;
        w.window.strideX = layer.strideX;
        if (layer.padding == static_cast<int32_t>(Padding::Same)) {
            w.window.padTop = samePadding(layer.kernelH, layer.strideY, outDesc.h, inDesc.h);
            w.window.padLeft = samePadding(layer.kernelW, layer.strideX, outDesc.w, inDesc.w);
        }

        switch (kind) {
            case LayerKind::Conv:
            case LayerKind::DepthwiseConv:
                if (k.doesFollowingActivation) index += planEpilogue(*this, index, w.epilogue);
                (kind == LayerKind::Conv ? k.conv : k.depthwiseConv)(w);
                break;
            case LayerKind::TransposeConv:
                // Padding follows from the shapes whatever field 6 says: the
                // output is cropped evenly around the full scatter.
                w.window.padTop = samePadding(layer.kernelH, layer.strideY, inDesc.h, outDesc.h);
                w.window.padLeft = samePadding(layer.kernelW, layer.strideX, inDesc.w, outDesc.w);
                k.transposeConv(w);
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
            case LayerKind::Mul: {
                if (o.empty()) break;
                const std::vector<float>& y = buffers[layer.inputB];
                const kernels::BinaryArgs b{x.data(), x.size(), y.data(),  y.size(),
                                            o.data(), o.size(), outDesc.c, layer.activation};
                if (index + 1 < layers.size() && runWithNext(*this, k, index, b)) {
                    ++index;
                    break;
                }
                (kind == LayerKind::Add ? k.add : k.mul)(b);
                break;
            }
            case LayerKind::GlobalAvgPool:
                k.globalAvgPool(x.data(), shapeOf(inDesc), o.data());
                break;
            case LayerKind::AvgPool:
                k.avgPool(w);
                break;
            case LayerKind::MaxPool:
                k.maxPool(w);
                break;
            case LayerKind::Resize: {
                const kernels::ResizeArgs r{x.data(),         shapeOf(inDesc),    o.data(),
                                            shapeOf(outDesc), layer.strideX != 0, layer.strideY != 0};
                (layer.padding == 1 ? k.resizeNearest : k.resizeBilinear)(r);
                break;
            }
            case LayerKind::Pad: {
                // Fields 4, 6 and 8: rows above, columns to the left, channels in front.
                const kernels::PadArgs p{x.data(),      shapeOf(inDesc), o.data(),          shapeOf(outDesc),
                                         layer.strideX, layer.padding,   layer.weightOffset};
                k.pad(p);
                break;
            }
            case LayerKind::Copy:
                k.copy(x.data(), x.size(), o.data(), o.size());
                break;
            case LayerKind::Concat: {
                const std::vector<float>& y = buffers[layer.inputB];
                const kernels::ConcatArgs c{x.data(), x.size(), inDesc.c,
                                            y.data(), y.size(), tensors[layer.inputB].c,
                                            o.data(), o.size(), layer.strideX == 3};
                k.concat(c);
                break;
            }
        }
    }
}

}  // namespace fx
