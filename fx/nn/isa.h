// Which implementation of the layer kernels fx::Net::run uses. Every path
// computes the same bits; they differ only in speed. By default a net runs
// the widest path this CPU has; tools and tests may force one.
#pragma once

namespace fx {

enum class Isa {
    Reference,  // plain loops, the definition the others are checked against
    Sse,        // 4 floats per vector, every x86-64 CPU
    Avx2,       // 8 floats per vector
    Avx512,     // 16 floats per vector
    Neon,       // 4 floats per vector, every AArch64 (ARM64) CPU
};

// Whether this CPU (and operating system) can run the path. A build has the
// vector paths of its own CPU family only.
bool isaSupported(Isa isa);

// The widest supported path.
Isa bestIsa();

// Forces a path for every net in the process; false (and no change) when the
// CPU cannot run it. Meant for tools and tests, before any net runs.
bool setIsa(Isa isa);

// The path runs use: the forced one, else bestIsa().
Isa activeIsa();

// How many times setIsa() has forced a path so far: a net binds its kernels
// again when this has moved since it bound them.
unsigned isaForcings();

// "reference", "sse", "avx2", "avx512", "neon".
const char* isaName(Isa isa);
bool isaFromName(const char* name, Isa* isa);

}  // namespace fx
