// The engine's layer kernels. Each layer kind has a plain reference kernel
// (one file per kind in this folder, loop nests written in the order of
// accumulation) and vectorised kernels that must give the same bits: one set
// of templates (vector/) instantiated with each instruction set's vector
// traits (x86/, arm/). fx::Net binds its steps to one table (net_bind.h,
// isa.h).
//
// Every kernel works on NHWC float buffers with N = 1; element (y, x, c) of a
// tensor lies at (y * w + x) * c_count + c. Kernels never allocate.
//
// This header is compiled into objects built for different instruction sets;
// its helpers therefore have internal linkage, so that the linker never swaps
// an AVX-512 copy into baseline code.
#pragma once

#include <cstddef>

#include "fx/nn/isa.h"
#include "fx/nn/model.h"

namespace fx::kernels {

struct Shape {
    int h = 0;
    int w = 0;
    int c = 0;
};

// A sliding window over input A, with the padding offsets already resolved.
struct Window {
    int kernelH = 1;
    int kernelW = 1;
    int strideY = 1;
    int strideX = 1;
    int padTop = 0;
    int padLeft = 0;
};

// Layers right after a Conv or DepthwiseConv that the vector tables do in the
// same pass, from the values still in registers: an activation layer of the
// convolution's output, then an Add of the last result and a tensor of the
// same shape, then an activation layer of the sum. Each layer's result is
// exactly what the layer would have written; an intermediate result that no
// other layer reads is not stored.
struct Epilogue {
    bool storeOutput = true;     // the convolution's own output
    float* activated = nullptr;  // HardSwish, Relu or Relu6 (activatedKind)
    LayerKind activatedKind = LayerKind::NoOperation;
    bool storeActivated = true;
    const float* addend = nullptr;
    // 0: the addend has the output's shape. Otherwise its channel count,
    // fewer than the output's: the Add's operand was a Pad of it that only
    // added zero channels behind, and its missing channels read as zero.
    int addendChannels = 0;
    bool addendFirst = false;                     // addend is the Add's input A
    Activation addActivation = Activation::None;  // the Add's own
    float* sum = nullptr;
    bool storeSum = true;
    float* sumActivated = nullptr;  // HardSwish, Relu or Relu6 of the sum
    LayerKind sumActivatedKind = LayerKind::NoOperation;
};

// Conv, DepthwiseConv, TransposeConv, AvgPool, MaxPool. Weights and bias are
// null for the pooling kinds; bias always holds out.c values otherwise.
// DepthwiseConv reads the input with out.c channels; TransposeConv ignores
// the activation.
struct WindowArgs {
    const float* input = nullptr;
    Shape in;
    float* output = nullptr;
    Shape out;
    const float* weights = nullptr;
    const float* bias = nullptr;
    Window window;
    Activation activation = Activation::None;
    // Conv and DepthwiseConv of the vector tables: the layers after this one
    // that are done in the same pass (see Epilogue).
    Epilogue epilogue;
    // DepthwiseConv of the vector tables: the input stands for a zero-padded
    // copy of itself (a Pad layer not run), so a tap outside it adds
    // 0 x weight, as a tap on the padded copy would, instead of nothing.
    bool zeroTaps = false;
};

// Add and Mul: an operand with fewer than size elements is broadcast per
// channel (it holds channels values).
struct BinaryArgs {
    const float* a = nullptr;
    size_t aSize = 0;
    const float* b = nullptr;
    size_t bSize = 0;
    float* output = nullptr;
    size_t size = 0;
    int channels = 1;
    Activation activation = Activation::None;
};

// Two Add/Mul layers in one pass, where the second reads the first's result
// and nobody else does: t = first's op of a and b with first's activation,
// then the second's op of t and `other`, in the second layer's operand order,
// with its activation, into output (first.size values; other is whole or per
// channel like any operand). t itself is not stored.
struct BinaryPairArgs {
    BinaryArgs first;
    bool firstMul = false;
    const float* other = nullptr;
    size_t otherSize = 0;
    bool intermediateFirst = true;  // t is the second layer's input A
    bool secondMul = false;
    Activation secondActivation = Activation::None;
    float* output = nullptr;
};

// An Add/Mul layer and the GlobalAvgPool of its result in one pass: pooled
// gets the per-channel means, summed in position order as the pool does.
struct BinaryPoolArgs {
    BinaryArgs binary;
    bool mul = false;
    float* pooled = nullptr;
    bool outputUnread = false;  // nothing else reads binary.output: not stored
};

struct ResizeArgs {
    const float* input = nullptr;
    Shape in;
    float* output = nullptr;
    Shape out;
    bool alignCorners = false;
    bool halfPixelCentres = false;
};

// A nearest Resize and the Add of its result and `other` (a tensor of the
// resized shape) in one pass; the resized values are not stored.
struct ResizedAddArgs {
    ResizeArgs resize;
    const float* other = nullptr;
    bool otherFirst = false;                   // other is the Add's input A
    Activation activation = Activation::None;  // the Add's
    float* output = nullptr;
};

struct PadArgs {
    const float* input = nullptr;
    Shape in;
    float* output = nullptr;
    Shape out;
    int top = 0;
    int left = 0;
    int front = 0;
};

// Concat: per position along channels, or one buffer after the other. Never
// writes beyond outputSize.
struct ConcatArgs {
    const float* a = nullptr;
    size_t aSize = 0;
    int aChannels = 1;
    const float* b = nullptr;
    size_t bSize = 0;
    int bChannels = 1;
    float* output = nullptr;
    size_t outputSize = 0;
    bool alongChannels = false;
};

// Channel Concats one after the other, each joining the last one's result
// and one more input: per position, every input's channels in turn, into the
// last result alone. All inputs have `positions` positions.
constexpr int kMaxConcatChainInputs = 8;
struct ConcatChainArgs {
    const float* inputs[kMaxConcatChainInputs] = {};
    int channels[kMaxConcatChainInputs] = {};
    int inputCount = 0;
    size_t positions = 0;
    float* output = nullptr;
};

using WindowKernel = void (*)(const WindowArgs&);
using UnaryKernel = void (*)(const float* input, float* output, size_t size);
using BinaryKernel = void (*)(const BinaryArgs&);
using ResizeKernel = void (*)(const ResizeArgs&);

// One implementation of every layer kind.
struct KernelTable {
    WindowKernel conv;
    WindowKernel depthwiseConv;
    WindowKernel transposeConv;
    UnaryKernel hardSwish;
    UnaryKernel relu;
    UnaryKernel relu6;
    UnaryKernel sigmoid;
    BinaryKernel add;
    BinaryKernel mul;
    void (*globalAvgPool)(const float* input, Shape in, float* output);
    WindowKernel avgPool;
    WindowKernel maxPool;
    ResizeKernel resizeNearest;
    ResizeKernel resizeBilinear;
    void (*pad)(const PadArgs&);
    void (*copy)(const float* input, size_t inputSize, float* output, size_t outputSize);
    void (*concat)(const ConcatArgs&);
    // Whether conv and depthwiseConv honour WindowArgs::epilogue and
    // zeroTaps: the plan's ConvFollowers, PaddedDepthwise and ConvPair steps
    // run in one pass only then.
    bool takesEpilogue;
    // Whether a ResizedPointwise step runs its 1x1 Conv before the Resize;
    // the reference runs the two as listed, the check on that reordering.
    bool reordersResizedPointwise;
    // Fused pairs of layers; null in tables without them. binaryPool returns
    // false (having done nothing) for more channels than it keeps sums of.
    void (*binaryPair)(const BinaryPairArgs&);
    bool (*binaryPool)(const BinaryPoolArgs&);
    void (*resizedAdd)(const ResizedAddArgs&);
    void (*concatChain)(const ConcatChainArgs&);
};

const KernelTable& referenceKernels();
#if defined(__x86_64__) || defined(_M_X64)
const KernelTable& sseKernels();
const KernelTable& avx2Kernels();
const KernelTable& avx512Kernels();
#elif defined(__aarch64__) || defined(_M_ARM64)
const KernelTable& neonKernels();
#endif

// The table of a path; the reference for a path this build has no kernels
// of (setIsa() never lets such a path be chosen).
const KernelTable& kernelsFor(Isa isa);

// The reference kernels, one file each.
void conv(const WindowArgs& args);
void depthwiseConv(const WindowArgs& args);
void transposeConv(const WindowArgs& args);
void hardSwish(const float* input, float* output, size_t size);
void relu(const float* input, float* output, size_t size);
void relu6(const float* input, float* output, size_t size);
void sigmoid(const float* input, float* output, size_t size);
void add(const BinaryArgs& args);
void mul(const BinaryArgs& args);
void globalAvgPool(const float* input, Shape in, float* output);
void avgPool(const WindowArgs& args);
void maxPool(const WindowArgs& args);
void resizeNearest(const ResizeArgs& args);
void resizeBilinear(const ResizeArgs& args);
void pad(const PadArgs& args);
void copy(const float* input, size_t inputSize, float* output, size_t outputSize);
void concat(const ConcatArgs& args);

// The data-movement kinds have nothing to vectorise beyond what memcpy does;
// these block-copy versions serve every vector table.
void resizeNearestBlocks(const ResizeArgs& args);
void padBlocks(const PadArgs& args);
void copyBlock(const float* input, size_t inputSize, float* output, size_t outputSize);
void concatBlocks(const ConcatArgs& args);
void concatChainBlocks(const ConcatChainArgs& args);

// 1/6 rounded to float (bits 0x3E2AAAAB), applied as a multiplication.
constexpr float kOneSixth = 0x1.555556p-3f;
// Start value of a max-pooling window (bits 0xF149F2CA).
constexpr float kMaxPoolStart = -1e30f;

// r when r > 0, else 0; a NaN gives 0.
static inline float reluOf(float r) { return r > 0.0f ? r : 0.0f; }

// r clamped to [0, 6]: below 0 gives 0, above 6 gives 6, anything else
// (including -0 and NaN) passes unchanged.
static inline float relu6Of(float r) {
    const float low = r < 0.0f ? 0.0f : r;
    return low > 6.0f ? 6.0f : low;
}

static inline float activate(float r, Activation activation) {
    if (activation == Activation::Relu) return reluOf(r);
    if (activation == Activation::Relu6) return relu6Of(r);
    return r;
}

static inline ptrdiff_t offsetOf(Shape s, int y, int x) { return (static_cast<ptrdiff_t>(y) * s.w + x) * s.c; }

static inline size_t sizeOf(Shape s) {
    return static_cast<size_t>(s.h) * static_cast<size_t>(s.w) * static_cast<size_t>(s.c);
}

}  // namespace fx::kernels
