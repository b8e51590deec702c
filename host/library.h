// Loading a plugin library and finding its two exports, the only contact the
// host has with the plugin's code. The platform's loader sits behind
// openPluginLibrary and closePluginLibrary alone.
#pragma once

#include <string>

#include "ffgl/abi.h"

namespace fx::host {

struct PluginLibrary {
    void* handle = nullptr;
    ffgl::PlugMainFunction plugMain = nullptr;
    ffgl::SetLogCallbackFunction setLogCallback = nullptr;
};

// Loads `path` (resolving every symbol now, keeping them out of the global
// namespace) and finds plugMain and SetLogCallback. On failure the library is
// not left loaded and `error` says why in one line.
bool openPluginLibrary(const std::string& path, PluginLibrary& library, std::string& error);
void closePluginLibrary(PluginLibrary& library);

}  // namespace fx::host
