// One linked GLSL program and the locations of its uniforms.
//
// Every active uniform's location is read once, where the program is linked;
// a frame's setters find theirs by a short scan of that record and never ask
// GL or allocate. A name the program does not have answers -1 and its setters
// do nothing, so a pass may set a uniform its shader does not declare (or
// that the compiler removed). A program that failed to build keeps id 0 and
// answers -1 for every name.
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
    std::vector<std::pair<std::string, int32_t>> uniforms;  // name and location of each, read at link

    // Replaces any previous program and records its uniforms' locations (an
    // array's under "name[0]" and "name"). Both stages are compiled even when
    // the first fails, so both failures reach the log. `name` labels log lines.
    bool link(const char* vertexSource, const char* fragmentSource, const char* name);
    int32_t uniform(const char* name) const;
    void destroy();

    // Setters for the program in use (glUseProgram): each finds `name`'s
    // location in the record and sets it when the program has it.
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

  private:
    void recordUniforms();
};

}  // namespace fx
