// The subject's analysis thread and what it shares with the render thread.
//
// The thread segments each handed-over picture on the CPU and publishes a
// mask, the measurements and the figure's velocity; a result that loses a
// figure the network found a moment ago is bridged by the last whole one
// (bridge.h). It makes no GL call and never touches the plugin instance; it
// reaches the host only through the log queue. A picture it fails at is
// skipped, logged once per process, and the next one is analysed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fx/effect/frame_context.h"
#include "fx/people/person_detector.h"
#include "fx/subject/figures.h"
#include "fx/subject/motion.h"
#include "fx/worker.h"

namespace fx {

// The analysis picture the networks see: always kAnalysisWidth wide; its
// rows, from analysisHeightFor, are kWideAnalysisHeight for outputs at least
// 1.3 times as wide as high, else kSquareAnalysisHeight.
constexpr int32_t kAnalysisWidth = 256;
constexpr int32_t kWideAnalysisHeight = 144;
constexpr int32_t kSquareAnalysisHeight = 256;
int32_t analysisHeightFor(int32_t outputWidth, int32_t outputHeight);
// An analysis picture's byte as the person network reads it (0 to 1): the
// byte times the float nearest 1/255, the same in every thread that reads one.
constexpr float kByteToUnit = 0.003921569f;

// Crops around figures (figures.h): those a picture carries (never more
// than kMaxCropsPerPicture), or the ones a result's maps show (one per
// followed figure at most).
struct FigureCrops {
    int32_t count = 0;
    float regions[kMaxTrackedFigures][4] = {};  // x, y, w, h in input coordinates
};

// The whole frame at the person detector's input size, RGBA bytes.
constexpr size_t kPeoplePictureBytes = size_t{PersonDetector::kWidth} * PersonDetector::kHeight * 4;

// What travels with a picture to the analysis thread. The picture's bytes
// hold the whole frame, then each figure's crop (the picture's size, same
// layout), then the people picture when there is one, then the face crop.
struct PictureNote {
    int32_t width = 0;
    int32_t height = 0;
    FigureCrops crops;
    // The people picture, for the person detector, follows the crops; it
    // comes on its own schedule, a few times a second. It shows the frame, or
    // on a frame wider than the detector's picture one of two tiles of it
    // in turn (the left and right parts, each as wide as that shape allows
    // at the frame's full height, overlapping in the middle), so that a far
    // performer is as many pixels tall as the detector's picture allows.
    // The tile keeps its shape, bars of black filling the rest of the
    // picture.
    bool hasPeoplePicture = false;
    float peopleTile[4] = {0.0f, 0.0f, 1.0f, 1.0f};    // x, y, w, h of the frame it shows, input coordinates
    float peopleRegion[4] = {0.0f, 0.0f, 1.0f, 1.0f};  // where that lies in the people picture, its texture units
    bool hasFaceCrop = false;                          // the kFaceCropSize x kFaceCropSize crop follows the picture
    float faceRegion[4] = {};                          // x, y, w, h of the crop in input coordinates
    double captureTime = 0.0;                          // `time` of the frame the picture shows
};

// What the analysis thread publishes for one picture.
struct AnalysisResult {
    std::vector<uint8_t> mask;  // one byte per analysis pixel, bottom row first
    int32_t width = 0;
    int32_t height = 0;
    // The followed figures' crop maps: width x height bytes each, laid out as
    // `mask`, to be drawn over it in their regions, each carried by its own
    // figure's motion. A figure whose crop the picture did not carry shows
    // its last crop's map, with that picture's capture time.
    FigureCrops crops;
    std::vector<uint8_t> cropMasks[kMaxTrackedFigures];
    MaskMotion cropMotions[kMaxTrackedFigures];
    SubjectInfo measured;  // the picture's measurements, as they are
    MaskMotion motion;     // how the figure in `mask` moves
    uint64_t epoch = 0;    // of the picture
};

// What the render thread and the analysis thread share, behind the worker's mutex.
struct AnalysisExchange {
    PictureNote picture;  // of the picture handed over last
    // Counts the rests of the analysis; a picture belongs to the epoch in
    // which the thread took it, and only results of the current one are drawn.
    uint64_t epoch = 0;
    float frameAspect = 16.0f / 9.0f;
    // The height of the pictures the render thread is about to send: the
    // thread loads that network before the first arrives.
    int32_t expectedHeight = kWideAnalysisHeight;
    float faceRegion[4] = {0.35f, 0.55f, 0.3f, 0.3f};  // x, y, w, h of the next face crop
    FigureCrops nextCrops;                             // around the figures of the last result, for the next picture
    AnalysisResult result;
};

using AnalysisWorker = Worker<AnalysisExchange>;

// Body of the analysis thread: analyses each picture `worker` hands it until
// asked to end.
void runAnalysis(AnalysisWorker& worker);

}  // namespace fx
