// A frame rate as a fraction, so that 30000/1001 from a video file reaches the
// encoder unchanged.
#pragma once

#include <cstdint>
#include <string>

namespace fx::host {

struct FrameRate {
    int64_t numerator = 0;
    int64_t denominator = 1;
};

bool validFrameRate(const FrameRate& rate);
// Accepts "30", "29.97" and "30000/1001"; false for anything else, zero or negative.
bool parseFrameRate(const std::string& text, FrameRate& rate);
std::string frameRateText(const FrameRate& rate);  // "30000/1001"
double framesPerSecond(const FrameRate& rate);
// Start of frame `index`, in seconds.
double frameTime(const FrameRate& rate, int64_t index);

}  // namespace fx::host
