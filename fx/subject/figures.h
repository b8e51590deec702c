// Where the performers are, one by one, so that each can be looked at closely.
//
// On a stage the camera sees performers small: in the whole-frame analysis
// picture a figure at a fifth of the frame's height is some 29 pixels tall,
// far smaller than the people the network learnt from. The same network, fed
// a crop of the full-resolution input around the figure (the figure about
// 70 % of the crop's height), cuts it out about as well as a figure filling
// the frame. So the analysis keeps a short list of figures, largest first,
// and each picture carries a crop around every figure too small for the
// whole picture to show well, and tiles of a search over the frame
// (overlapping tiles in the picture's shape at three scales, in turn), which
// finds performers too small for the whole picture to see at all: one tile
// a picture while figures are followed, and one in every crop a picture
// carries while none is, so that a performer who walks on is found within a
// few results; the search pauses while the whole picture holds a tall
// figure (a close shot).
//
// A figure is one that a crop confirmed: the person network found a person
// in the crop around where it was. What the whole picture or a search tile
// finds is a candidate, looked at through a crop in the next picture; the
// whole picture's small regions are never drawn, so a window, a wall or a
// texture that the network mistakes for a person from afar never shows,
// and a confirmed figure is drawn from its crop's map alone. A confirmed
// figure that its crop misses (the network's own dropouts) stays on the
// list, drawn from its bridge's map, while its own dropout bridge
// (bridge.h) holds it: while the picture under it still looks as it did,
// and never at the frame's edge, where a performer leaves.
#pragma once

#include <cstdint>
#include <vector>

namespace fx {

// Figures followed at once; each costs one more network run per result.
constexpr int kMaxTrackedFigures = 3;
// A picture's crops: the figures' and one search tile, or search tiles alone.
constexpr int kMaxCropsPerPicture = kMaxTrackedFigures + 1;
// The search goes over the frame at three scales: overlapping tiles half the
// frame high (3 x 3), a quarter high (5 x 5) and a sixth high (7 x 7), for
// performers so far away that the network finds them only when they fill
// half a tile or more. Every other tile is one of the bottom row of each
// scale, where performers stand, so that one who walks on is found within a
// few results wherever the search is; the others sweep up the rest of the
// frame, tiles with lower bottom edges first. At one height the larger
// tiles come first, then from left to right. The schedule repeats after
// kSearchSchedule tiles.
constexpr int kBottomSearchTiles = 3 + 5 + 7;
constexpr int kOtherSearchTiles = 3 * 3 + 5 * 5 + 7 * 7 - kBottomSearchTiles;
constexpr int kSearchSchedule = 2 * kBottomSearchTiles * kOtherSearchTiles;
// Figures at least this tall (frame heights) are analysed by the whole picture
// alone, and its regions this tall are drawn as they are: their crop would be
// nearly the whole frame.
constexpr float kTallestCroppedFigure = 0.6f;
// A figure near that height keeps the rule it has until its height moves
// this share of it beyond: a figure with a crop keeps it up to 0.69 of the
// frame (its crop then the frame's height), one that the whole picture
// draws keeps that down to 0.51. A crop often sees a figure a little taller
// than the whole picture does.
constexpr float kRuleHysteresis = 0.15f;

// A person region of a map: its box (x0, y0, x1, y1 in input texture units,
// y up), its pixels in the map it was found in and its label there.
struct FigureBox {
    float box[4] = {};
    int32_t pixels = 0;
    int32_t label = 0;
};

// Storage of findFigures, kept by the caller. After a call, `labels` holds
// each pixel's region label (from 1; -1 for the background); otherwise its
// contents mean nothing.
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
// to show it as well as a crop would: `tallest` frame heights or more.
bool cropForFigure(const float (&box)[4], float frameAspect, float pictureAspect, float (&crop)[4],
                   float tallest = kTallestCroppedFigure);

// `map` (width x height, network order), which shows the input's region
// `from` (x, y, w, h), as a map of the region `to` of the same size: each
// value read between the four nearest pixels, the edge repeated outside. A
// figure's maps from the crop it was last seen in are compared with its new
// crop's this way.
void carryIntoCrop(const float* map, int32_t width, int32_t height, const float (&from)[4], const float (&to)[4],
                   float* carried);

// The search tile `index` of the schedule (taken modulo kSearchSchedule):
// x, y, w, h in the picture's shape on a frame of `frameAspect`.
void searchTile(int32_t index, float frameAspect, float pictureAspect, float (&tile)[4]);

// One figure of the list.
struct TrackedFigure {
    float box[4] = {};   // where the last result found it, input texture units
    float crop[4] = {};  // the crop the next picture carries around it
    bool hasCrop = false;
    double confirmedAt = -1.0;  // capture time of the last picture whose crop confirmed it; negative = a candidate
    int32_t track = -1;         // its record from result to result (CropAnalysis::tracks); negative = none yet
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
    bool held = false;       // not confirmed, but the figure's dropout bridge holds it: it still stands
    float box[4] = {};       // that region's box, input texture units
    // The figure the crop was drawn for, as the list had it.
    TrackedFigure figure;
};

// What the crop's map says of the figure it was drawn around: the largest
// region of `figures` (found in the crop's map, boxes in input units) that
// overlaps the middle third of the crop; `finding.region` is the crop.
void judgeCrop(const std::vector<FigureBox>& figures, CropFinding& finding);

// The next list: the figures the crops confirmed in the picture captured at
// `captureTime`, those they missed that still stand (held, not at the
// frame's edge), then the candidates (largest first) that no figure covers; at most kMaxTrackedFigures, largest first,
// each with the crop its next picture carries. A figure whose new crop would
// hardly differ from the one it was found in keeps that crop, so that a
// still figure is analysed through the same crop picture after picture.
void nextFigureList(const CropFinding* findings, int32_t findingCount, const std::vector<FigureBox>& candidates,
                    double captureTime, float frameAspect, float pictureAspect, FigureList& list);

// Whether the region `box` belongs to a figure of `list` that stands: within
// its box grown by a tenth of its height.
bool belongsToFigure(const FigureList& list, const float (&box)[4]);

}  // namespace fx
