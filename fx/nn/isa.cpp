#include "fx/nn/isa.h"

#include <cstring>

namespace fx {

namespace {

constexpr Isa kAllIsas[] = {Isa::Reference, Isa::Sse, Isa::Avx2, Isa::Avx512};

// Process-wide choice of kernels. Written only by tools and tests before their
// nets run; the plugin never forces a path and so never writes it.
bool gIsaForced = false;
Isa gForcedIsa = Isa::Reference;

}  // namespace

bool isaSupported(Isa isa) {
    // The CPU-feature test also checks that the OS saves the wide registers.
    __builtin_cpu_init();
    switch (isa) {
        case Isa::Reference:
        case Isa::Sse:
            return true;
        case Isa::Avx2:
            return __builtin_cpu_supports("avx2");
        case Isa::Avx512:
            return __builtin_cpu_supports("avx512f");
    }
    return false;
}

Isa bestIsa() {
    if (isaSupported(Isa::Avx512)) return Isa::Avx512;
    if (isaSupported(Isa::Avx2)) return Isa::Avx2;
    return Isa::Sse;
}

bool setIsa(Isa isa) {
    if (!isaSupported(isa)) return false;
    gIsaForced = true;
    gForcedIsa = isa;
    return true;
}

Isa activeIsa() { return gIsaForced ? gForcedIsa : bestIsa(); }

const char* isaName(Isa isa) {
    switch (isa) {
        case Isa::Reference:
            return "reference";
        case Isa::Sse:
            return "sse";
        case Isa::Avx2:
            return "avx2";
        case Isa::Avx512:
            return "avx512";
    }
    return "?";
}

bool isaFromName(const char* name, Isa* isa) {
    for (Isa candidate : kAllIsas) {
        if (std::strcmp(name, isaName(candidate)) == 0) {
            *isa = candidate;
            return true;
        }
    }
    return false;
}

}  // namespace fx
