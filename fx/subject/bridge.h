// Bridging the person network's dropouts.
//
// A per-frame segmenter now and then loses a figure it found a moment ago:
// at some places and in some poses the network's probabilities fall to
// 0.15-0.4 for a run of pictures, or it keeps only part of the figure, and
// the performer would vanish from the stage for a third of a second. Whether
// the performer is still there is judged where the figure is: a figure from
// an earlier result stands while the picture under it, carried along by the
// figure's velocity, still looks like the picture it came from, and goes as
// soon as it does not (a cut, whatever the rest of the frame does; a
// performer who left). While it stands, the last whole result stands in for
// the lost one: its map carried along with the figure's velocity as every
// mask is (motion.h), joined with what the network still finds, and its
// measurements (box, head, person luma, coverage, face). A figure walking out
// across an edge of the picture is let go at once, and no figure is held for
// longer than kBridgeEnd seconds after the first picture that lost it: the
// network's own misses are far shorter, and a figure it never finds again
// fades out between kBridgeHold and kBridgeEnd.
//
// Results that find the whole figure, and every result while no figure is
// held, pass through untouched: a performer the network sees steadily is
// drawn exactly as without the bridge.
#pragma once

#include <cstdint>
#include <vector>

#include "fx/effect/frame_context.h"
#include "fx/subject/motion.h"

namespace fx {

// How long a lost figure is held at full strength and when it has faded out
// completely, seconds of the capture clock after the first picture that lost
// it. The network's misses last 8 to 10 pictures at 30 a second.
constexpr double kBridgeHold = 1.0;
constexpr double kBridgeEnd = 1.5;

// One block of the picture a held figure came from: where it is, how much of
// it the figure covers and its mean colour.
struct FigureBlock {
    int32_t x = 0;  // left column and top row (network order) of the block
    int32_t y = 0;
    float weight = 0.0f;  // share of the block's pixels inside the figure
    float colour[3] = {};
};

// What the bridge keeps from picture to picture; the analysis thread owns it.
struct DropoutBridge {
    // The last result that found the whole figure, while the results before
    // it did too: its smoothed map (network order), measurements and motion.
    std::vector<float> heldMap;
    int32_t heldWidth = 0;
    int32_t heldHeight = 0;
    SubjectInfo heldInfo;
    MaskMotion heldMotion;
    // The held picture's blocks under the figure, to tell whether the figure
    // is still there in a later picture.
    std::vector<FigureBlock> heldBlocks;
    int32_t resultsWithFigure = 0;  // consecutive results that found the whole figure
    double lostSince = -1.0;        // capture time of the first picture that lost it; negative = not lost
    // The whole figure's size: the pixels at or above 0.5 in the network's
    // output for the held result. An output that finds part of the figure
    // does not lower it, so that a figure the network loses over several
    // pictures is still lost against the whole of it.
    int32_t wholeCount = 0;
    std::vector<float> standIn;  // the held map carried to the lost picture; its contents mean nothing between calls
};

// The bridge as it was after construction: nothing held.
void resetBridge(DropoutBridge& bridge);

// Share of the held figure (by its blocks' weights) whose picture has changed
// in `colours` (R, G, B per pixel, 0..1, width x height, network order), the
// figure carried by (dx, dy) pixels; a little slack either way allows for a
// velocity that is not quite right. 1 when nothing is held.
float figureChange(const DropoutBridge& bridge, const float* colours, int32_t width, int32_t height, float dx,
                   float dy);

// The bridge of a figure whose crop moved from `from` to `to` (input texture
// units), as seen in the new crop: its held map, blocks, measurements and
// velocity carried into it, so that a figure the network loses just as its
// crop follows it is still held. Blocks that the new crop does not show are
// dropped. Nothing happens while nothing is held; a figure already lost is
// let go.
void carryBridge(DropoutBridge& bridge, const float (&from)[4], const float (&to)[4]);

// Looks at one measured result and, when it loses part or all of a held
// figure that is still there, fills in for it. `network` is the network's own
// output and `map` the smoothed map measureSubject made of it (both width x
// height, network order): the network's output tells whether the figure was
// found, since the smoothing keeps a lost figure half-way for a picture or
// two; `colours` is the picture as the network saw it (R, G, B per pixel,
// 0..1), `captureTime` when it was read back. When it fills in, `map`
// becomes the held figure's map, carried along its velocity to
// `captureTime` and faded for its age, joined with this picture's own, `mask`
// (bottom row first) is made of it, `info` and `motion` become the held
// figure's, and the result is true; otherwise they are left as they are.
bool bridgeDropout(DropoutBridge& bridge, const float* network, std::vector<float>& map, const float* colours,
                   int32_t width, int32_t height, double captureTime, SubjectInfo& info, MaskMotion& motion,
                   std::vector<uint8_t>& mask);

}  // namespace fx
