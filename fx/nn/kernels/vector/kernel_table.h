// Builds the kernel table of one instruction set from the templated kernels.
// Each kernels_<isa>.cpp includes this with its own Ops traits, compiled with
// its own instruction-set flags.
#pragma once

#include "fx/nn/kernels/vector/conv.h"
#include "fx/nn/kernels/vector/depthwise_conv.h"
#include "fx/nn/kernels/vector/elementwise.h"
#include "fx/nn/kernels/vector/pooling.h"
#include "fx/nn/kernels/vector/resize.h"
#include "fx/nn/kernels/vector/transpose_conv.h"

namespace fx::kernels {

template <class Ops>
static constexpr KernelTable makeVectorKernels() {
    return KernelTable{
        convVector<Ops>,
        depthwiseConvVector<Ops>,
        transposeConvVector<Ops>,
        hardSwishVector<Ops>,
        reluVector<Ops>,
        relu6Vector<Ops>,
        sigmoidVector<Ops>,
        addVector<Ops>,
        mulVector<Ops>,
        globalAvgPoolVector<Ops>,
        windowPoolVector<Ops, false>,
        windowPoolVector<Ops, true>,
        resizeNearestBlocks,
        resizeBilinearVector<Ops>,
        padBlocks,
        copyBlock,
        concatBlocks,
        true,
        true,
        binaryPairVector<Ops>,
        binaryPoolVector<Ops>,
        resizedAddVector<Ops>,
        concatChainBlocks,
    };
}

}  // namespace fx::kernels
