// Where the performers are, one by one, so that each can be looked at closely.
//
// Who is a person is the person detector's call (fx/people/): on its own
// schedule a picture carries the whole frame at the detector's input size,
// and each person it scores becomes a figure of a short list (up to
// kMaxTrackedFigures, largest first). A figure stays on the list while a
// detection overlapped it recently (kDetectionMemory) and, after that, while
// its own dropout bridge (bridge.h) holds it; nothing else makes or keeps a
// figure, so a coat on the floor, a tripod, a statue or a window that the
// person network mistakes for someone is never drawn.
//
// On a stage the camera sees performers small: in the whole-frame analysis
// picture a figure at a fifth of the frame's height is some 29 pixels tall,
// far smaller than the people the person network learnt from. The same
// network, fed a crop of the full-resolution input around the figure (the
// figure about 70 % of the crop's height), cuts it out about as well as a
// figure filling the frame. So each picture carries crops around the
// figures too small for the whole picture to show well, at most
// kMaxCropsPerPicture; with more figures than that the crops go round them,
// those never or least recently looked at first and the larger first among
// equals, and the others are drawn from their last crop's map carried along
// their motion. A figure's crop map draws that figure alone; the whole
// picture draws only the figures tall enough to stand on their own.
#pragma once

#include <cstdint>
#include <vector>

namespace fx {

// Figures followed at once.
constexpr int kMaxTrackedFigures = 8;
// A picture's crops: each costs one more network run per result. With more
// figures than that, those not looked at are drawn from their last crop's
// map carried along their motion, which loses more of a walker than a crop
// of their own (on the walkway 90.3 % of the walkers were found with six,
// 88.4 % with four).
constexpr int kMaxCropsPerPicture = 6;
// A figure that no detection has overlapped for this long (seconds of the
// capture clock) has gone, unless its bridge still holds it. The detector
// runs some four times a second, so that several of its runs must miss a
// performer before they go.
constexpr double kDetectionMemory = 1.0;
// The detector's box of a figure is where the figure is for this long
// (seconds): a walker moves a fraction of their width in that time.
constexpr double kDetectedBoxAge = 0.5;
// Each person the detector scores kLeastPersonScore or more (it scores a far
// performer low, and a place's own shapes, an urn or a lamp, about as high)
// makes a figure. Before a figure with a crop is drawn, the detector looks
// again at its crop, where a person is several times as many pixels tall:
// the figure is a person once it scores one there with kSecondLookScore (on
// such crops people scored 0.45 or more, an urn or a window 0.13 at most,
// a stone cairn shaped like a person 0.33); else it is rejected and
// forgotten for kRejectionMemory seconds.
// A figure too tall for a crop is drawn from the whole picture only with a
// detection of kSurePersonScore. Either is drawn only where its map shows a
// person.
constexpr float kSurePersonScore = 0.1f;
constexpr float kLeastPersonScore = 0.015f;
constexpr float kSecondLookScore = 0.35f;
constexpr double kRejectionMemory = 2.0;
// Figures at least this tall (frame heights) are analysed by the whole picture
// alone, and its regions over them are drawn as they are: their crop would
// be nearly the whole frame.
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
// its height (the crop `scale` times as tall), in the analysis picture's
// shape (`pictureAspect`, width over height in pixels) on a frame of
// `frameAspect`, moved inside the frame where it fits. False when the figure is tall enough for the whole picture
// to show it as well as a crop would: `tallest` frame heights or more.
bool cropForFigure(const float (&box)[4], float frameAspect, float pictureAspect, float (&crop)[4],
                   float tallest = kTallestCroppedFigure, float scale = 1.0f);

// `map` (width x height, network order), which shows the input's region
// `from` (x, y, w, h), as a map of the region `to` of the same size: each
// value read between the four nearest pixels, the edge repeated outside. A
// figure's maps from the crop it was last seen in are compared with its new
// crop's this way.
void carryIntoCrop(const float* map, int32_t width, int32_t height, const float (&from)[4], const float (&to)[4],
                   float* carried);

// One figure of the list.
struct TrackedFigure {
    float box[4] = {};   // where it was last found, input texture units
    float crop[4] = {};  // the crop around it, when it has one
    bool hasCrop = false;
    double detectedAt = -1.0;   // capture time of the last detector run that scored a person over it
    double confirmedAt = -1.0;  // of the last picture whose crop confirmed it; negative = none yet
    double lookedAt = -1.0;     // of the last picture that carried its crop; negative = never
    int32_t track = -1;         // its record from result to result (CropAnalysis::tracks); negative = none yet
    bool sure = false;          // a detection of kSurePersonScore or more overlapped it
    bool looked = false;        // the detector's second look at its crop found a person
    bool handedToCrop = false;  // the whole picture drew it; now it has a crop, not yet looked at
    float detectedBox[4] = {};  // the last detection's box over it
    // The scale of its crops (an index of the scales figures.cpp tries), the
    // one whose map showed the most of the detector's person and that share,
    // and whether the scale is settled: it showed the person whole, or every
    // scale was tried.
    int32_t cropScale = 0;
    int32_t bestCropScale = 0;
    float bestCropShown = 0.0f;
    bool cropScaleSettled = false;
};

// A figure that the detector's second look rejected: what the detector
// finds there again is not looked at for a while, unless it is surer of it
// than before (a performer walking on where a shape of the place stood).
struct RejectedCandidate {
    float box[4] = {};
    bool sure = false;  // the detections over it reached kSurePersonScore
    double at = 0.0;    // capture time of the picture whose crop rejected it
};
constexpr int kMaxRejectedCandidates = 16;

// The figures the analysis follows: the persons first (those the detector
// was sure of or found again in their crop), then the others, each largest
// first.
struct FigureList {
    TrackedFigure figures[kMaxTrackedFigures];
    int32_t count = 0;
    RejectedCandidate rejected[kMaxRejectedCandidates];
    int32_t rejectedCount = 0;
};

// A person the detector scored: the box in input texture units, and how sure
// (PersonDetection's score and centre score).
struct DetectedPerson {
    float box[4] = {};
    float score = 0.0f;
    float centreScore = 0.0f;
};

// A crop the picture carried and what its map found around its middle.
struct CropFinding {
    float region[4] = {};
    bool confirmed = false;  // a person region of the crop's map covers the figure it was drawn for
    bool held = false;       // not confirmed, but the figure's dropout bridge holds it: it still stands
    float box[4] = {};       // that region's box, input texture units
    // The figure the crop was drawn for, as the list had it, and its place
    // in that list (negative: none of it, a picture from before the list).
    TrackedFigure figure;
    int32_t listIndex = -1;
    // For a figure not yet looked at again: whether the person detector, run
    // on the crop, scored a person over its middle (1) or not (0); -1 when it
    // did not look.
    int32_t verified = -1;
};

// Where the crop's figure stands (x0, y0, x1, y1, input texture units): a
// third of the crop across and up, around the middle of the figure's box
// (`finding.figure`), or of the crop when it has none. A crop is placed
// around its figure, but moved inside the frame: a walker at the frame's
// edge stands off the crop's middle.
void figureMiddle(const CropFinding& finding, float (&middle)[4]);

// What the crop's map says of the figure it was drawn around: the largest
// region of `figures` (found in the crop's map, boxes in input units) that
// overlaps where the figure stands (figureMiddle); `finding.region` is the
// crop.
void judgeCrop(const std::vector<FigureBox>& figures, CropFinding& finding);

// The next list from `list`, after the picture captured at `captureTime`:
// - each figure whose crop the picture carried (`findings`) is looked at;
//   its box is the one its crop confirmed, if it did, grown to its last
//   detection's box when that is taller (a crop that showed only part of
//   the person). A figure the detector's second look found a person in is
//   one from then on; one it did not is rejected;
// - when the detector ran on the picture (`detected` non-null), each of its
//   persons renews the figure of about its height that it overlaps most (its box then the
//   detector's, unless the figure's crop confirmed it in this picture) and
//   one that overlaps none becomes a new figure (kLeastPersonScore or more,
//   its first crop placed around the region of the whole picture's map
//   (`wholeRegions`) that shows the same person, if one does, as later crops
//   are around the crop's map;
//   and not one of about the size and place of a figure rejected lately,
//   unless it is sure and that one was not);
// - a figure goes when no detection has overlapped it for kDetectionMemory
//   seconds, unless its crop's bridge held it in this picture and it was not
//   at the frame's left, right or top edge, where a performer leaves; a
//   figure too tall for a crop goes unless the detector was sure of it;
// then at most kMaxTrackedFigures, each with its crop. A figure whose new
// crop would hardly differ from the one it was looked at through keeps that
// crop, so that a still figure is analysed through the same crop picture
// after picture.
void nextFigureList(const CropFinding* findings, int32_t findingCount, const std::vector<DetectedPerson>* detected,
                    const std::vector<FigureBox>& wholeRegions, double captureTime, float frameAspect,
                    float pictureAspect, FigureList& list);

// The figures of `list` whose crops the next picture carries, as indices
// into it (at most kMaxCropsPerPicture): of the figures with a crop, those
// never looked at first, then those looked at least recently, the taller
// first among equals. Returns how many.
int32_t chooseCrops(const FigureList& list, int32_t (&chosen)[kMaxCropsPerPicture]);

}  // namespace fx
