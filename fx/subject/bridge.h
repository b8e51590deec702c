// Bridging the person network's dropouts.
//
// A per-frame segmenter now and then loses a figure it found a moment ago:
// at some places and in some poses the network's probabilities fall to
// 0.15-0.4 for a run of pictures and the performer would vanish from the
// stage for a third of a second. When a result loses most of a figure that
// the last results held, while nothing says that the figure left (it was not
// moving out across an edge of the picture) or that the scene changed (a cut:
// the picture differs from the previous one far more than a performer can
// make it), the last confident map stands in for it: carried along with the
// figure's velocity as every mask is (motion.h), held, then faded out, and
// gone kBridgeEnd seconds after the first picture that lost it unless a
// result finds the figure again first. The measurements published with it (box, head, person luma,
// coverage, face) are the held result's too.
//
// Results that find the figure, and every result while no figure is held,
// pass through untouched: a performer the network sees steadily is drawn
// exactly as without the bridge.
#pragma once

#include <cstdint>
#include <vector>

#include "fx/effect/frame_context.h"
#include "fx/subject/motion.h"

namespace fx {

// How long a lost figure is held at full strength and when it has faded out
// completely, seconds after the capture of the first picture that lost it.
// The network's misses last 8 to 10 pictures at 30 a second; a loaded
// machine that analyses 5 pictures a second sees the same run of misses
// begin up to a fifth of a second earlier.
constexpr double kBridgeHold = 0.5;
constexpr double kBridgeEnd = 0.8;

// What the bridge keeps from picture to picture; the analysis thread owns it.
struct DropoutBridge {
    // The last result that found the whole figure, while the results before
    // it did too: its smoothed map (network order), measurements and motion.
    std::vector<float> heldMap;
    int32_t heldWidth = 0;
    int32_t heldHeight = 0;
    SubjectInfo heldInfo;
    MaskMotion heldMotion;
    int32_t resultsWithFigure = 0;  // consecutive results that found the whole figure
    double lostSince = -1.0;        // capture time of the first picture that lost it; negative = not lost
    // The whole figure's size: the pixels at or above 0.5 in the network's
    // output for the held result. An output that finds part of the figure
    // does not lower it, so that a figure the network loses over several
    // pictures is still lost against the whole of it.
    int32_t wholeCount = 0;
    // Mean luma of each block of the previous picture, to tell a cut.
    std::vector<float> previousBlocks;
    std::vector<float> blocks;
};

// The bridge as it was after construction: nothing held, no previous picture.
void resetBridge(DropoutBridge& bridge);

// Fraction of the picture's blocks whose mean luma differs by more than a
// moving performer changes it, between two block lists of the same length.
float changedBlockFraction(const std::vector<float>& previous, const std::vector<float>& current);

// Looks at one measured result and, when it is a dropout to bridge, replaces
// it. `network` is the network's own output and `map` the smoothed map
// measureSubject made of it (both width x height, network order): the
// network's output tells whether the figure was found, since the smoothing
// keeps a lost figure half-way for a picture or two; `colours` is the picture
// as the network saw it (R, G, B per pixel, 0..1), `captureTime` when it was
// read back. On a dropout, `map`, `info`,
// `motion` and `mask` (bottom row first) become the held figure's, carried
// along its velocity to `captureTime` and the map and mask faded for its age,
// and the result is true; otherwise they are left as they are.
bool bridgeDropout(DropoutBridge& bridge, const float* network, std::vector<float>& map, const float* colours,
                   int32_t width, int32_t height, double captureTime, SubjectInfo& info, MaskMotion& motion,
                   std::vector<uint8_t>& mask);

}  // namespace fx
