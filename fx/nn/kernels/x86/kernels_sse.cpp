// The vectorised kernel table for SSE2: the x86-64 baseline, always available.
#include "fx/nn/kernels/x86/vec_sse.h"

#include "fx/nn/kernels/vector/kernel_table.h"

namespace fx::kernels {

const KernelTable& sseKernels() {
    static constexpr KernelTable table = makeVectorKernels<SseOps>();
    return table;
}

}  // namespace fx::kernels
