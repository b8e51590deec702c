// ffgl-host bench: frame times, analysis rate and latency, and memory of the
// plugin under load.
#pragma once

#include "host/command_line.h"

namespace fx::host {

int runBench(const BenchOptions& options);
// The bench part of ffgl-host --help.
const char* benchHelpText();

}  // namespace fx::host
