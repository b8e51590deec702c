#include "host/mask_latency.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "host/statistics.h"

namespace fx::host {

namespace {

// Frames further back than this are not searched for the capture of a mask.
constexpr double kLatencySearchSeconds = 1.0;

// Frames whose mask edge moved by more than this are the first to show a new
// result: successive captures lie at least 1/30 s apart, so their edges at
// least speed / 30 pixels.
int stepThreshold(int width) { return std::max(6, int(0.4 * kPanSpeed * width / 30.0)); }

// Which frame's picture the mask of frame f was made from: the most recent
// earlier panning frame whose photograph stood where the mask's edge says,
// less the still frames' offset between mask edge and photograph.
int captureFrame(const std::vector<FrameRecord>& frames, size_t f, double bias, int width, int previousCapture) {
    const double position = frames[f].edge - bias;
    int best = -1;
    double bestDistance = 1e9;
    // Each result comes from a later picture than the one before it.
    for (size_t c = f + 1; c-- > 0 && int(c) > previousCapture;) {
        if (frames[f].time - frames[c].time > kLatencySearchSeconds || !frames[c].panning) break;
        const double distance = std::fabs(frames[c].photoLeft - position);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = int(c);
        }
        // Past the capture within this sweep: the photograph only moves right.
        if (c + 1 <= f && frames[c].photoLeft < position && frames[c + 1].photoLeft >= position) break;
    }
    // Too far from any frame's position: an edge the look drew elsewhere.
    return bestDistance <= std::max(24.0, kPanSpeed * width / 60.0) ? best : -1;
}

}  // namespace

MaskLatency analyseMaskLatency(const std::vector<FrameRecord>& frames, int width) {
    MaskLatency result;
    // Offset of the mask's edge from the photograph's, from the last second of
    // still frames (their masks are of the same still picture).
    std::vector<double> offsets;
    for (const FrameRecord& r : frames)
        if (!r.panning && r.edge >= 0 && r.time >= kStillSeconds - 1.0) offsets.push_back(r.edge - r.photoLeft);
    if (offsets.size() < 3) return result;
    result.bias = quantile(offsets, 0.5);
    result.measured = true;
    const int threshold = stepThreshold(width);
    int previousCapture = -1;
    for (size_t f = 1; f < frames.size(); ++f) {
        const FrameRecord& now = frames[f];
        const FrameRecord& before = frames[f - 1];
        if (!now.panning || !before.panning || now.edge < 0 || before.edge < 0) continue;
        if (std::abs(now.edge - before.edge) < threshold) continue;
        ++result.steps;
        const int c = captureFrame(frames, f, result.bias, width, previousCapture);
        if (c < 0) continue;
        previousCapture = c;
        result.seconds.push_back(now.time - frames[size_t(c)].time);
        result.frames.push_back(double(f) - c);
    }
    return result;
}

}  // namespace fx::host
