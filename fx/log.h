// The log channel: the plugin's only diagnostic output.
//
// The host may hand us a text sink (SetLogCallback). The sink is only ever
// called on the thread that drives the plugin (the host's GL thread): a
// message made there is delivered at once; messages from other threads wait in
// a small queue (at most 32) until the GL thread next calls flushLog(), at the
// start of every frame and GL initialisation. Lines are at most 2047
// characters, without a trailing line break. There are no levels.
#pragma once

#include <cstddef>

namespace fx {

using LogSink = void (*)(char* text);

// Bytes of the longest line with its terminating zero; longer messages are cut.
constexpr size_t kLogLineBytes = 2048;

// printf-style; callable from any thread; never throws, never blocks on the host.
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void logMessage(const char* format, ...);

// Render thread only: records the calling thread as the GL thread and delivers
// queued messages, oldest first.
void flushLog();

// Replaces the host's sink (null removes it).
void setLogSink(LogSink sink);

}  // namespace fx
