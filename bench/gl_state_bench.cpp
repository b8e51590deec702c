// What it costs to depend on nothing the host leaves in its context: the
// state a pass and a transfer set each time, and the batch of queries that
// reads the host's own settings once per host call so that they can be handed
// back. Run with mesa_glthread=true to see a threaded driver, where every
// query is a round trip to the driver's thread.
#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "fx/gl/state.h"
#include "host/gl_context.h"

namespace {

fx::host::GlContext& context() {
    static fx::host::GlContext gl;
    static bool made = [] {
        std::string error;
        if (!fx::host::createGlContext(gl, error)) std::fprintf(stderr, "no GL context: %s\n", error.c_str());
        return gl.context != nullptr;
    }();
    (void)made;
    return gl;
}

// saveHostState at the start of a frame, restoreHostState at its end.
void handBack(benchmark::State& state) {
    if (!context().context) return state.SkipWithError("no GL context");
    fx::HostState host;
    for (auto _ : state) {
        fx::saveHostState(host);
        fx::restoreHostState(host);
        benchmark::DoNotOptimize(host);
    }
    glFinish();
}
BENCHMARK(handBack);

// What every pass and clear sets.
void preparePass(benchmark::State& state) {
    if (!context().context) return state.SkipWithError("no GL context");
    for (auto _ : state) fx::preparePass();
    glFinish();
}
BENCHMARK(preparePass);

// What every upload sets and unsets.
void prepareUpload(benchmark::State& state) {
    if (!context().context) return state.SkipWithError("no GL context");
    for (auto _ : state) {
        fx::prepareUpload();
        fx::finishTransfer();
    }
    glFinish();
}
BENCHMARK(prepareUpload);

// For scale: the two name checks every frame already makes of the host's
// texture and framebuffer, one query each.
void nameChecks(benchmark::State& state) {
    if (!context().context) return state.SkipWithError("no GL context");
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glBindTexture(GL_TEXTURE_2D, 0);
    for (auto _ : state) {
        benchmark::DoNotOptimize(glIsTexture(texture));
        benchmark::DoNotOptimize(glIsFramebuffer(0));
    }
    glDeleteTextures(1, &texture);
    glFinish();
}
BENCHMARK(nameChecks);

}  // namespace

BENCHMARK_MAIN();
