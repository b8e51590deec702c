// Generated test pictures, for runs that need no input file:
// "gradient" (red across, green down, blue against red), "checker" (grey
// squares, eight to the shorter side) and "bars" (seven colour bars at 75 %).
// All opaque.
#pragma once

#include <string>
#include <vector>

#include "host/image.h"

namespace fx::host {

const std::vector<std::string>& patternNames();
// False for a name that is not a pattern.
bool makePattern(const std::string& name, int width, int height, Image& image);

}  // namespace fx::host
