// Turns typed settings ("Matrix=Bayer 8x8", "Mix=0.5") into the values the
// plugin takes, by the names and elements the plugin itself reports.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/command_line.h"
#include "host/plugin.h"

namespace fx::host {

struct ParameterChange {
    double time = 0.0;
    uint32_t index = 0;
    float value = 0.0f;
};

// Names match exactly, or else ignoring case. An option parameter takes an
// element name or index and gets that element's value; any other parameter
// takes a number within its range. The result is ordered by time, keeping the
// command line's order within one time. False with an error that lists the
// valid names (or elements) for the first setting that does not resolve.
bool resolveSettings(const std::vector<ParameterInfo>& parameters, const std::vector<ParameterSetting>& settings,
                     std::vector<ParameterChange>& changes, std::string& error);

}  // namespace fx::host
