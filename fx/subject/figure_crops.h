// The analysis thread's half of the figures' crops (figures.h): the person
// network on each crop a picture carries, what each crop's map says of its
// figure, and the crops of the next picture.
#pragma once

#include <cstdint>
#include <vector>

#include "fx/nn/net.h"
#include "fx/subject/analysis.h"
#include "fx/subject/figures.h"

namespace fx {

// What the thread keeps for the crops from picture to picture; never shared.
struct CropAnalysis {
    FigureWorkspace work;
    std::vector<FigureBox> wholeFigures;
    std::vector<FigureBox> cropFigures;
    CropFinding findings[kMaxTrackedFigures];
    int32_t findingCount = 0;
    // The last picture's crops and their steadied maps: a crop drawn again
    // over the same region is steadied against its map as the whole frame's
    // is against its own.
    FigureCrops previousRegions;
    std::vector<float> previousMaps[kMaxTrackedFigures];
    std::vector<float> maps[kMaxTrackedFigures];
    FigureList figures;
};

// A picture taken after the analysis rested owes nothing to the ones before.
void forgetCrops(CropAnalysis& analysis);

// Runs `net` (made for pictures of the note's size) on each crop of the
// picture, `cropPictures` pointing at the first crop's bytes (the layout of
// the picture), and judges what each map says of its figure. The crops that
// confirmed their figure go to `confirmed`, their maps as mask bytes (bottom
// row first) to `masks`. `wholeMap` is the whole frame's steadied map, where
// the figures no crop covers yet are found.
void analyseCrops(Net& net, const uint8_t* cropPictures, const PictureNote& note, const float* wholeMap,
                  CropAnalysis& analysis, FigureCrops& confirmed, std::vector<uint8_t> (&masks)[kMaxTrackedFigures]);

// The crops the next picture carries, around the figures the last
// analyseCrops left (frameAspect: the output's width over height).
FigureCrops nextCrops(CropAnalysis& analysis, int32_t pictureWidth, int32_t pictureHeight, float frameAspect);

}  // namespace fx
