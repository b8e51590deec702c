#include "ffgl/gl_loader.h"

#include <GL/glew.h>

namespace ffgl {

namespace {

bool entryPointsPresent() {
    // What the plugin calls beyond GL 1.1: framebuffers, shaders and programs,
    // uniforms, vertex arrays, buffers, sync objects, texture units, blending.
    const void* const entryPoints[] = {
        reinterpret_cast<const void*>(glGenFramebuffers),
        reinterpret_cast<const void*>(glBindFramebuffer),
        reinterpret_cast<const void*>(glFramebufferTexture2D),
        reinterpret_cast<const void*>(glCheckFramebufferStatus),
        reinterpret_cast<const void*>(glDeleteFramebuffers),
        reinterpret_cast<const void*>(glCreateShader),
        reinterpret_cast<const void*>(glShaderSource),
        reinterpret_cast<const void*>(glCompileShader),
        reinterpret_cast<const void*>(glGetShaderiv),
        reinterpret_cast<const void*>(glGetShaderInfoLog),
        reinterpret_cast<const void*>(glDeleteShader),
        reinterpret_cast<const void*>(glCreateProgram),
        reinterpret_cast<const void*>(glAttachShader),
        reinterpret_cast<const void*>(glLinkProgram),
        reinterpret_cast<const void*>(glGetProgramiv),
        reinterpret_cast<const void*>(glGetProgramInfoLog),
        reinterpret_cast<const void*>(glDeleteProgram),
        reinterpret_cast<const void*>(glUseProgram),
        reinterpret_cast<const void*>(glGetUniformLocation),
        reinterpret_cast<const void*>(glUniform1i),
        reinterpret_cast<const void*>(glUniform1f),
        reinterpret_cast<const void*>(glUniform2f),
        reinterpret_cast<const void*>(glUniform4f),
        reinterpret_cast<const void*>(glUniform1fv),
        reinterpret_cast<const void*>(glGenVertexArrays),
        reinterpret_cast<const void*>(glBindVertexArray),
        reinterpret_cast<const void*>(glDeleteVertexArrays),
        reinterpret_cast<const void*>(glGenBuffers),
        reinterpret_cast<const void*>(glBindBuffer),
        reinterpret_cast<const void*>(glBufferData),
        reinterpret_cast<const void*>(glMapBufferRange),
        reinterpret_cast<const void*>(glUnmapBuffer),
        reinterpret_cast<const void*>(glDeleteBuffers),
        reinterpret_cast<const void*>(glFenceSync),
        reinterpret_cast<const void*>(glClientWaitSync),
        reinterpret_cast<const void*>(glDeleteSync),
        reinterpret_cast<const void*>(glActiveTexture),
        reinterpret_cast<const void*>(glBlendEquation),
    };
    for (const void* entryPoint : entryPoints) {
        if (!entryPoint) return false;
    }
    return true;
}

bool initialiseGlew() {
    // Core-profile contexts do not list extensions the old way; without
    // this GLEW leaves core entry points unloaded.
    glewExperimental = GL_TRUE;
    const GLenum status = glewInit();
    // Debian's GLEW is built for GLX: on an EGL context it loads the core
    // entry points, then reports that there is no GLX display.
    const bool initialised = status == GLEW_OK || status == GLEW_ERROR_NO_GLX_DISPLAY;
    return initialised && entryPointsPresent();
}

}  // namespace

bool loadGlEntryPoints() {
    // Process-wide: GLEW is initialised once, by the first instantiation. Two
    // first instantiations on two threads at once: one runs glewInit, the
    // other waits for its verdict (the only wait on this path, once per
    // process; no frame can be running yet, as no instance exists before it).
    static const bool loaded = initialiseGlew();
    return loaded;
}

}  // namespace ffgl
