// The vectorised kernel table for AVX2, compiled with -mavx2 (no FMA); used only when the CPU has it.
#include "fx/nn/kernels/x86/vec_avx2.h"

#include "fx/nn/kernels/vector/kernel_table.h"

namespace fx::kernels {

const KernelTable& avx2Kernels() {
    static constexpr KernelTable table = makeVectorKernels<Avx2Ops>();
    return table;
}

}  // namespace fx::kernels
