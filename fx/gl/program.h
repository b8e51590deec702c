// One linked GLSL program and a cache of its uniform locations.
//
// Uniforms are looked up by name every frame; the cache turns that into a
// short scan instead of a GL query. Names the program does not have are cached
// as -1 too, so every setter can follow one pattern: look the location up and
// call glUniform* only when it is not negative. A program that failed to build
// keeps id 0 and answers -1 for every name.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace fx {

struct FrameContext;

// Compiles one stage. Logs "shader '<name>' (vs|fs) failed: <driver log>" and
// returns 0 on failure.
uint32_t compileShader(uint32_t type, const char* source, const char* name);

struct Program {
    uint32_t id = 0;
    std::vector<std::pair<std::string, int32_t>> uniformCache;

    // Replaces any previous program. Both stages are compiled even when the
    // first fails, so both failures reach the log. `name` labels log lines.
    bool link(const char* vertexSource, const char* fragmentSource, const char* name);
    int32_t uniform(const char* name);
    void destroy();

    // Binds the program, the frame's input and mask textures (units 0 and 1)
    // and sets the standard pass uniforms; `paramCount` look parameters go to uP.
    void uploadFrameUniforms(const FrameContext& frame, int32_t paramCount);
};

}  // namespace fx
