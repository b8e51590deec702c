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

void CFFGLPlugin::SetHostInfo(const char* name, const char* version) {
    hostName = boundedCopy(name);
    hostVersion = boundedCopy(version);
}

}  // namespace ffgl
