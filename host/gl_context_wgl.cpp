// The host's own OpenGL 4.1 core context on Windows: WGL on a window that is
// never shown. A core context needs wglCreateContextAttribsARB, which only a
// current context can fetch, so a throw-away legacy context on the same window
// comes first. GlContext::display holds the window; its class keeps one device
// context per window (CS_OWNDC), so the window is all there is to remember.
#include "host/gl_context.h"

#include <GL/glew.h>
#include <GL/wglew.h>
#include <windows.h>

namespace fx::host {

namespace {

constexpr const char* kWindowClass = "ffgl-host";

bool registerWindowClass() {
    WNDCLASSEXA windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.style = CS_OWNDC;
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = kWindowClass;
    return RegisterClassExA(&windowClass) || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

bool choosePixelFormat(HDC deviceContext) {
    PIXELFORMATDESCRIPTOR format{};
    format.nSize = sizeof format;
    format.nVersion = 1;
    format.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
    format.iPixelType = PFD_TYPE_RGBA;
    format.cColorBits = 32;
    format.iLayerType = PFD_MAIN_PLANE;
    int index = ChoosePixelFormat(deviceContext, &format);
    return index != 0 && SetPixelFormat(deviceContext, index, &format);
}

// The core context, made through a legacy one that is gone again on return.
HGLRC createCoreContext(HDC deviceContext, GlFlavour flavour) {
    HGLRC legacy = wglCreateContext(deviceContext);
    if (!legacy || !wglMakeCurrent(deviceContext, legacy)) {
        if (legacy) wglDeleteContext(legacy);
        return nullptr;
    }
    auto createContextAttribs = reinterpret_cast<PFNWGLCREATECONTEXTATTRIBSARBPROC>(
        reinterpret_cast<void*>(wglGetProcAddress("wglCreateContextAttribsARB")));
    const int attributes[] = {
        WGL_CONTEXT_MAJOR_VERSION_ARB,
        4,
        WGL_CONTEXT_MINOR_VERSION_ARB,
        1,
        WGL_CONTEXT_PROFILE_MASK_ARB,
        WGL_CONTEXT_CORE_PROFILE_BIT_ARB,
        WGL_CONTEXT_FLAGS_ARB,
        flavour == GlFlavour::Core41ForwardCompatible ? WGL_CONTEXT_FORWARD_COMPATIBLE_BIT_ARB : 0,
        0};
    HGLRC context = createContextAttribs ? createContextAttribs(deviceContext, nullptr, attributes) : nullptr;
    wglMakeCurrent(nullptr, nullptr);
    wglDeleteContext(legacy);
    return context;
}

}  // namespace

bool createGlContext(GlContext& gl, std::string& error, GlFlavour flavour) {
    gl = GlContext{};
    HWND window = registerWindowClass() ? CreateWindowExA(0, kWindowClass, "ffgl-host", WS_OVERLAPPEDWINDOW, 0, 0, 64,
                                                          64, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr)
                                        : nullptr;
    if (!window) {
        error = "no OpenGL: cannot create a window for WGL";
        return false;
    }
    gl.display = window;
    HDC deviceContext = GetDC(window);
    if (!choosePixelFormat(deviceContext)) {
        error = "no OpenGL: no pixel format with OpenGL on this display";
        destroyGlContext(gl);
        return false;
    }
    HGLRC context = createCoreContext(deviceContext, flavour);
    if (!context) {
        error = "no OpenGL: cannot create a 4.1 core context";
        destroyGlContext(gl);
        return false;
    }
    gl.context = context;
    if (!wglMakeCurrent(deviceContext, context)) {
        error = "no OpenGL: cannot make the context current";
        destroyGlContext(gl);
        return false;
    }
    // Core contexts do not list extensions the old way; without this GLEW
    // leaves the core entry points unloaded.
    glewExperimental = GL_TRUE;
    if (glewInit() != GLEW_OK || !glGenFramebuffers || !glGenVertexArrays) {
        error = "no OpenGL: cannot load the GL entry points";
        destroyGlContext(gl);
        return false;
    }
    return true;
}

void destroyGlContext(GlContext& gl) {
    if (gl.context) {
        wglMakeCurrent(nullptr, nullptr);
        wglDeleteContext(static_cast<HGLRC>(gl.context));
    }
    if (gl.display) DestroyWindow(static_cast<HWND>(gl.display));
    gl = GlContext{};
}

}  // namespace fx::host
