#include "support/plugin_module.h"

#include <dlfcn.h>

#include <cstdlib>

namespace zoqtest {

const char* otherPluginPath() {
    const char* other = std::getenv("ZOQ_PLUGIN_UNDER_TEST");
    return other && *other ? other : nullptr;
}

ffgl::PlugMainFunction pluginUnderTest(ffgl::PlugMainFunction linked) {
    if (!otherPluginPath()) return linked;
    static void* const library = dlopen(otherPluginPath(), RTLD_NOW | RTLD_LOCAL);
    return library ? reinterpret_cast<ffgl::PlugMainFunction>(dlsym(library, "plugMain")) : nullptr;
}

std::string pluginUnderTestName() { return otherPluginPath() ? otherPluginPath() : "the plugin in process"; }

}  // namespace zoqtest
