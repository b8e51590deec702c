// A loaded, runnable network: fx::Net turns one embedded model (model.h) into
// float buffers, decoded layers (layer.h), a plan of steps (net_plan.h) and
// the kernel calls that plan binds to (kernel_call.h, net_bind.h), and runs
// them on the calling thread.
//
// A caller loads once, then per picture writes the input buffer in place,
// calls run() and reads the output buffers in place. Buffers are made at load
// (the input's, the outputs' and those of the tensors that keep their own;
// the intermediate results share one block, net_memory.h) and keep their size
// and address until the next load, so their addresses may be held between
// runs, and the bound calls hold them; run() never allocates.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "fx/nn/float_buffer.h"
#include "fx/nn/kernel_call.h"
#include "fx/nn/layer.h"
#include "fx/nn/model.h"
#include "fx/nn/net_plan.h"

namespace fx {

struct Net {
    std::vector<TensorDesc> tensors;  // copy of the model's tensor table
    // Every convolution's weights and bias as the kernels read them (NetLayer,
    // layer.h), each layer's from the start of a line.
    SmallPageFloatBuffer weights;
    // One per tensor, NHWC: the tensor's values for the input, the outputs and
    // the tensors that keep their own (net_memory.h); empty for an
    // intermediate result, whose values live in `shared`.
    std::vector<FloatBuffer> buffers;
    std::vector<NetLayer> layers;   // decoded (layer.h), in execution order (chainOrder, net_plan.h)
    std::vector<NetStep> steps;     // what run() does, planned at load (net_plan.h)
    FloatBuffer shared;             // the intermediate results, placed by net_memory.h
    std::vector<float*> values;     // where each tensor's values are: in its buffer or in `shared`
    FloatBuffer scratch;            // the rows a ConvPair step keeps between its two convolutions
    std::vector<KernelCall> calls;  // the steps bound to the buffers and one kernel table (net_bind.h)
    const kernels::KernelTable* boundKernels = nullptr;
    // isaForcings() when the calls were bound to the active path; empty when
    // runWith() bound them to a caller's table.
    std::optional<unsigned> boundAtForcing;
    int32_t inputIndex = 0;
    int32_t outputIndex = 0;
    int32_t secondOutputIndex = 0;  // equals outputIndex when the model has one output

    Net() = default;
    // The bound calls hold this net's buffer addresses: a copy would run on
    // the original's buffers. Moves keep the buffers where they are.
    Net(const Net&) = delete;
    Net& operator=(const Net&) = delete;
    Net(Net&&) = default;
    Net& operator=(Net&&) = default;

    // Replaces anything loaded before; buffers start as zeros. A table the
    // importer checked always loads: running out of memory is the one
    // failure, and leaves by std::bad_alloc with the net empty (no layers),
    // never partly loaded, so that a caller that loads on first use simply
    // loads again.
    void load(const Model& model);

    // Every layer once, in the order of `layers`, with the kernels of activeIsa(): the
    // bound calls, bound again first if a path has been forced since.
    void run();

    // run() with the given kernels instead, for a tool that counts what a
    // table's kernels do.
    void runWith(const kernels::KernelTable& kernels);

    void swap(Net& other) noexcept;

  private:
    void bind(const kernels::KernelTable& kernels, std::optional<unsigned> atForcing);
    void makeCalls() const;
};

}  // namespace fx
