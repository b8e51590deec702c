#include "host/library.h"

#include <dlfcn.h>

namespace fx::host {

namespace {

std::string loaderError() {
    const char* text = dlerror();
    return text ? text : "unknown loader error";
}

}  // namespace

bool openPluginLibrary(const std::string& path, PluginLibrary& library, std::string& error) {
    library = PluginLibrary{};
    // dlopen searches the library path for a bare name; a plugin is always a file.
    std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    dlerror();
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        error = "cannot load " + path + ": " + loaderError();
        return false;
    }
    auto plugMain = reinterpret_cast<ffgl::PlugMainFunction>(dlsym(handle, "plugMain"));
    auto setLogCallback = reinterpret_cast<ffgl::SetLogCallbackFunction>(dlsym(handle, "SetLogCallback"));
    if (!plugMain || !setLogCallback) {
        error = path + " is not an FFGL plugin: it does not export " +
                (plugMain         ? "SetLogCallback"
                 : setLogCallback ? "plugMain"
                                  : "plugMain and SetLogCallback");
        dlclose(handle);
        return false;
    }
    library.handle = handle;
    library.plugMain = plugMain;
    library.setLogCallback = setLogCallback;
    return true;
}

void closePluginLibrary(PluginLibrary& library) {
    if (library.handle) dlclose(library.handle);
    library = PluginLibrary{};
}

}  // namespace fx::host
