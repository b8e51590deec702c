// The vectorised kernel table for NEON: the AArch64 baseline, always available there.
#include "fx/nn/kernels/arm/vec_neon.h"

#include "fx/nn/kernels/vector/kernel_table.h"

namespace fx::kernels {

const KernelTable& neonKernels() {
    static constexpr KernelTable table = makeVectorKernels<NeonOps>();
    return table;
}

}  // namespace fx::kernels
