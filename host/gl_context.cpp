#include "host/gl_context.h"

#include <GL/glew.h>
#include <EGL/egl.h>
#include <EGL/eglext.h>

namespace fx::host {

// The display stays initialised: EGL hands every caller in the process the same
// one, and terminating it would pull it from under any other context.
bool createGlContext(GlContext& gl, std::string& error, GlFlavour flavour) {
    gl = GlContext{};
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!getPlatformDisplay) {
        error = "no OpenGL: EGL lacks eglGetPlatformDisplayEXT";
        return false;
    }
    EGLDisplay display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr)) {
        error = "no OpenGL: cannot initialise EGL's surfaceless platform (is Mesa installed?)";
        return false;
    }
    const EGLint forwardCompatible = flavour == GlFlavour::Core41ForwardCompatible ? EGL_TRUE : EGL_FALSE;
    const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION,
                                 4,
                                 EGL_CONTEXT_MINOR_VERSION,
                                 1,
                                 EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                 EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                 EGL_CONTEXT_OPENGL_FORWARD_COMPATIBLE,
                                 forwardCompatible,
                                 EGL_NONE};
    EGLContext context = EGL_NO_CONTEXT;
    if (eglBindAPI(EGL_OPENGL_API)) context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
    if (context == EGL_NO_CONTEXT) {
        error = forwardCompatible ? "no OpenGL: cannot create a 4.1 core forward-compatible context"
                                  : "no OpenGL: cannot create a 4.1 core context";
        return false;
    }
    gl.display = display;
    gl.context = context;
    if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
        error = "no OpenGL: cannot make the context current";
        destroyGlContext(gl);
        return false;
    }
    // Debian's GLEW is built for GLX: on an EGL context it loads the core entry
    // points and then reports GLEW_ERROR_NO_GLX_DISPLAY (4).
    glewExperimental = GL_TRUE;
    GLenum status = glewInit();
    if ((status != GLEW_OK && status != 4) || !glGenFramebuffers || !glGenVertexArrays) {
        error = "no OpenGL: cannot load the GL entry points";
        destroyGlContext(gl);
        return false;
    }
    return true;
}

void destroyGlContext(GlContext& gl) {
    if (gl.context) {
        eglMakeCurrent(gl.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(gl.display, gl.context);
    }
    gl = GlContext{};
}

}  // namespace fx::host
