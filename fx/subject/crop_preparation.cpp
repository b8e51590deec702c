#include "fx/subject/crop_preparation.h"

#include <algorithm>

namespace fx {

namespace {

// Bins of the tone histograms: fine enough that a percentile falls within a
// quarter of a byte step.
constexpr int32_t kToneBins = 1024;
// The share of the crop's pixels above a channel's white point: a few
// glints (a lamp in the frame, a buckle) do not set it, the brightest
// surfaces (a white shirt, the highlights of a face) do.
constexpr float kAboveWhitePoint = 0.005f;
// The shares of the crop's pixels left below and above the tone stretch.
constexpr float kDarkShare = 0.01f, kLightShare = 0.01f;
// A channel the light leaves nearly black is lifted no more than this: its
// noise would otherwise fill the picture. A deep red light passes a tenth of
// the blue; the crop is still better lifted all the way.
constexpr float kLargestGain = 12.0f;
// A crop nearly one tone is stretched no more than to this range.
constexpr float kNarrowestRange = 0.05f;
// A dim crop's tones are stretched no more than this many times. A crop of a
// dark stage has few bright surfaces: in full white light its 99th luma
// percentile may lie well below white (0.65 around a performer at 0.45 of
// the frame's height), and stretched to 1 under a dim light it comes out
// brighter than in white light, the haze and the pools of light on the
// floor lifted into shapes the network joins to the performer's feet (a
// performer at 0.45 under a light of 0.35 of white scored an IoU of 0.79
// to 0.89 that way, depending on where their crop fell, and 0.88 to 0.91
// stretched three times at most). A light down to a third of white is
// still undone in full, a dimmer one in part.
constexpr float kLargestStretch = 3.0f;
// A crop is balanced only when the light has a colour: its strongest
// channel's white point this many times its weakest's. In daylight the
// brightest surfaces are near white (1.0 to 1.6 on real streets and
// buildings, with red brick and green lawns; 1.1 to 1.2 on a stage in white
// light); under a coloured stage light they take its colour (3.8 to 5.7 for
// amber, 4 to 10 for the deeper colours).
constexpr float kColouredLight = 2.0f;
// A crop is stretched only when the light is dim: its 99th luma percentile
// below this. A crop in white light keeps its tones.
constexpr float kDimLight = 0.5f;

float luma(const float* rgb) { return 0.299f * rgb[0] + 0.587f * rgb[1] + 0.114f * rgb[2]; }

int32_t binOf(float value) { return std::clamp(static_cast<int32_t>(value * kToneBins), 0, kToneBins - 1); }

// The upper end of the bin below which all but `above` of the histogram's
// counts lie: whole numbers, so that the order of the pixels cannot change
// the result.
float upperPercentile(const int32_t (&histogram)[kToneBins], int32_t above) {
    int32_t bin = kToneBins - 1, seen = 0;
    while (bin > 0 && seen + histogram[bin] <= above) seen += histogram[bin--];
    return static_cast<float>(bin + 1) / kToneBins;
}

}  // namespace

void prepareCrop(float* rgb, int32_t pixels) {
    if (pixels <= 0) return;
    // Colour balance: each channel's white point brought to the strongest's.
    float whitePoint[3];
    for (int c = 0; c < 3; ++c) {
        int32_t histogram[kToneBins] = {};
        for (int32_t i = 0; i < pixels; ++i) ++histogram[binOf(rgb[i * 3 + c])];
        whitePoint[c] = upperPercentile(histogram, static_cast<int32_t>(kAboveWhitePoint * static_cast<float>(pixels)));
    }
    const float strongest = std::max({whitePoint[0], whitePoint[1], whitePoint[2]});
    const float weakest = std::min({whitePoint[0], whitePoint[1], whitePoint[2]});
    if (strongest > kColouredLight * weakest) {
        float gains[3];
        for (int c = 0; c < 3; ++c) gains[c] = std::min(strongest / whitePoint[c], kLargestGain);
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
    const float white = upperPercentile(histogram, lightCount);
    if (white >= kDimLight) return;
    const float black = static_cast<float>(low) / kToneBins;
    const float scale = std::min(1.0f / (std::max(white, black + kNarrowestRange) - black), kLargestStretch);
    for (int32_t i = 0; i < pixels * 3; ++i) rgb[i] = std::clamp((rgb[i] - black) * scale, 0.0f, 1.0f);
}

}  // namespace fx
