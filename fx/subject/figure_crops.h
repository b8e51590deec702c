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
#include "fx/subject/bridge.h"
#include "fx/subject/figures.h"
#include "fx/subject/motion.h"

namespace fx {

// A candidate that its crop did not confirm, kept so that it is not looked
// at again at once.
struct RejectedCandidate {
    float box[4] = {};
    double at = 0.0;  // capture time of the picture whose crop rejected it
};

// One figure's record from result to result, as the whole picture's figure
// has its own in the analysis thread: the crop its maps show, the network's
// own map of it and the steadied one, how the figure moves, and the bridge
// over the network's misses of it. Its maps are carried into the figure's
// next crop wherever that lies, so that the figure is followed through the
// crop as the whole picture's figure is through the frame.
struct FigureTrack {
    float region[4] = {};
    std::vector<float> network;   // network order; empty while the record is new
    std::vector<float> steadied;  // network order, the size of `network`
    MotionTracker tracker;        // velocity in input texture units
    DropoutBridge bridge;         // in the crop's own texture units
};

// What the thread keeps for the crops from picture to picture; never shared.
struct CropAnalysis {
    FigureWorkspace wholeWork;
    FigureWorkspace cropWork;
    std::vector<FigureBox> wholeFigures;
    std::vector<bool> standing;  // of each of `wholeFigures`: it stands alone, and no crop drew it
    // The figures the whole picture drew in the last picture (standing
    // alone); a region over one of them keeps that rule a little below the
    // height that gives it.
    std::vector<FigureBox> drawnWhole;
    std::vector<FigureBox> cropFigures;
    std::vector<FigureBox> candidates;
    std::vector<RejectedCandidate> rejected;
    CropFinding findings[kMaxTrackedFigures];
    // The figures' records; a figure of `figures` names its own, and every
    // crop a picture carries has one.
    FigureTrack tracks[kMaxTrackedFigures];
    // Storage of one crop's analysis; its contents mean nothing between calls.
    std::vector<float> colours;  // the crop picture's own colours, network order
    std::vector<float> network;
    std::vector<float> steadied;
    std::vector<float> carried;
    std::vector<float> followed;
    ShiftWorkspace shiftWork;
    FigureList figures;
    int32_t nextTile = 0;
};

// A picture taken after the analysis rested owes nothing to the ones before.
void forgetCrops(CropAnalysis& analysis);

// One picture's crops. Runs `net` (made for pictures of the note's size) on
// each crop and search tile of the picture, `cropPictures` pointing at
// the first one's bytes (the layout of the picture), and judges what each
// figure's crop says of its figure; then makes the list of figures for the
// next picture. The crops that confirmed their figure, or whose figure's
// bridge holds it through a miss, go to `confirmed`, their maps as mask
// bytes (bottom row first) to `masks`, how each figure moves to `motions`
// (input texture units). With `missed`
// the network's output for every crop is taken as empty, as the whole
// picture's was (a fault injected by the tests of the network's misses).
//
// `wholeMap` is the whole frame's steadied map (network order), and
// `wholeMask` its mask bytes (bottom row first): every region of the whole
// picture but the figures tall enough to stand on their own (and the pieces
// by them) is cleared from `wholeMask`, and so is a region that a crop drew
// (a confirmed figure with what the whole picture joined to it): each figure
// is drawn from one map. `info`, the whole picture's
// measurements, then describes the largest figure: no person when none is
// left, and the box and head of a confirmed figure taller than what the
// whole picture measured.
void analyseCrops(Net& net, const uint8_t* cropPictures, const PictureNote& note, bool missed, float frameAspect,
                  const float* wholeMap, std::vector<uint8_t>& wholeMask, SubjectInfo& info, CropAnalysis& analysis,
                  FigureCrops& confirmed, std::vector<uint8_t> (&masks)[kMaxTrackedFigures],
                  MaskMotion (&motions)[kMaxTrackedFigures]);

// The crops the next picture carries: around the figures of the list
// analyseCrops made, and the next search tiles (one, or kMaxCropsPerPicture
// while the list has no crop) unless the whole picture draws a figure tall
// enough to be a close shot.
FigureCrops nextCrops(CropAnalysis& analysis, int32_t pictureWidth, int32_t pictureHeight, float frameAspect);

}  // namespace fx
