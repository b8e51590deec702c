// The commands of ffgl-host. Each returns the process exit status: 0 on
// success, 1 after printing a one-line error.
#pragma once

#include <string>

#include "host/command_line.h"

namespace fx::host {

int runInfo(const std::string& pluginPath);
int runRender(const RenderOptions& options);
// Frame times, analysis rate and latency, and memory of the plugin under load.
int runBench(const BenchOptions& options);
// The bench part of ffgl-host --help: what it measures and how.
const char* benchHelpText();

// Prints "ffgl-host: MESSAGE" on stderr.
void printError(const std::string& message);

}  // namespace fx::host
