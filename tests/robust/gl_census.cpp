/*
 * Takes stock of what is alive in the process: GL objects by probing names, threads by reading
 * their names from /proc, and fences by swapping GLEW's function pointers for counting ones. The
 * first two are fresh snapshots, while the fence count is a running total in two atomics that
 * starts with countSyncObjects().
 */
#include "gl_census.h"

#include <GL/glew.h>
#include <dirent.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace zoqtest {

namespace {

std::atomic<int> syncsMade{0};
std::atomic<int> syncsDeleted{0};
PFNGLFENCESYNCPROC driverFenceSync = nullptr;
PFNGLDELETESYNCPROC driverDeleteSync = nullptr;

GLsync GLAPIENTRY countingFenceSync(GLenum condition, GLbitfield flags) {
    GLsync sync = driverFenceSync(condition, flags);
    // A failed call returns null and leaves nothing to delete, so it is not counted.
    if (sync) ++syncsMade;
    return sync;
}

void GLAPIENTRY countingDeleteSync(GLsync sync) {
    // Deleting null is a silent no-op in GL; counting it would push the balance too low.
    if (sync) ++syncsDeleted;
    driverDeleteSync(sync);
}

}  // namespace

bool GlCensus::operator==(const GlCensus& other) const {
    return textures == other.textures && framebuffers == other.framebuffers && buffers == other.buffers &&
           programs == other.programs && shaders == other.shaders && vertexArrays == other.vertexArrays;
}

std::ostream& operator<<(std::ostream& out, const GlCensus& census) {
    return out << "textures " << census.textures << ", framebuffers " << census.framebuffers << ", buffers "
               << census.buffers << ", programs " << census.programs << ", shaders " << census.shaders
               << ", vertex arrays " << census.vertexArrays;
}

GlCensus takeGlCensus() {
    GlCensus census;
    for (GLuint name = 1; name <= kCensusNames; ++name) {
        // The glIs* queries are false for a name that was generated but never bound, so such names
        // are not counted.
        census.textures += glIsTexture(name) ? 1 : 0;
        census.framebuffers += glIsFramebuffer(name) ? 1 : 0;
        census.buffers += glIsBuffer(name) ? 1 : 0;
        census.programs += glIsProgram(name) ? 1 : 0;
        census.shaders += glIsShader(name) ? 1 : 0;
        census.vertexArrays += glIsVertexArray(name) ? 1 : 0;
    }
    return census;
}

void countSyncObjects() {
    // A second call would save the counting functions as the driver's, and they would then call
    // themselves without end.
    if (driverFenceSync) return;
    driverFenceSync = glFenceSync;
    driverDeleteSync = glDeleteSync;
    glFenceSync = countingFenceSync;
    glDeleteSync = countingDeleteSync;
}

// Deleting a fence made before counting began lowers this: 0 made and 1 deleted gives -1.
int liveSyncObjects() { return syncsMade.load() - syncsDeleted.load(); }

namespace {

// The thread's name, or "" when it has gone meanwhile.
std::string threadName(const char* task) {
    const std::string path = std::string("/proc/self/task/") + task + "/comm";
    std::string name;
    if (FILE* file = std::fopen(path.c_str(), "r")) {
        char text[32] = {};
        if (std::fgets(text, sizeof text, file)) name = text;
        std::fclose(file);
    }
    return name;
}

}  // namespace

int pluginThreadCount() {
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return -1;
    int count = 0;
    while (const dirent* entry = readdir(tasks)) {
        // Skips "." and ".."; a thread that has gone yields "", which does not match the prefix.
        if (entry->d_name[0] != '.' && threadName(entry->d_name).compare(0, 4, "zoq-") == 0) ++count;
    }
    closedir(tasks);
    return count;
}

int settledPluginThreadCount(int expected) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kThreadExitGraceMs);
    int count = pluginThreadCount();
    // Waits only for a fall: with 2 expected, 3 is polled again, but 1 or the failure value -1
    // returns at once.
    while (count > expected && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        count = pluginThreadCount();
    }
    return count;
}

}  // namespace zoqtest
