// The plugin's registration: the information record the host reads (code 0),
// the extended record (code 13) and the factory that makes instances.
//
// A library defines one CFFGLPluginInfo object at namespace scope; its
// constructor runs during the library's static initialisation and registers it
// with the dispatcher. The records hold their own copies of the texts.
#pragma once

#include <cstdint>
#include <string>

#include "ffgl/abi.h"

namespace ffgl {

class CFFGLPlugin;

// Makes one new instance into `instance`; kSuccess or kFailure. May throw.
using FactoryFunction = uint32_t (*)(CFFGLPlugin** instance);

class CFFGLPluginInfo {
  public:
    CFFGLPluginInfo(FactoryFunction factory, const char* id, const char* name, uint32_t apiMajorVersion,
                    uint32_t apiMinorVersion, uint32_t pluginMajorVersion, uint32_t pluginMinorVersion,
                    uint32_t pluginType, const char* description, const char* about, uint32_t extendedDataSize,
                    const void* extendedData);
    ~CFFGLPluginInfo();
    CFFGLPluginInfo(const CFFGLPluginInfo&) = delete;
    CFFGLPluginInfo& operator=(const CFFGLPluginInfo&) = delete;

    const PluginInfo* GetPluginInfo() const { return &info; }
    const PluginExtendedInfo* GetPluginExtendedInfo() const { return &extendedInfo; }
    FactoryFunction GetFactoryMethod() const { return factory; }

  private:
    FactoryFunction factory;
    std::string description;
    std::string about;
    PluginInfo info{};
    PluginExtendedInfo extendedInfo{};
};

// The registration of this library, or null when there is none.
const CFFGLPluginInfo* registeredPlugin();

}  // namespace ffgl
