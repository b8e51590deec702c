// The host's own OpenGL 4.1 core context, without a display: EGL's surfaceless
// platform on Mesa. The plugin renders into framebuffers the host creates, so
// no window or surface is needed. On Windows (gl_context_wgl.cpp) WGL needs a
// window: a hidden one, held in `display`.
#pragma once

#include <string>

namespace fx::host {

// The two contexts FFGL hosts give their plugins: OpenGL 4.1 core, and 4.1
// core forward-compatible (everything deprecated gone), the most macOS offers.
enum class GlFlavour { Core41, Core41ForwardCompatible };

struct GlContext {
    void* display = nullptr;
    void* context = nullptr;
};

// Creates the context, makes it current on the calling thread and loads the GL
// entry points. On failure nothing is left behind and `error` says why.
bool createGlContext(GlContext& gl, std::string& error, GlFlavour flavour = GlFlavour::Core41);
void destroyGlContext(GlContext& gl);

}  // namespace fx::host
