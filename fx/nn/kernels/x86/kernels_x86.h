// Builds the kernel table of one instruction set from the templated kernels.
// Each kernels_<isa>.cpp includes this with its own Ops traits, compiled with
// its own instruction-set flags.
#pragma once

#include "fx/nn/kernels/x86/conv_x86.h"
#include "fx/nn/kernels/x86/depthwise_conv_x86.h"
#include "fx/nn/kernels/x86/elementwise_x86.h"
#include "fx/nn/kernels/x86/pooling_x86.h"
#include "fx/nn/kernels/x86/resize_x86.h"
#include "fx/nn/kernels/x86/transpose_conv_x86.h"

namespace fx::kernels {

template <class Ops>
static constexpr KernelTable makeX86Kernels() {
    return KernelTable{
        convX86<Ops>,
        depthwiseConvX86<Ops>,
        transposeConvX86<Ops>,
        hardSwishX86<Ops>,
        reluX86<Ops>,
        relu6X86<Ops>,
        sigmoidX86<Ops>,
        addX86<Ops>,
        mulX86<Ops>,
        globalAvgPoolX86<Ops>,
        poolX86<Ops, false>,
        poolX86<Ops, true>,
        resizeNearestBlocks,
        resizeBilinearX86<Ops>,
        padBlocks,
        copyBlock,
        concatBlocks,
        true,
        binaryPairX86<Ops>,
        binaryPoolX86<Ops>,
        resizedAddX86<Ops>,
    };
}

}  // namespace fx::kernels
