// The analysis thread's half of the figures' crops (figures.h): the person
// network on each crop a picture carries, what each crop's map says of its
// figure, the list of figures after the person detector's findings, which
// of the whole picture's regions are drawn, and the crops of the next
// picture.
#pragma once

#include <cstdint>
#include <vector>

#include "fx/effect/frame_context.h"
#include "fx/nn/net.h"
#include "fx/people/person_detector.h"
#include "fx/subject/analysis.h"
#include "fx/subject/bridge.h"
#include "fx/subject/figures.h"
#include "fx/subject/motion.h"

namespace fx {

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
    // The figure's last crop map as mask bytes (bottom row first), drawn for
    // it until its next crop: the crop it shows, and how it moves from that
    // picture's capture on. Empty while the last crop found no figure.
    std::vector<uint8_t> mask;
    float maskRegion[4] = {};
    MaskMotion maskMotion;
};

// What the thread keeps for the crops from picture to picture; never shared.
struct CropAnalysis {
    FigureWorkspace wholeWork;
    FigureWorkspace cropWork;
    std::vector<FigureBox> wholeFigures;
    std::vector<FigureBox> cropFigures;
    CropFinding findings[kMaxCropsPerPicture];
    // The figures' records; a figure of `figures` names its own once its
    // crop was first looked at.
    FigureTrack tracks[kMaxTrackedFigures];
    // Storage of one crop's analysis; its contents mean nothing between calls.
    std::vector<float> colours;  // the crop picture's own colours, network order
    std::vector<float> network;
    std::vector<float> steadied;
    std::vector<float> carried;
    std::vector<float> followed;
    ShiftWorkspace shiftWork;
    FigureList figures;
};

// A picture taken after the analysis rested owes nothing to the ones before.
void forgetCrops(CropAnalysis& analysis);

// One picture's crops. Runs `net` (made for pictures of the note's size) on
// each crop of the picture, `cropPictures` pointing at the first one's
// bytes (the layout of the picture), and judges what each figure's crop
// says of its figure; then makes the list of figures for the next picture
// (nextFigureList) with what the person detector found in this picture
// (`detected`, input texture units; null when it did not run on it). The
// `detector` looks again at the crops of new figures, two a picture at most
// (another one's crop waits for its turn), and only the figures it found a
// person in are drawn (null: no second look, every figure is drawn). The
// followed figures' crop maps, as mask bytes (bottom row first), go to
// `masks` and their regions to `drawn`, how each figure moves to `motions`
// (input texture units): a figure whose crop the picture carried with its
// map of this picture (or its bridge's, through a miss), any other with its
// last crop's. With `missed` the network's output for every crop is taken
// as empty, as the whole picture's was (a fault injected by the tests of
// the network's misses).
//
// `wholeMap` is the whole frame's steadied map (network order), and
// `wholeMask` its mask bytes (bottom row first): every region of the whole
// picture is cleared from `wholeMask` but those over a figure of the list
// tall enough to stand on its own (and the pieces by it) that no crop map
// draws: each figure is drawn from one map, and nothing that the detector
// did not score as a person. `info`, the whole picture's measurements, then
// describes the largest figure: no person when none is left, and the box
// and head of a confirmed figure taller than what the whole picture
// measured.
void analyseCrops(Net& net, PersonDetector* detector, const uint8_t* cropPictures, const PictureNote& note, bool missed,
                  float frameAspect, const std::vector<DetectedPerson>* detected, const float* wholeMap,
                  std::vector<uint8_t>& wholeMask, SubjectInfo& info, CropAnalysis& analysis, FigureCrops& drawn,
                  std::vector<uint8_t> (&masks)[kMaxTrackedFigures], MaskMotion (&motions)[kMaxTrackedFigures]);

// The crops the next picture carries: around the figures of the list
// analyseCrops made that chooseCrops picks.
FigureCrops nextCrops(const CropAnalysis& analysis);

}  // namespace fx
