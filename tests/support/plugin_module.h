// The plugin a test drives as a host does: the one linked into the test (its
// registration and exports over the core with the test hooks), or another
// build, named by ZOQ_PLUGIN_UNDER_TEST, measured the same way.
#pragma once

#include <string>

#include "ffgl/abi.h"

namespace zoqtest {

// The module ZOQ_PLUGIN_UNDER_TEST names, or null when it is not set.
const char* otherPluginPath();

// plugMain of that module when it is set, else `linked`. The module is loaded
// on the first call and never unloaded (it pins itself once an analysis
// thread ran). Null when it cannot be loaded: dlerror() says why.
ffgl::PlugMainFunction pluginUnderTest(ffgl::PlugMainFunction linked);

// What the tests' figures name: the module's path, or the plugin in process.
std::string pluginUnderTestName();

}  // namespace zoqtest
