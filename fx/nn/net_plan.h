// The steps fx::Net::run walks, decided once when a net is loaded.
//
// Most steps are one layer. Where a layer's result is read only by the layers
// right after it, the vector kernels can do those layers in the same pass
// (kernels::Epilogue, BinaryPairArgs, BinaryPoolArgs); the plan says which
// layers a step covers and which of their results must still be stored
// because a later layer, or the caller, reads them. Steps name tensors by
// index, never by address, so a plan stays valid wherever the net's buffers
// live. A kernel table without a fused form runs a step's layers one by one,
// which gives the same bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fx/nn/model.h"

namespace fx {

struct NetLayer;

enum class StepKind : int32_t {
    Layer,          // one layer
    ConvFollowers,  // a Conv or DepthwiseConv and the layers its pass does as well (StepFollowers)
    BinaryPair,     // two Add/Mul layers; the first's result is not stored
    BinaryPool,     // an Add/Mul and the GlobalAvgPool of its result, which is not stored
    // A nearest Resize by whole factors and the 1x1 stride-1 Conv that alone
    // reads it: every enlarged position repeats a source position, so the
    // Conv runs on the source positions (into the Resize's buffer, which
    // nobody else reads) and its results are enlarged the same way.
    ResizedPointwise,
    // A Pad of rows and columns read only by the Valid DepthwiseConv after
    // it: the convolution reads the Pad's input, a tap outside it adding
    // 0 x weight as a tap on the padding would; the Pad is never run.
    PaddedDepthwise,
    // A nearest Resize read only by the Add after it, which adds a tensor of
    // the resized shape: one pass, the resized values never stored.
    ResizedAdd,
    // A convolution step, the producer (a Conv or DepthwiseConv with its
    // followers, or a PaddedDepthwise), and the consumer, the Conv or
    // DepthwiseConv with its own followers that reads the producer's last
    // result: the consumer runs a few output rows at a time, the producer
    // having put the rows they read into a scratch block that stays in
    // cache, so that the result between them never goes out to memory
    // unless a later layer reads it (ConvPairPlan).
    ConvPair,
    // Channel Concats in a row, each after the first joining the last one's
    // result (its input A, read by nothing else) and one more input, all of
    // the same positions: one pass copies each input's channels once into
    // the last result; the results between are never written.
    ConcatChain,
};

// The layers after a convolution that its pass does: an activation layer,
// then an Add of the last result and another tensor of the same shape (or of
// a Pad, read by nothing else, that only adds zero channels behind a tensor:
// the Pad is then never run and the Add reads its input), then an activation
// of the sum. Tensor indices, -1 for a layer not taken.
struct StepFollowers {
    bool storeOutput = true;  // the convolution's own output
    int32_t activated = -1;   // HardSwish, Relu or Relu6 of the output
    LayerKind activatedKind = LayerKind::NoOperation;
    bool storeActivated = true;
    int32_t addend = -1;
    int32_t addendChannels = 0;  // 0, or the channels of a Pad's input standing for the addend
    bool addendFirst = false;    // the addend is the Add's input A
    Activation addActivation = Activation::None;
    int32_t sum = -1;
    bool storeSum = true;
    int32_t sumActivated = -1;  // HardSwish, Relu or Relu6 of the sum; always stored
    LayerKind sumActivatedKind = LayerKind::NoOperation;
};

// A ConvPair step's two halves: the producer (the convolution step that
// makes the result, run a few rows at a time) and the consumer (the Conv or
// DepthwiseConv that reads it, with its own followers).
struct ConvPairPlan {
    StepKind producerKind = StepKind::Layer;  // Layer, ConvFollowers or PaddedDepthwise
    int32_t producerLayers = 0;               // the producer's layers come first in the step
    StepFollowers consumerFollowers;
    bool storeProducerResult = false;  // a later layer reads the producer's last result
    int32_t chunkRows = 0;             // the consumer's output rows done at a time
    int32_t scratchRows = 0;           // the producer's result rows those read at most
};

struct NetStep {
    StepKind kind = StepKind::Layer;
    int32_t firstLayer = 0;   // index in Net::layers of the first layer the step does
    int32_t layerCount = 1;   // layers it covers, in Net::layers' order
    StepFollowers followers;  // of its convolution: ConvFollowers, and the producer of a ConvPair
    ConvPairPlan pair;        // ConvPair only
};

// Floats of the scratch block a ConvPair step fills per chunk of rows: small
// enough to stay in the second-level cache with the rows that produce it and
// those the second convolution writes (one chunk needs a window's rows at
// least, whatever their size).
constexpr int32_t kChunkFloats = 32768;

// Weights of either convolution of a ConvPair step at most: what the
// second-level cache holds beside the chunk's rows.
constexpr size_t kPairedWeightFloats = 512 * 1024 / sizeof(float);

// The order a net runs its layers in (indices into the table): the table's,
// except that a layer whose result one layer alone reads is followed at once
// by that reader, as soon as it has the rest of what it reads. A network with
// parallel branches (the detector's six heads) is often listed a stage of
// every branch at a time, which leaves no two steps of a branch next to each
// other to run as a pair; followed branch by branch, each keeps its
// intermediate results in cache. A reader whose own result goes to an Add
// or Mul still waiting for its other operand stays where the table has it,
// so that its pass can do that Add. Every layer still reads the same
// values: the table's order when some tensor has more than one writer.
std::vector<size_t> chainOrder(const std::vector<TensorDesc>& tensors, const std::vector<NetLayer>& layers);

// The plan of a net's layer table. `outputs` are the tensors the caller reads
// (the input included): never left unstored.
std::vector<NetStep> planSteps(const std::vector<TensorDesc>& tensors, const std::vector<NetLayer>& layers,
                               const std::vector<int32_t>& outputs);

}  // namespace fx
