// Where the performers are, one by one, so that each can be looked at closely.
//
// On a stage the camera sees performers small: in the whole-frame analysis
// picture a figure at a fifth of the frame's height is some 29 pixels tall,
// far smaller than the people the network learnt from. The same network, fed
// a crop of the full-resolution input around the figure (the figure about
// 70 % of the crop's height), cuts it out about as well as a figure filling
// the frame. So the analysis keeps a short list of figures, largest first:
// each result's figures are those a crop confirmed (the person network
// found a person in the crop around where the figure was) and those the
// whole-frame picture found that no crop covers yet. The next picture
// carries a crop around each figure too small for the whole picture to show
// well; a crop's map is drawn in its figure's place only while it confirms
// the figure, so a window or a wall that the whole picture mistook for a
// person never gains a crop of its own in the mask.
#pragma once

#include <cstdint>
#include <vector>

namespace fx {

// Figures followed at once; each costs one more network run per result.
constexpr int kMaxTrackedFigures = 3;

// A person region of a map: its box (x0, y0, x1, y1 in input texture units,
// y up) and its pixels in the map it was found in.
struct FigureBox {
    float box[4] = {};
    int32_t pixels = 0;
};

// Storage of findFigures, kept by the caller; its contents mean nothing
// between calls.
struct FigureWorkspace {
    std::vector<int32_t> labels;
    std::vector<int32_t> stack;
    std::vector<FigureBox> found;
};

// The 4-connected regions of `map` (width x height, network order) at or
// above one half with at least `minPixels` pixels, largest first, with their
// boxes mapped from the map into the input through `region` (x, y, w, h of
// the input the map shows). `figures` is replaced.
void findFigures(const float* map, int32_t width, int32_t height, const float (&region)[4], int32_t minPixels,
                 FigureWorkspace& work, std::vector<FigureBox>& figures);

// The crop around a figure whose box is `box`: the figure at about 70 % of
// its height, in the analysis picture's shape (`pictureAspect`, width over
// height in pixels) on a frame of `frameAspect`, moved inside the frame
// where it fits. False when the figure is tall enough for the whole picture
// to show it as well as a crop would.
bool cropForFigure(const float (&box)[4], float frameAspect, float pictureAspect, float (&crop)[4]);

// One figure of the list.
struct TrackedFigure {
    float box[4] = {};   // where the last result found it, input texture units
    float crop[4] = {};  // the crop the next picture carries around it
    bool hasCrop = false;
};

// The figures the analysis follows, largest first.
struct FigureList {
    TrackedFigure figures[kMaxTrackedFigures];
    int32_t count = 0;
};

// A crop the picture carried and what its map found around its middle.
struct CropFinding {
    float region[4] = {};
    bool confirmed = false;  // a person region of the crop's map covers the figure it was drawn for
    float box[4] = {};       // that region's box, input texture units
};

// What the crop's map says of the figure it was drawn around: the largest
// region of `figures` (found in the crop's map, boxes in input units) that
// overlaps the middle third of the crop; `finding.region` is the crop.
void judgeCrop(const std::vector<FigureBox>& figures, CropFinding& finding);

// The next list: the figures the crops confirmed, then those of the whole
// picture (`whole`, largest first) that no confirmed figure covers, at most
// kMaxTrackedFigures, largest first, each with the crop its next picture
// carries. A figure whose new crop would hardly differ from the one it was
// found in keeps that crop, so that a still figure is analysed through the
// same crop picture after picture.
void nextFigureList(const CropFinding* findings, int32_t findingCount, const std::vector<FigureBox>& whole,
                    float frameAspect, float pictureAspect, FigureList& list);

}  // namespace fx
