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

// Threads of this process (entries of /proc/self/task).
int threadCount();

}  // namespace zoqtest
