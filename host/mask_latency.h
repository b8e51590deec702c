// How late the plugin's mask is, judged from what it drew: the bench pans a
// photograph at a known speed, and a mask made from an older picture keeps
// the figure's edge where the photograph stood when that picture was
// captured. From one record per frame this finds the frames that show a new
// analysis result and the frame each was captured in.
#pragma once

#include <vector>

namespace fx::host {

// The motion the bench drives and this analysis assumes: the photograph
// stands still for kStillSeconds, then pans right at kPanSpeed frame widths
// a second.
constexpr double kPanSpeed = 0.6;
// Long enough for the analysis to load its networks and for the still frames
// to calibrate where the mask's edge lies.
constexpr double kStillSeconds = 2.0;

struct FrameRecord {
    double time = 0.0;  // seconds from the start of the mode
    int photoLeft = 0;  // input column of the photograph's left edge
    bool panning = false;
    double callSeconds = 0.0;     // plugMain(ProcessOpenGL) alone
    double callCpuSeconds = 0.0;  // of which the render thread ran on a core
    double frameSeconds = 0.0;    // the whole iteration: upload, call, read-back
    int edge = -1;                // output column of the figure's left edge; -1: none
};

struct MaskLatency {
    bool measured = false;  // false: no mask edge on the still frames
    double bias = 0.0;      // the mask's edge less the photograph's, on the still frames
    int steps = 0;          // frames that show a new analysis result
    // Per step matched to its capture: seconds, and frames, from capture to showing.
    std::vector<double> seconds, frames;
};

// `frames` in order, from the first still frame on; `width` is the frame's.
MaskLatency analyseMaskLatency(const std::vector<FrameRecord>& frames, int width);

}  // namespace fx::host
