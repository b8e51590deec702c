#include "ffgl/plugin_info.h"

#include <algorithm>
#include <cstring>

namespace ffgl {

namespace {
// Process-wide: the library's one registration, set during static initialisation.
const CFFGLPluginInfo* registration = nullptr;
}  // namespace

CFFGLPluginInfo::CFFGLPluginInfo(FactoryFunction factoryFunction, const char* id, const char* name,
                                 uint32_t apiMajorVersion, uint32_t apiMinorVersion, uint32_t pluginMajorVersion,
                                 uint32_t pluginMinorVersion, uint32_t pluginType, const char* descriptionText,
                                 const char* aboutText, uint32_t extendedDataSize, const void* extendedData)
    : factory(factoryFunction), description(descriptionText ? descriptionText : ""), about(aboutText ? aboutText : "") {
    info.apiMajorVersion = apiMajorVersion;
    info.apiMinorVersion = apiMinorVersion;
    // The identifier is exactly four bytes with no terminator; the name is
    // zero-padded, copied with its terminator when it fits.
    if (id) std::memcpy(info.pluginUniqueId, id, strnlen(id, sizeof info.pluginUniqueId));
    if (name) std::memcpy(info.pluginName, name, std::min(std::strlen(name) + 1, sizeof info.pluginName));
    info.pluginType = pluginType;

    extendedInfo.pluginMajorVersion = pluginMajorVersion;
    extendedInfo.pluginMinorVersion = pluginMinorVersion;
    extendedInfo.description = description.c_str();
    extendedInfo.about = about.c_str();
    extendedInfo.freeFrameExtendedDataSize = extendedDataSize;
    extendedInfo.freeFrameExtendedDataBlock = const_cast<void*>(extendedData);
    registration = this;
}

CFFGLPluginInfo::~CFFGLPluginInfo() {
    if (registration == this) registration = nullptr;
}

const CFFGLPluginInfo* registeredPlugin() { return registration; }

}  // namespace ffgl
