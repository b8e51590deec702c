#include "headless_gl.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstdlib>
#include <cstring>

namespace zoqtest {

namespace {

// ZOQ_TEST_GL=4.1-fc runs a test binary in the context macOS gives its hosts:
// 4.1 core, forward-compatible. Unset (or 4.1): plain 4.1 core.
enum class Flavour { Core41, Core41ForwardCompatible, Unknown };

Flavour requestedFlavour() {
    const char* requested = std::getenv("ZOQ_TEST_GL");
    if (!requested || !*requested || std::strcmp(requested, "4.1") == 0) return Flavour::Core41;
    return std::strcmp(requested, "4.1-fc") == 0 ? Flavour::Core41ForwardCompatible : Flavour::Unknown;
}

}  // namespace

HeadlessGl::HeadlessGl() {
    const Flavour flavour = requestedFlavour();
    if (flavour == Flavour::Unknown) {
        error_ = "ZOQ_TEST_GL must be 4.1 or 4.1-fc";
        return;
    }
    const bool forwardCompatible = flavour == Flavour::Core41ForwardCompatible;
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!getPlatformDisplay) {
        error_ = "eglGetPlatformDisplayEXT missing";
        return;
    }
    EGLDisplay display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0, minor = 0;
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor)) {
        error_ = "eglInitialize failed";
        return;
    }
    display_ = display;
    if (!eglBindAPI(EGL_OPENGL_API)) {
        error_ = "eglBindAPI(EGL_OPENGL_API) failed";
        return;
    }
    const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION,
                                 4,
                                 EGL_CONTEXT_MINOR_VERSION,
                                 1,
                                 EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                 EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                 EGL_CONTEXT_OPENGL_FORWARD_COMPATIBLE,
                                 forwardCompatible ? EGL_TRUE : EGL_FALSE,
                                 EGL_NONE};
    EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
    if (context == EGL_NO_CONTEXT) {
        error_ = forwardCompatible ? "eglCreateContext (4.1 core forward-compatible) failed"
                                   : "eglCreateContext (4.1 core) failed";
        return;
    }
    context_ = context;
    if (!makeCurrent()) {
        error_ = "eglMakeCurrent failed";
        return;
    }
    // Debian's GLEW is built for GLX: on an EGL context it loads the core entry
    // points and then reports GLEW_ERROR_NO_GLX_DISPLAY (4).
    glewExperimental = GL_TRUE;
    GLenum status = glewInit();
    if ((status != GLEW_OK && status != 4) || !glGenFramebuffers || !glFenceSync) {
        error_ = "glewInit failed";
        eglDestroyContext(display_, context_);
        context_ = nullptr;
        return;
    }
    // A run meant for the forward-compatible context must really be in one.
    GLint flags = 0;
    glGetIntegerv(GL_CONTEXT_FLAGS, &flags);
    if (forwardCompatible && (flags & GL_CONTEXT_FLAG_FORWARD_COMPATIBLE_BIT) == 0) {
        error_ = "the context asked for as forward-compatible is not";
        eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(display_, context_);
        context_ = nullptr;
    }
}

HeadlessGl::~HeadlessGl() {
    if (context_) {
        eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(display_, context_);
    }
}

bool HeadlessGl::makeCurrent() {
    return context_ && eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_);
}

void HeadlessGl::release() {
    if (display_) eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

void readRgba(GLuint framebuffer, int width, int height, unsigned char* out) {
    GLint previous = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, out);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previous));
}

HeadlessGl& gl() {
    static HeadlessGl context;
    return context;
}

}  // namespace zoqtest
