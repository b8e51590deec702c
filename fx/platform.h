// The few operating-system calls the plugin makes, each behind one function so
// that the rest of the code stays portable (Linux for development, Windows x64
// for the hosts we ship to).
#pragma once

#include <cstddef>
#include <cstdint>

namespace fx {

// Keeps the plugin's own module loaded until the process ends. A host may
// unload a plugin library whenever it likes; once one of our threads runs code
// in it, the code must stay. The first call pins, later calls return at once.
void pinModule();

// Monotonic clock in nanoseconds, from an arbitrary origin.
int64_t monotonicNanoseconds();

// Gives the calling thread a short name for debuggers and profilers.
void nameCurrentThread(const char* name);

// Puts the calling thread's floating-point unit in its default mode: round to
// nearest, subnormal numbers kept (no flush-to-zero, no denormals-are-zero),
// every exception masked (MXCSR on x86-64, FPCR on AArch64; other CPUs get
// the C library's rounding mode only). A new thread may inherit its creator's mode, and a
// host's render thread may run in any; the engine's results are defined for
// this one. Called first by every thread that runs the engine.
void useDefaultFloatingPointMode();

// Bytes from which a block is worth backing with large pages, and the
// alignment that lets such a block start on one.
constexpr size_t kLargePageBytes = size_t(2) << 20;

// Asks that the untouched memory [p, p + bytes) be backed by large pages
// where the system offers them (Linux's transparent huge pages), so that
// first touching it takes one page fault per 2 MB instead of one per 4 KB
// and the tensors the engine walks need fewer address-translation entries.
// A hint: nothing happens where it is not supported (Windows needs a
// privilege for large pages, which a plugin's host does not hold).
void adviseLargePages(void* p, size_t bytes);

}  // namespace fx
