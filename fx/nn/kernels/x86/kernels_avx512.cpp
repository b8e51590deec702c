// The vectorised kernel table for AVX-512F, compiled with -mavx512f; used only when the CPU has it.
#include "fx/nn/kernels/x86/vec_avx512.h"

#include "fx/nn/kernels/vector/kernel_table.h"

namespace fx::kernels {

const KernelTable& avx512Kernels() {
    static constexpr KernelTable table = makeVectorKernels<Avx512Ops>();
    return table;
}

}  // namespace fx::kernels
