#include "fx/nn/net_plan.h"

#include <algorithm>

#include "fx/nn/kernels/kernels.h"
#include "fx/nn/net.h"

namespace fx {

namespace {

bool isKind(const NetLayer& layer, LayerKind kind) { return layer.kind == kind; }

bool isAddOrMul(const NetLayer& layer) { return isKind(layer, LayerKind::Add) || isKind(layer, LayerKind::Mul); }

bool isActivation(const NetLayer& layer) { return isActivationLayer(layer.kind); }

bool isNearestResize(const NetLayer& layer) { return isKind(layer, LayerKind::Resize) && layer.isNearestResize(); }

struct Planner {
    const std::vector<TensorDesc>& tensors;
    const std::vector<NetLayer>& layers;
    const std::vector<int32_t>& outputs;

    size_t elements(int32_t tensor) const {
        const TensorDesc& t = tensors[static_cast<size_t>(tensor)];
        return static_cast<size_t>(t.n) * static_cast<size_t>(t.h) * static_cast<size_t>(t.w) *
               static_cast<size_t>(t.c);
    }
    int32_t channels(int32_t tensor) const { return tensors[static_cast<size_t>(tensor)].c; }
    // The weights of a Conv or DepthwiseConv layer reading `input`.
    size_t convWeightFloats(const NetLayer& layer, int32_t input) const {
        const WindowParams& w = layer.window();
        const size_t perOutput = isKind(layer, LayerKind::DepthwiseConv) ? 1 : static_cast<size_t>(channels(input));
        return static_cast<size_t>(w.kernelH) * static_cast<size_t>(w.kernelW) * perOutput *
               static_cast<size_t>(channels(layer.output));
    }

    // Whether layers from `first` on, or the caller, read the tensor: only
    // then must a fused step store it.
    bool readFrom(size_t first, int32_t tensor) const {
        if (std::find(outputs.begin(), outputs.end(), tensor) != outputs.end()) return true;
        for (size_t i = first; i < layers.size(); ++i) {
            if (layers[i].inputA == tensor || layers[i].inputB == tensor) return true;
        }
        return false;
    }

    // An Add or Mul whose result only the next layer reads, done together with
    // that layer when it is another Add or Mul of the same shape or the
    // GlobalAvgPool of the result.
    StepKind binaryFollower(size_t index) const {
        if (index + 1 >= layers.size()) return StepKind::Layer;
        const NetLayer& layer = layers[index];
        const NetLayer& next = layers[index + 1];
        const int32_t result = layer.output;
        if (elements(result) == 0 || readFrom(index + 2, result) || next.output == result) return StepKind::Layer;
        if (isAddOrMul(next) && (next.inputA == result) != (next.inputB == result) &&
            elements(next.output) == elements(result) && channels(next.output) == channels(result)) {
            return StepKind::BinaryPair;
        }
        if (isKind(next, LayerKind::GlobalAvgPool) && next.inputA == result) return StepKind::BinaryPool;
        return StepKind::Layer;
    }

    // A channel Concat that writes all of its result: inputs and result at
    // the same positions, the result's channels the inputs' together.
    bool wholeChannelConcat(const NetLayer& layer) const {
        if (!isKind(layer, LayerKind::Concat) || layer.concat().axis != ConcatAxis::Channels || layer.inputB < 0)
            return false;
        const TensorDesc& a = tensors[static_cast<size_t>(layer.inputA)];
        const TensorDesc& b = tensors[static_cast<size_t>(layer.inputB)];
        const TensorDesc& out = tensors[static_cast<size_t>(layer.output)];
        const bool samePositions =
            a.n == out.n && a.h == out.h && a.w == out.w && b.n == out.n && b.h == out.h && b.w == out.w;
        return samePositions && a.c > 0 && b.c > 0 && out.c == a.c + b.c && layer.output != layer.inputA &&
               layer.output != layer.inputB;
    }

    // The layers of a ConcatChain step from `index` (StepKind::ConcatChain),
    // or 1 when there is no chain of two Concats there.
    int32_t concatChain(size_t index) const {
        if (!wholeChannelConcat(layers[index])) return 1;
        size_t last = index;
        while (last + 1 < layers.size() && last - index + 2 < kernels::kMaxConcatChainInputs) {
            const NetLayer& next = layers[last + 1];
            const int32_t between = layers[last].output;
            if (!wholeChannelConcat(next) || next.inputA != between || readFrom(last + 2, between)) break;
            // Its other input must be there before the chain's first Concat.
            bool madeInChain = false;
            for (size_t i = index; i <= last; ++i) madeInChain = madeInChain || layers[i].output == next.inputB;
            if (madeInChain) break;
            ++last;
        }
        return static_cast<int32_t>(last - index + 1);
    }

    // Whether the nearest Resize at `index` and the 1x1 stride-1 Conv after
    // it can swap places: whole enlargement factors, the Resize's result read
    // by the Conv alone, and room in that result for the Conv's results at
    // the source size.
    bool resizedPointwise(size_t index) const {
        if (index + 1 >= layers.size()) return false;
        const NetLayer& resize = layers[index];
        const NetLayer& conv = layers[index + 1];
        if (!isNearestResize(resize) || !isKind(conv, LayerKind::Conv)) return false;
        const WindowParams& w = conv.window();
        if (w.kernelH != 1 || w.kernelW != 1 || w.strideX != 1 || w.strideY != 1) return false;
        const TensorDesc& small = tensors[static_cast<size_t>(resize.inputA)];
        const TensorDesc& large = tensors[static_cast<size_t>(resize.output)];
        const TensorDesc& out = tensors[static_cast<size_t>(conv.output)];
        if (small.h < 1 || small.w < 1 || large.h % small.h != 0 || large.w % small.w != 0) return false;
        if (large.c != small.c || out.h != large.h || out.w != large.w || out.n != 1 || large.n != 1) return false;
        if (conv.inputA != resize.output || conv.output == resize.output || conv.output == resize.inputA) return false;
        if (readFrom(index + 2, resize.output)) return false;
        return elements(resize.output) >=
               static_cast<size_t>(small.h) * static_cast<size_t>(small.w) * static_cast<size_t>(out.c);
    }

    // Whether the Pad at `index` only adds rows and columns and is read by
    // nothing but the Valid DepthwiseConv right after it.
    bool paddedDepthwise(size_t index) const {
        if (index + 1 >= layers.size()) return false;
        const NetLayer& pad = layers[index];
        const NetLayer& conv = layers[index + 1];
        if (!isKind(pad, LayerKind::Pad) || !isKind(conv, LayerKind::DepthwiseConv)) return false;
        if (conv.window().padding == Padding::Same || conv.inputA != pad.output) return false;
        const TensorDesc& in = tensors[static_cast<size_t>(pad.inputA)];
        const TensorDesc& out = tensors[static_cast<size_t>(pad.output)];
        const PadParams& p = pad.pad();
        if (p.front != 0 || p.top < 0 || p.left < 0 || in.c != out.c || in.n != out.n) return false;
        if (out.h < in.h + p.top || out.w < in.w + p.left) return false;
        if (conv.output == pad.inputA || conv.output == pad.output || pad.output == pad.inputA) return false;
        return !readFrom(index + 2, pad.output);
    }

    // Whether the nearest Resize at `index` is read only by the Add after it,
    // whose other operand and result have the resized shape.
    bool resizedAdd(size_t index) const {
        if (index + 1 >= layers.size()) return false;
        const NetLayer& resize = layers[index];
        const NetLayer& add = layers[index + 1];
        if (!isNearestResize(resize) || !isKind(add, LayerKind::Add)) return false;
        const int32_t resized = resize.output;
        if ((add.inputA == resized) == (add.inputB == resized)) return false;
        const int32_t other = add.inputA == resized ? add.inputB : add.inputA;
        const TensorDesc& in = tensors[static_cast<size_t>(resize.inputA)];
        const size_t size = elements(resized);
        if (size == 0 || channels(resized) != in.c || elements(other) != size || elements(add.output) != size ||
            channels(add.output) != in.c) {
            return false;
        }
        if (add.output == resize.inputA || add.output == resized) return false;
        return !readFrom(index + 2, resized);
    }

    // Whether the layer at `index` is a Pad that only adds zero channels
    // behind a tensor the chain does not write, and whose result only the
    // Add right after it reads, together with `last`.
    bool channelPad(size_t index, int32_t last) const {
        if (index + 1 >= layers.size() || !isKind(layers[index], LayerKind::Pad)) return false;
        const NetLayer& pad = layers[index];
        const TensorDesc& in = tensors[static_cast<size_t>(pad.inputA)];
        const TensorDesc& out = tensors[static_cast<size_t>(pad.output)];
        const PadParams& p = pad.pad();
        if (p.top != 0 || p.left != 0 || p.front != 0) return false;
        if (in.n != out.n || in.h != out.h || in.w != out.w || in.c > out.c || in.c < 1) return false;
        if (pad.inputA == last || pad.output == last || pad.output == pad.inputA) return false;
        const NetLayer& add = layers[index + 1];
        return isKind(add, LayerKind::Add) && (add.inputA == pad.output) != (add.inputB == pad.output) &&
               (add.inputA == last || add.inputB == last) && !readFrom(index + 2, pad.output);
    }

    // The layers after the convolution at `index` that its pass does as
    // well: each reads the one before, has the convolution's shape and
    // writes no tensor the chain reads. Returns how many it covers.
    int32_t convFollowers(size_t index, StepFollowers& f) const {
        const NetLayer& conv = layers[index];
        const size_t size = elements(conv.output);
        const int32_t outChannels = channels(conv.output);
        const auto joins = [&](const NetLayer& layer, int32_t last) {
            return elements(layer.output) == size && channels(layer.output) == outChannels &&
                   layer.output != conv.inputA && layer.output != conv.output && layer.output != last;
        };
        size_t next = index + 1;
        int32_t last = conv.output;
        if (next < layers.size() && isActivation(layers[next]) && layers[next].inputA == last &&
            joins(layers[next], last)) {
            f.activated = layers[next].output;
            f.activatedKind = layers[next].kind;
            last = f.activated;
            ++next;
        }
        // An Add of the last result and another tensor of its shape, or of a
        // Pad that only adds zero channels behind a tensor.
        const bool padded = channelPad(next, last);
        const size_t addAt = padded ? next + 1 : next;
        if (addAt < layers.size() && isKind(layers[addAt], LayerKind::Add) &&
            (layers[addAt].inputA == last) != (layers[addAt].inputB == last) && joins(layers[addAt], last)) {
            const NetLayer& add = layers[addAt];
            const int32_t addend = padded ? layers[next].inputA : add.inputA == last ? add.inputB : add.inputA;
            if ((padded || elements(addend) == size) && addend != conv.output && addend != f.activated &&
                add.output != addend) {
                f.addend = addend;
                f.addendChannels = padded && channels(addend) < outChannels ? channels(addend) : 0;
                f.addendFirst = add.inputB == last;
                f.addActivation = add.binary().activation;
                f.sum = add.output;
                last = f.sum;
                next = addAt + 1;
                if (next < layers.size() && isActivation(layers[next]) && layers[next].inputA == f.sum &&
                    joins(layers[next], last) && layers[next].output != addend) {
                    f.sumActivated = layers[next].output;
                    f.sumActivatedKind = layers[next].kind;
                    last = f.sumActivated;
                    ++next;
                }
            }
        }
        // Every result but the last is stored only when a later layer reads it.
        f.storeOutput = last == conv.output || readFrom(next, conv.output);
        f.storeActivated = f.activated >= 0 && (last == f.activated || readFrom(next, f.activated));
        f.storeSum = f.sum >= 0 && (last == f.sum || readFrom(next, f.sum));
        return static_cast<int32_t>(next - index);
    }

    // Turns the convolution step `step` into a ConvPair step, as its
    // producer, when the layer after it is a Conv or DepthwiseConv (the
    // consumer) of its last result. Chunk by chunk, the consumer's pass must
    // not overwrite what the producer reads: the producer reads rows beyond
    // the chunk.
    void convPair(NetStep& step) const {
        const size_t next = static_cast<size_t>(step.firstLayer + step.layerCount);
        if (next >= layers.size()) return;
        const bool padded = step.kind == StepKind::PaddedDepthwise;
        const NetLayer& producer = layers[static_cast<size_t>(step.firstLayer) + (padded ? 1 : 0)];
        const int32_t producerInput = padded ? layers[static_cast<size_t>(step.firstLayer)].inputA : producer.inputA;
        const int32_t last = layers[next - 1].output;
        const NetLayer& consumer = layers[next];
        const bool consumerDepthwise = isKind(consumer, LayerKind::DepthwiseConv);
        if (!(isKind(consumer, LayerKind::Conv) || consumerDepthwise) || consumer.inputA != last) return;
        // Each chunk reads a convolution's weights again: weights that do not
        // stay in the second-level cache would come from the third for every
        // chunk (the detector's last 1x1 layers, 1.4 to 2.8 MB of weights over
        // nine chunks of one row), where the layers one by one read them once.
        if (convWeightFloats(producer, producerInput) > kPairedWeightFloats ||
            convWeightFloats(consumer, last) > kPairedWeightFloats) {
            return;
        }
        const TensorDesc& mid = tensors[static_cast<size_t>(last)];
        const TensorDesc& produced = tensors[static_cast<size_t>(producer.output)];
        if (mid.n != 1 || mid.w < 1 || mid.c < 1 || mid.h != produced.h || mid.w != produced.w) return;
        if (isKind(producer, LayerKind::DepthwiseConv) && channels(producerInput) != produced.c) return;
        if (consumerDepthwise && channels(consumer.output) != mid.c) return;
        const WindowParams& window = consumer.window();
        if (window.kernelH < 1 || window.strideY < 1) return;
        StepFollowers f;
        const int32_t count = convFollowers(next, f);
        // The consumer's own result, when a convolution reads it
        // next and it is no smaller, saves more as the first of the next
        // pair; reading a result where it is made also spares the rows that
        // two chunks share.
        const size_t after = next + static_cast<size_t>(count);
        const int32_t consumerLast = layers[after - 1].output;
        if (after < layers.size() &&
            (isKind(layers[after], LayerKind::Conv) || isKind(layers[after], LayerKind::DepthwiseConv)) &&
            layers[after].inputA == consumerLast && elements(consumerLast) >= elements(last)) {
            return;
        }
        const StepFollowers& p = step.followers;
        const bool followed = step.kind == StepKind::ConvFollowers;
        const int32_t producerAddend = followed ? p.addend : -1;
        for (const int32_t written : {consumer.output, f.activated, f.sum, f.sumActivated}) {
            if (written < 0) continue;
            if (written == producerInput || written == producerAddend || written == producer.output) return;
            if (followed && (written == p.activated || written == p.sum || written == p.sumActivated)) return;
        }
        step.pair.producerKind = step.kind;
        step.pair.producerLayers = step.layerCount;
        step.kind = StepKind::ConvPair;
        step.pair.consumerFollowers = f;
        step.layerCount += count;
        step.pair.storeProducerResult = f.addend == last || readFrom(next + static_cast<size_t>(count), last);
        // R output rows read (R - 1) x stride + kernel rows.
        const int32_t rowFloats = mid.w * mid.c;
        const int32_t rowsThatFit = std::max(kChunkFloats / rowFloats, window.kernelH);
        step.pair.chunkRows = (rowsThatFit - window.kernelH) / window.strideY + 1;
        step.pair.scratchRows = std::min((step.pair.chunkRows - 1) * window.strideY + window.kernelH, mid.h);
    }
};

}  // namespace

std::vector<size_t> chainOrder(const std::vector<TensorDesc>& tensors, const std::vector<NetLayer>& layers) {
    const size_t count = layers.size();
    std::vector<size_t> order;
    order.reserve(count);
    constexpr size_t kNone = static_cast<size_t>(-1);
    std::vector<size_t> writer(tensors.size(), kNone);
    std::vector<std::vector<size_t>> readers(tensors.size());
    bool oneWriterEach = true;
    for (size_t i = 0; i < count; ++i) {
        const NetLayer& layer = layers[i];
        const size_t out = static_cast<size_t>(layer.output);
        if (writer[out] != kNone) oneWriterEach = false;
        writer[out] = i;
        for (const int32_t input : {layer.inputA, layer.inputB}) {
            if (input >= 0) readers[static_cast<size_t>(input)].push_back(i);
        }
    }
    if (!oneWriterEach) {
        for (size_t i = 0; i < count; ++i) order.push_back(i);
        return order;
    }
    std::vector<bool> done(count, false);
    // Whether layer i has what it reads, but for `made` (made just before it).
    const auto readyBut = [&](size_t i, int32_t made) {
        for (const int32_t input : {layers[i].inputA, layers[i].inputB}) {
            if (input < 0 || input == made) continue;
            const size_t from = writer[static_cast<size_t>(input)];
            if (from != kNone && !done[from]) return false;
        }
        return true;
    };
    // A convolution whose result an Add or Mul alone reads is left where the
    // table has it when that layer's other operand is not made yet: its pass
    // does the Add when the Add follows it (the face network's blocks, whose
    // other operand is a pooled and padded shortcut).
    const auto keepsItsFollower = [&](size_t i) {
        const std::vector<size_t>& after = readers[static_cast<size_t>(layers[i].output)];
        return after.size() == 1 && isAddOrMul(layers[after[0]]) && !readyBut(after[0], layers[i].output);
    };
    // The table lists every layer after the ones it reads, so each is ready
    // when its turn comes, if not taken before as the next of a chain.
    for (size_t first = 0; first < count; ++first) {
        if (done[first]) continue;
        for (size_t i = first;;) {
            done[i] = true;
            order.push_back(i);
            const std::vector<size_t>& next = readers[static_cast<size_t>(layers[i].output)];
            if (next.size() != 1 || done[next[0]] || !readyBut(next[0], -1) || keepsItsFollower(next[0])) break;
            i = next[0];
        }
    }
    return order;
}

std::vector<NetStep> planSteps(const std::vector<TensorDesc>& tensors, const std::vector<NetLayer>& layers,
                               const std::vector<int32_t>& outputs) {
    const Planner planner{tensors, layers, outputs};
    std::vector<NetStep> steps;
    steps.reserve(layers.size());
    for (size_t index = 0; index < layers.size();) {
        NetStep step;
        step.firstLayer = static_cast<int32_t>(index);
        const NetLayer& layer = layers[index];
        if (isKind(layer, LayerKind::Conv) || isKind(layer, LayerKind::DepthwiseConv)) {
            step.layerCount = planner.convFollowers(index, step.followers);
            if (step.layerCount > 1) step.kind = StepKind::ConvFollowers;
            planner.convPair(step);
        } else if (planner.paddedDepthwise(index)) {
            step.kind = StepKind::PaddedDepthwise;
            step.layerCount = 2;
            planner.convPair(step);
        } else if (planner.resizedAdd(index)) {
            step.kind = StepKind::ResizedAdd;
            step.layerCount = 2;
        } else if (planner.resizedPointwise(index)) {
            step.kind = StepKind::ResizedPointwise;
            step.layerCount = 2;
        } else if (isAddOrMul(layer)) {
            step.kind = planner.binaryFollower(index);
            if (step.kind != StepKind::Layer) step.layerCount = 2;
        } else if (planner.concatChain(index) > 1) {
            step.kind = StepKind::ConcatChain;
            step.layerCount = planner.concatChain(index);
        }
        const bool followed = step.kind == StepKind::ConvFollowers ||
                              (step.kind == StepKind::ConvPair && step.pair.producerKind == StepKind::ConvFollowers);
        if (!followed) step.followers = StepFollowers{};
        steps.push_back(step);
        index += static_cast<size_t>(step.layerCount);
    }
    return steps;
}

}  // namespace fx
