// The built plugin module as a host loads it, for the tests that measure it
// and can measure another build the same way.
#pragma once

#include <string>

#include "ffgl/abi.h"

namespace zoqtest {

// The module to measure: the one ZOQ_PLUGIN_UNDER_TEST names when it is set,
// else `builtPath`.
std::string pluginUnderTestPath(const char* builtPath);

// plugMain of that module. It is loaded on the first call and never unloaded
// (the module pins itself once an analysis thread ran), so later calls return
// the same one whatever they name. Null when it cannot be loaded: dlerror()
// says why.
ffgl::PlugMainFunction modulePlugMain(const char* builtPath);

}  // namespace zoqtest
