// One kernel call of a bound plan: the kernel and its arguments, ready. A
// loaded net binds its plan (net_plan.h) to its buffers and one kernel table
// as a list of these (net_bind.h); Net::run only makes the calls in order.
// The arguments hold buffer addresses, which stay put from load to the next
// load.
#pragma once

#include <cstddef>
#include <variant>

#include "fx/nn/kernels/kernels.h"

namespace fx {

// A kernel that takes one argument record, and that record.
template <class Args>
struct ArgsCall {
    void (*kernel)(const Args&) = nullptr;
    Args args;
    void operator()() const { kernel(args); }
};

// Conv, DepthwiseConv, TransposeConv, AvgPool, MaxPool; a convolution may do
// its followers in the same pass (kernels::Epilogue).
using WindowCall = ArgsCall<kernels::WindowArgs>;
using BinaryCall = ArgsCall<kernels::BinaryArgs>;  // Add, Mul
using ResizeCall = ArgsCall<kernels::ResizeArgs>;
using PadCall = ArgsCall<kernels::PadArgs>;
using ConcatCall = ArgsCall<kernels::ConcatArgs>;
using BinaryPairCall = ArgsCall<kernels::BinaryPairArgs>;    // StepKind::BinaryPair
using ResizedAddCall = ArgsCall<kernels::ResizedAddArgs>;    // StepKind::ResizedAdd
using ConcatChainCall = ArgsCall<kernels::ConcatChainArgs>;  // StepKind::ConcatChain

// HardSwish, Relu, Relu6, Sigmoid.
struct UnaryCall {
    kernels::UnaryKernel kernel = nullptr;
    const float* input = nullptr;
    float* output = nullptr;
    size_t size = 0;
    void operator()() const { kernel(input, output, size); }
};

struct GlobalPoolCall {
    void (*kernel)(const float* input, kernels::Shape in, float* output) = nullptr;
    const float* input = nullptr;
    kernels::Shape in;
    float* output = nullptr;
    void operator()() const { kernel(input, in, output); }
};

struct CopyCall {
    void (*kernel)(const float* input, size_t inputSize, float* output, size_t outputSize) = nullptr;
    const float* input = nullptr;
    size_t inputSize = 0;
    float* output = nullptr;
    size_t outputSize = 0;
    void operator()() const { kernel(input, inputSize, output, outputSize); }
};

// StepKind::BinaryPool. The kernel declines (doing nothing) for more channels
// than it keeps sums of; the two layers then run one by one.
struct BinaryPoolCall {
    bool (*kernel)(const kernels::BinaryPoolArgs&) = nullptr;
    kernels::BinaryPoolArgs args;
    BinaryCall binary;
    GlobalPoolCall pool;
    void operator()() const {
        if (kernel(args)) return;
        binary();
        pool();
    }
};

// StepKind::ConvPair: the consumer convolution chunk by chunk; before each
// chunk, the producer makes the rows of its result that the chunk reads and
// it has not made yet, into scratch unless a later layer reads them.
struct ConvPairCall {
    WindowCall producer;  // its last result into its buffer, whole
    WindowCall consumer;  // reading the producer's result from its buffer, whole
    float* scratch = nullptr;
    int chunkRows = 0;
    bool storeProducerResult = false;
    void operator()() const;
};

using KernelCall =
    std::variant<WindowCall, UnaryCall, BinaryCall, GlobalPoolCall, ResizeCall, PadCall, CopyCall, ConcatCall,
                 BinaryPairCall, BinaryPoolCall, ResizedAddCall, ConvPairCall, ConcatChainCall>;

}  // namespace fx
