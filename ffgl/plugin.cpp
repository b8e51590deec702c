#include "ffgl/plugin.h"

#include <cstring>

namespace ffgl {

namespace {
// Host texts are kept for diagnostics only; a runaway text is cut.
constexpr size_t kMaxHostText = 256;

std::string boundedCopy(const char* text) {
    return text ? std::string(text, strnlen(text, kMaxHostText)) : std::string();
}
}  // namespace

CFFGLPlugin::CFFGLPlugin(bool supportTopLeftTextureOrientation)
    : topLeftTextureOrientation(supportTopLeftTextureOrientation) {}

// Copied outside the lock: the host's texts may be long, the lock is not.
void CFFGLPlugin::SetHostInfo(const char* name, const char* version) {
    std::string newName = boundedCopy(name);
    std::string newVersion = boundedCopy(version);
    std::lock_guard<std::mutex> lock(hostInfoMutex);
    hostName.swap(newName);
    hostVersion.swap(newVersion);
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
