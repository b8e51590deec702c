// The command line of `ffgl-host bench`, parsed before anything is loaded.
#pragma once

#include <string>
#include <vector>

#include "host/command_line.h"

namespace fx::host {

struct BenchOptions {
    std::string plugin;
    std::string input;  // empty: the sample photograph the build knows
    int width = 1920;
    int height = 1080;
    double seconds = 10.0;  // measured panning time per mode
    double fps = 0.0;       // 0: as fast as possible
    std::string trace;      // per-frame CSV, empty: none
    std::vector<ParameterSetting> settings;
};

// `arguments` starts with "bench". False with a one-line error.
bool parseBench(const std::vector<std::string>& arguments, BenchOptions& options, std::string& error);

}  // namespace fx::host
