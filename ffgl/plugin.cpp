#include "ffgl/plugin.h"

#include <cstring>

namespace ffgl {

namespace {
// Copies at most `capacity` - 1 bytes of `text` (none for null) and ends them.
void boundedCopy(char* to, size_t capacity, const char* text) {
    const size_t length = text ? strnlen(text, capacity - 1) : 0;
    if (length) std::memcpy(to, text, length);
    to[length] = '\0';
}
}  // namespace

CFFGLPlugin::CFFGLPlugin(bool supportTopLeftTextureOrientation)
    : topLeftTextureOrientation(supportTopLeftTextureOrientation) {}

// At most two short copies under the lock, and nothing that can fail.
void CFFGLPlugin::SetHostInfo(const char* name, const char* version) {
    std::lock_guard<std::mutex> lock(hostInfoMutex);
    boundedCopy(hostName, sizeof hostName, name);
    boundedCopy(hostVersion, sizeof hostVersion, version);
}

Viewport CFFGLPlugin::CurrentViewport() const {
    std::lock_guard<std::mutex> lock(viewportMutex);
    return viewport;
}

void CFFGLPlugin::SetViewport(const Viewport& newViewport) {
    std::lock_guard<std::mutex> lock(viewportMutex);
    viewport = newViewport;
}

}  // namespace ffgl
