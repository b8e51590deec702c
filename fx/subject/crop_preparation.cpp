#include "fx/subject/crop_preparation.h"

#include <algorithm>

namespace fx {

namespace {

// Luma bins of the tone histogram: fine enough that the stretch's ends fall
// within a quarter of a byte step.
constexpr int32_t kToneBins = 1024;
// The shares of the crop's pixels left below and above the stretch.
constexpr float kDarkShare = 0.01f, kLightShare = 0.01f;
// A channel the light leaves nearly black is lifted no more than this: its
// noise would otherwise fill the picture.
constexpr float kLargestGain = 6.0f;
// A crop nearly one tone is stretched no more than to this range.
constexpr float kNarrowestRange = 0.05f;
// A crop is balanced only when the light has a colour: its strongest
// channel's mean this many times its weakest's. Daylight on red brick
// stays below; a coloured stage light is far above.
constexpr double kColouredLight = 3.5;
// A crop is stretched only when the light is dim: its 99th luma percentile
// below this. A crop in white light keeps its tones.
constexpr float kDimLight = 0.5f;

float luma(const float* rgb) { return 0.299f * rgb[0] + 0.587f * rgb[1] + 0.114f * rgb[2]; }

int32_t binOf(float value) { return std::clamp(static_cast<int32_t>(value * kToneBins), 0, kToneBins - 1); }

}  // namespace

void prepareCrop(float* rgb, int32_t pixels) {
    if (pixels <= 0) return;
    // Colour balance: the sums in double, so that the order of the pixels
    // cannot change a rounding the gains depend on.
    double sums[3] = {};
    for (int32_t i = 0; i < pixels; ++i)
        for (int c = 0; c < 3; ++c) sums[c] += rgb[i * 3 + c];
    const double strongest = std::max({sums[0], sums[1], sums[2]});
    const double weakest = std::min({sums[0], sums[1], sums[2]});
    if (strongest > kColouredLight * weakest) {
        const double grey = (sums[0] + sums[1] + sums[2]) / 3.0;
        float gains[3];
        for (int c = 0; c < 3; ++c)
            gains[c] = sums[c] > 0.0 ? static_cast<float>(std::min<double>(grey / sums[c], kLargestGain)) : 1.0f;
        for (int32_t i = 0; i < pixels; ++i)
            for (int c = 0; c < 3; ++c) rgb[i * 3 + c] = std::min(rgb[i * 3 + c] * gains[c], 1.0f);
    }

    // Tone stretch between the luma percentiles.
    int32_t histogram[kToneBins] = {};
    for (int32_t i = 0; i < pixels; ++i) ++histogram[binOf(luma(rgb + i * 3))];
    const int32_t darkCount = static_cast<int32_t>(kDarkShare * static_cast<float>(pixels));
    const int32_t lightCount = static_cast<int32_t>(kLightShare * static_cast<float>(pixels));
    int32_t low = 0, seen = 0;
    while (low < kToneBins - 1 && seen + histogram[low] <= darkCount) seen += histogram[low++];
    int32_t high = kToneBins - 1;
    seen = 0;
    while (high > low && seen + histogram[high] <= lightCount) seen += histogram[high--];
    if (static_cast<float>(high + 1) / kToneBins >= kDimLight) return;
    const float black = static_cast<float>(low) / kToneBins;
    const float white = std::max(static_cast<float>(high + 1) / kToneBins, black + kNarrowestRange);
    const float scale = 1.0f / (white - black);
    for (int32_t i = 0; i < pixels * 3; ++i) rgb[i] = std::clamp((rgb[i] - black) * scale, 0.0f, 1.0f);
}

}  // namespace fx
