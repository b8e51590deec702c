// The analysis thread's half of the figures' crops (figures.h): the person
// network on each crop and search tile a picture carries, what each crop's
// map says of its figure, which of the whole picture's regions are drawn,
// and the crops of the next picture.
#pragma once

#include <cstdint>
#include <vector>

#include "fx/effect/frame_context.h"
#include "fx/nn/net.h"
#include "fx/subject/analysis.h"
#include "fx/subject/figures.h"

namespace fx {

// A candidate that its crop did not confirm, kept so that it is not looked
// at again at once.
struct RejectedCandidate {
    float box[4] = {};
    double at = 0.0;  // capture time of the picture whose crop rejected it
};

// What the thread keeps for the crops from picture to picture; never shared.
struct CropAnalysis {
    FigureWorkspace wholeWork;
    FigureWorkspace cropWork;
    std::vector<FigureBox> wholeFigures;
    std::vector<FigureBox> cropFigures;
    std::vector<FigureBox> candidates;
    std::vector<RejectedCandidate> rejected;
    CropFinding findings[kMaxTrackedFigures];
    // The last picture's crops and their steadied maps: a crop drawn again
    // over the same region is steadied against its map as the whole frame's
    // is against its own.
    FigureCrops previousRegions;
    std::vector<float> previousMaps[kMaxTrackedFigures];
    std::vector<float> maps[kMaxTrackedFigures];
    FigureList figures;
    int32_t nextTile = 0;
};

// A picture taken after the analysis rested owes nothing to the ones before.
void forgetCrops(CropAnalysis& analysis);

// One picture's crops. Runs `net` (made for pictures of the note's size) on
// each crop and the search tile of the picture, `cropPictures` pointing at
// the first one's bytes (the layout of the picture), and judges what each
// figure's crop says of its figure; then makes the list of figures for the
// next picture. The crops that confirmed their figure go to `confirmed`,
// their maps as mask bytes (bottom row first) to `masks`. With `missed`
// the network's output for every crop is taken as empty, as the whole
// picture's was (a fault injected by the tests of the network's misses).
//
// `wholeMap` is the whole frame's steadied map (network order), and
// `wholeMask` its mask bytes (bottom row first): the regions of the whole
// picture that are neither tall enough to stand on their own nor part of a
// confirmed figure are cleared from `wholeMask`. `info`, the whole picture's
// measurements, then describes the largest figure: no person when none is
// left, and the box and head of a confirmed figure taller than what the
// whole picture measured.
void analyseCrops(Net& net, const uint8_t* cropPictures, const PictureNote& note, bool missed, float frameAspect,
                  const float* wholeMap, std::vector<uint8_t>& wholeMask, SubjectInfo& info, CropAnalysis& analysis,
                  FigureCrops& confirmed, std::vector<uint8_t> (&masks)[kMaxTrackedFigures]);

// The crops the next picture carries: around the figures of the list
// analyseCrops made, and the next search tile unless the whole picture
// holds a figure of kTallestCroppedFigure or more.
FigureCrops nextCrops(CropAnalysis& analysis, int32_t pictureWidth, int32_t pictureHeight, float frameAspect);

}  // namespace fx
