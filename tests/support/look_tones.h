// The Bayer look's output tones at its defaults, as tests that look at a
// rendered frame recognise them: the red background and the figure's light
// and dark cells, each possibly darkened by the default Scanlines stripes.
#pragma once

#include <cstdint>

namespace zoqtest {

constexpr float kRed[3] = {0.882f, 0.004f, 0.012f};
constexpr float kLight[3] = {0.878f, 0.871f, 0.855f};
constexpr float kDark[3] = {0.035f, 0.012f, 0.035f};
// The default Scanlines (55 %) darken by up to 0.55 * 0.22.
constexpr float kDarkestStripe = 1.0f - 0.55f * 0.22f;

// An opaque pixel of `tone`, within rounding, at any stripe's darkening.
inline bool isTone(const uint8_t* pixel, const float tone[3]) {
    if (pixel[3] != 255) return false;
    for (int c = 0; c < 3; ++c) {
        const float value = pixel[c] / 255.0f;
        if (value < tone[c] * kDarkestStripe - 1.5f / 255 || value > tone[c] + 1.5f / 255) return false;
    }
    return true;
}

}  // namespace zoqtest
