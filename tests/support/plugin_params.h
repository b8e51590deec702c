// The plugin's parameters as a host numbers them (the Bayer look's seven,
// then "Mix", "Person" and "Edge Soft"), and the option values tests set.
#pragma once

#include <cstdint>

namespace zoqtest {

constexpr uint32_t kParamCount = 10;
constexpr uint32_t kPixelSize = 0;
constexpr uint32_t kBgColor = 4;
constexpr uint32_t kBackground = 5;
constexpr uint32_t kMix = 7;
constexpr uint32_t kPerson = 8;

// "Background"
constexpr float kTransparent = 2.0f;
// "Person"
constexpr float kAiPerson = 1.0f;
constexpr float kWholeFrame = 3.0f;

}  // namespace zoqtest
