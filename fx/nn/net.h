// A loaded, runnable network: fx::Net turns one embedded model (model.h) into
// float buffers and prepared layers, and runs them on the calling thread.
//
// A caller loads once, then per picture writes the input buffer in place,
// calls run() and reads the output buffers in place. Buffers are made at load,
// one per tensor, and keep their size and address until the next load, so
// their addresses may be held between runs; run() never allocates.
#pragma once

#include <cstdint>
#include <vector>

#include "fx/nn/float_buffer.h"
#include "fx/nn/layer.h"
#include "fx/nn/model.h"
#include "fx/nn/net_plan.h"

namespace fx {

namespace kernels {
struct KernelTable;
}

struct Net {
    std::vector<TensorDesc> tensors;   // copy of the model's tensor table
    std::vector<FloatBuffer> buffers;  // one per tensor, NHWC
    std::vector<NetLayer> layers;      // decoded (layer.h), in execution order
    std::vector<NetStep> steps;        // what run() does, planned at load (net_plan.h)
    FloatBuffer scratch;               // the rows a ConvPair step keeps between its two convolutions
    int32_t inputIndex = 0;
    int32_t outputIndex = 0;
    int32_t secondOutputIndex = 0;  // equals outputIndex when the model has one output

    // Replaces anything loaded before; buffers start as zeros. Returns true;
    // running out of memory leaves by std::bad_alloc with the net empty (no
    // layers), never partly loaded, so that a caller that loads on first use
    // simply loads again.
    bool load(const Model& model);

    // Every layer once, in table order, with the kernels of activeIsa(),
    // walking the planned steps.
    void run();

    // run() with the given kernels instead, for a tool that counts what a
    // table's kernels do.
    void runWith(const kernels::KernelTable& kernels);

    void swap(Net& other) noexcept;
};

}  // namespace fx
