// Pictures of a stage as a VJ's camera sees one: real cut-outs of a person
// (true alpha) standing with their feet near the bottom of the frame, at any
// height from nearly the whole frame down to a tenth of it, on generated
// backgrounds without anyone (a dark stage with two coloured spotlights,
// haze and grain; a brick wall with a window). Each picture comes with the
// truth of which pixels belong to which figure, and the scores a mask gets
// against it.
#pragma once

#include <cstdint>
#include <vector>

#include "support/photo.h"

namespace zoqtest {

enum class Backdrop { DarkStage, BrickWall };
const char* backdropName(Backdrop backdrop);

// The backdrop at width x height: opaque RGBA, bottom row first.
std::vector<uint8_t> stageBackdrop(Backdrop backdrop, int width, int height);

// A photograph of a place (RGB or RGBA, top row first) as the backdrop at
// width x height: scaled to cover the frame, its middle kept; opaque RGBA,
// bottom row first.
std::vector<uint8_t> photoBackdrop(const Photo& photo, int width, int height);

// One performer in the picture: the cut-out scaled to `height` frame heights
// (its own shape kept), its feet at `feetY` frame heights from the top (by
// default near the bottom of the frame, on the stage's floor) and its middle
// at `centreX` frame widths.
struct Placement {
    const Photo* figure = nullptr;
    float height = 0.5f;
    float centreX = 0.5f;
    float feetY = 0.96f;
};

// A composed picture: premultiplied RGBA and, per pixel, the figure it shows
// (1 for the first placement, 2 for the second...; 0 for none), both bottom
// row first.
struct StagePicture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> texels;
    std::vector<uint8_t> figureOf;
    int figures = 0;
};

// Composes `placements` over `backdrop` (width x height, as stageBackdrop
// gives it), later ones in front. `picture` keeps its storage between calls.
void composeStage(const std::vector<uint8_t>& backdrop, int width, int height, const std::vector<Placement>& placements,
                  StagePicture& picture);

// How a mask (the output's alpha above one half, RGBA bottom row first, the
// picture's size) meets the figures.
struct StageScore {
    float iou = 0.0f;      // against all figures together; 1 when there are none and nothing is marked
    float recall[4] = {};  // share of each figure marked
    float marked = 0.0f;   // share of the frame marked
};
StageScore scoreMask(const StagePicture& picture, const std::vector<uint8_t>& output);

// The picture under a coloured stage light: every colour, the figures' and
// the stage's, multiplied by `light` (0 to 1 a channel).
void lightStage(StagePicture& picture, const float (&light)[3]);

// The longest straight edge of a mask (the output's alpha above one half, as
// scoreMask reads it) that the figures do not have: a run of rows along which
// the mask changes between the same two columns (or of columns between the
// same two rows) while the truth changes nowhere within `slack` pixels of it.
// A figure's own outline crosses a column or a row in a few pixels unless it
// runs straight there itself; a mask cut by a rectangle runs straight for as
// long as the cut.
int longestStraightSeam(const StagePicture& picture, const std::vector<uint8_t>& output, int slack = 3);

}  // namespace zoqtest
