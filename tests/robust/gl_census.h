// What a plugin may leave behind in the host's process: GL objects still
// alive, sync objects never deleted, threads still running. Taken before and
// after a run; the two must be equal.
#pragma once

#include <cstdint>
#include <ostream>

namespace zoqtest {

struct GlCensus {
    int textures = 0;
    int framebuffers = 0;
    int buffers = 0;
    int programs = 0;
    int shaders = 0;
    int vertexArrays = 0;

    bool operator==(const GlCensus& other) const;
};
std::ostream& operator<<(std::ostream& out, const GlCensus& census);

// Counts the GL names 1..kCensusNames that are live objects of each kind, in
// the current context.
constexpr uint32_t kCensusNames = 65536;
GlCensus takeGlCensus();

// Sync objects are pointers, not names, so they cannot be counted by probing:
// from this call on, fences are counted as GLEW hands them out and deletes
// them (the real driver still does the work). Call it after GLEW's last
// initialisation in the process, i.e. after the plugin's first instantiation.
void countSyncObjects();
// Fences made since countSyncObjects() and not deleted.
int liveSyncObjects();

// Threads the plugin started that are still listed in /proc/self/task: every
// thread it starts names itself "zoq-..." first thing (fx::nameCurrentThread).
// The process's whole count would not do: Mesa adds writer threads to its
// shader cache on its own whenever writes queue up (new shaders on a cold
// cache), and a thread it has just started still carries the program's name.
int pluginThreadCount();
// The count once it has come down to `expected`, or the count after
// kThreadExitGraceMs. A joined thread can still be listed for a moment: the
// kernel wakes the joiner before it takes the thread off the process's list.
constexpr int kThreadExitGraceMs = 5000;
int settledPluginThreadCount(int expected);

}  // namespace zoqtest
