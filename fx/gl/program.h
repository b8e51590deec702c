// One linked GLSL program and a cache of its uniform locations.
//
// Uniforms are set by name every frame; the cache turns the name into a short
// scan instead of a GL query. Names the program does not have are cached as -1
// too, and the setters skip them, so a pass may set a uniform its shader does
// not declare (or that the compiler removed). A program that failed to build
// keeps id 0 and answers -1 for every name, so its setters do nothing.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace fx {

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

    // Setters for the program in use (glUseProgram): each looks `name` up in
    // the cache and sets it when the program has it. A name's first use adds
    // it to the cache; owners that must not grow the cache on frames call
    // uniform() for each name once after linking.
    void set(const char* name, float value);
    void set(const char* name, float x, float y);
    void set(const char* name, float x, float y, float z, float w);
    void set(const char* name, const float (&value)[3]);
    void set(const char* name, const float (&value)[4]);
    // Integers would reach a float uniform silently; the only integer
    // uniforms are samplers, and setSampler names them.
    void set(const char* name, int32_t value) = delete;
    void setSampler(const char* name, int32_t unit);
    // `count` floats from `values` into a float array uniform.
    void setArray(const char* name, const float* values, int32_t count);
};

}  // namespace fx
