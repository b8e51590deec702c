// Which table of kernels a path runs. Only this CPU family's tables are
// compiled in; the others' paths are never supported here (isa.cpp).
#include "fx/nn/kernels/kernels.h"

namespace fx::kernels {

const KernelTable& kernelsFor(Isa isa) {
    switch (isa) {
#if defined(__x86_64__) || defined(_M_X64)
        case Isa::Sse:
            return sseKernels();
        case Isa::Avx2:
            return avx2Kernels();
        case Isa::Avx512:
            return avx512Kernels();
#elif defined(__aarch64__) || defined(_M_ARM64)
        case Isa::Neon:
            return neonKernels();
#endif
        default:
            break;
    }
    return referenceKernels();
}

}  // namespace fx::kernels
