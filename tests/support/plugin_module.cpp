#include "support/plugin_module.h"

#include <dlfcn.h>

#include <cstdlib>

namespace zoqtest {

std::string pluginUnderTestPath(const char* builtPath) {
    const char* other = std::getenv("ZOQ_PLUGIN_UNDER_TEST");
    return other && *other ? other : builtPath;
}

ffgl::PlugMainFunction modulePlugMain(const char* builtPath) {
    static void* const library = dlopen(pluginUnderTestPath(builtPath).c_str(), RTLD_NOW | RTLD_LOCAL);
    return library ? reinterpret_cast<ffgl::PlugMainFunction>(dlsym(library, "plugMain")) : nullptr;
}

}  // namespace zoqtest
