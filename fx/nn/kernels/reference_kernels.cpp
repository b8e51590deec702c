// The table of reference kernels: the definition every other table must match
// bit for bit.
#include "fx/nn/kernels/kernels.h"

namespace fx::kernels {

const KernelTable& referenceKernels() {
    static constexpr KernelTable table{
        conv,   depthwiseConv, transposeConv, hardSwish, relu,          relu6,          sigmoid, add,
        mul,    globalAvgPool, avgPool,       maxPool,   resizeNearest, resizeBilinear, pad,     copy,
        concat, false,         false,         nullptr,   nullptr,       nullptr,        nullptr,
    };
    return table;
}

}  // namespace fx::kernels
