/*
 * Turns a vertex and a fragment source into a linked GL program and sets its uniforms by name.
 * link compiles both stages through compileShader, links them and, on success, calls
 * recordUniforms to fill the table of names and locations. The setters look names up in that table
 * through uniform, then write to whichever program is current, so link and glUseProgram must come
 * first. Build failures are logged with the driver's message and leave id at 0 and the table
 * empty.
 */
#include "fx/gl/program.h"

#include <GL/glew.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "fx/fault_injection.h"
#include "fx/gl/info_log.h"
#include "fx/log.h"

namespace fx {

namespace {
constexpr int kInfoLogSize = 4096;
// Longer uniform names than ours would be cut and then never match a lookup.
constexpr GLsizei kUniformNameSize = 256;
}  // namespace

// The caller owns the returned shader and must delete it; link does so on both its paths.
uint32_t compileShader(uint32_t type, const char* source, const char* name) {
    const GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint compiled = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    // An injected failure takes the same path as a real one, so a shader that did compile is
    // deleted too.
    if (faultHits(Fault::ShaderCompile)) compiled = GL_FALSE;
    if (compiled) return shader;

    // Zero-filled and offered one byte short, so the text ends in a zero even if the driver writes
    // nothing.
    char infoLog[kInfoLogSize] = {};
    glGetShaderInfoLog(shader, kInfoLogSize - 1, nullptr, infoLog);
    char line[kLogLineBytes];
    std::snprintf(line, sizeof line, "shader '%s' (%s) failed: ", name, type == GL_VERTEX_SHADER ? "vs" : "fs");
    appendInfoLog(line, sizeof line, infoLog);
    // Passed as an argument, because a percent sign in the driver's text would otherwise be read
    // as a format.
    logMessage("%s", line);
    glDeleteShader(shader);
    return 0;
}

bool Program::link(const char* vertexSource, const char* fragmentSource, const char* name) {
    // Dropping the old program first means that a failed build leaves none behind, rather than a
    // stale one.
    destroy();
    const GLuint vertex = compileShader(GL_VERTEX_SHADER, vertexSource, name);
    const GLuint fragment = compileShader(GL_FRAGMENT_SHADER, fragmentSource, name);
    if (!vertex || !fragment) {
        // One stage may have compiled although the other failed, and nothing else holds its name.
        if (vertex) glDeleteShader(vertex);
        if (fragment) glDeleteShader(fragment);
        return false;
    }
    id = glCreateProgram();
    glAttachShader(id, vertex);
    glAttachShader(id, fragment);
    glLinkProgram(id);
    // The stages live on inside the program until it is deleted.
    glDeleteShader(vertex);
    glDeleteShader(fragment);

    GLint linked = GL_FALSE;
    glGetProgramiv(id, GL_LINK_STATUS, &linked);
    if (linked) {
        recordUniforms();
        return true;
    }
    char infoLog[kInfoLogSize] = {};
    glGetProgramInfoLog(id, kInfoLogSize - 1, nullptr, infoLog);
    char line[kLogLineBytes];
    std::snprintf(line, sizeof line, "program '%s' link failed: ", name);
    appendInfoLog(line, sizeof line, infoLog);
    logMessage("%s", line);
    glDeleteProgram(id);
    // Without this a later destroy would delete the same name again, which GL may have reused by
    // then.
    id = 0;
    return false;
}

// Needs a linked program in id. For a float array uP, GL reports "uP[0]" with length 5; cutting 3
// characters gives "uP", stored with the same location.
void Program::recordUniforms() {
    uniforms.clear();
    GLint count = 0;
    glGetProgramiv(id, GL_ACTIVE_UNIFORMS, &count);
    for (GLint index = 0; index < count; ++index) {
        char name[kUniformNameSize] = {};
        GLsizei length = 0;
        GLint size = 0;
        GLenum type = 0;
        glGetActiveUniform(id, static_cast<GLuint>(index), kUniformNameSize, &length, &size, &type, name);
        const GLint location = glGetUniformLocation(id, name);
        // Members of uniform blocks have no location of their own.
        if (location < 0) continue;
        uniforms.emplace_back(std::string(name, static_cast<size_t>(length)), location);
        // An array is reported by its first element ("uP[0]") and answers to its bare name too.
        if (length > 3 && std::strcmp(name + length - 3, "[0]") == 0)
            uniforms.emplace_back(std::string(name, static_cast<size_t>(length) - 3), location);
    }
}

// Lengths are compared first, so "uP" cannot match the start of "uPos".
int32_t Program::uniform(const char* name) const {
    if (faultHits(Fault::RenderThrow)) throw std::bad_alloc();
    const size_t length = std::strlen(name);
    for (const auto& entry : uniforms) {
        if (entry.first.size() == length && std::memcmp(entry.first.data(), name, length) == 0) return entry.second;
    }
    return -1;
}

void Program::set(const char* name, float value) {
    const int32_t location = uniform(name);
    if (location >= 0) glUniform1f(location, value);
}

void Program::set(const char* name, float x, float y) {
    const int32_t location = uniform(name);
    if (location >= 0) glUniform2f(location, x, y);
}

void Program::set(const char* name, float x, float y, float z, float w) {
    const int32_t location = uniform(name);
    if (location >= 0) glUniform4f(location, x, y, z, w);
}

void Program::set(const char* name, const float (&value)[3]) {
    const int32_t location = uniform(name);
    if (location >= 0) glUniform3fv(location, 1, value);
}

void Program::set(const char* name, const float (&value)[4]) {
    const int32_t location = uniform(name);
    if (location >= 0) glUniform4fv(location, 1, value);
}

// `unit` is the plain index, 1 for GL_TEXTURE1, not the enum itself.
void Program::setSampler(const char* name, int32_t unit) {
    const int32_t location = uniform(name);
    if (location >= 0) glUniform1i(location, unit);
}

// `values` must hold at least `count` floats. Later elements such as "uP[1]" are not in the table,
// so writing starts at the first.
void Program::setArray(const char* name, const float* values, int32_t count) {
    const int32_t location = uniform(name);
    if (location >= 0) glUniform1fv(location, count, values);
}

void Program::destroy() {
    if (id) glDeleteProgram(id);
    id = 0;
    uniforms.clear();
}

}  // namespace fx
