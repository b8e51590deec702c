// The few operating-system calls the plugin makes, each behind one function so
// that the rest of the code stays portable (Linux for development, Windows x64
// for the hosts we ship to).
#pragma once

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

}  // namespace fx
