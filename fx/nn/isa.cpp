#include "fx/nn/isa.h"

#include <cstring>

namespace fx {

namespace {

constexpr Isa kAllIsas[] = {Isa::Reference, Isa::Sse, Isa::Avx2, Isa::Avx512, Isa::Neon};

// Process-wide choice of kernels. Written only by tools and tests before their
// nets run; the plugin never forces a path and so never writes it.
bool gIsaForced = false;
Isa gForcedIsa = Isa::Reference;
unsigned gIsaForcings = 0;

}  // namespace

#if defined(__x86_64__) || defined(_M_X64)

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
        case Isa::Neon:
            return false;
    }
    return false;
}

Isa bestIsa() {
    if (isaSupported(Isa::Avx512)) return Isa::Avx512;
    if (isaSupported(Isa::Avx2)) return Isa::Avx2;
    return Isa::Sse;
}

#elif defined(__aarch64__) || defined(_M_ARM64)

// NEON is part of the AArch64 base architecture: nothing to ask the CPU.
bool isaSupported(Isa isa) { return isa == Isa::Reference || isa == Isa::Neon; }

Isa bestIsa() { return Isa::Neon; }

#else

bool isaSupported(Isa isa) { return isa == Isa::Reference; }

Isa bestIsa() { return Isa::Reference; }

#endif

bool setIsa(Isa isa) {
    if (!isaSupported(isa)) return false;
    gIsaForced = true;
    gForcedIsa = isa;
    ++gIsaForcings;
    return true;
}

Isa activeIsa() { return gIsaForced ? gForcedIsa : bestIsa(); }

unsigned isaForcings() { return gIsaForcings; }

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
        case Isa::Neon:
            return "neon";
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
