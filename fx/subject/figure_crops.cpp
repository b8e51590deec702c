#include "fx/subject/figure_crops.h"

#include <algorithm>
#include <cmath>

#include "fx/gl/worker_readback.h"
#include "fx/subject/crop_preparation.h"
#include "fx/subject/measure.h"

namespace fx {

namespace {

// The detector's second looks at new figures' crops per picture: each costs
// a run of the detector.
constexpr int32_t kLooksPerPicture = 2;
// A crop confirms its figure with a person region this large (share of the
// crop): a figure at 70 % of the crop's height covers some 5 %.
constexpr float kConfirmingShare = 0.008f;
// A figure's record is older than this (seconds of the capture clock) says
// nothing of where it is now: the maps of a figure not analysed through a
// crop for a while are not carried into the next one.
constexpr double kTrackGap = 1.0;

bool sameRegion(const float (&a)[4], const float (&b)[4]) { return std::equal(a, a + 4, b); }

float boxHeight(const float (&box)[4]) { return box[3] - box[1]; }

bool overlaps(const float (&a)[4], const float (&b)[4]) {
    return a[0] < b[2] && b[0] < a[2] && a[1] < b[3] && b[1] < a[3];
}

// The network's map of one crop picture (network order) into `map`; the
// picture's own colours (network order, 0 to 1) into `colours`. The network
// sees a figure's crop `prepared` (crop_preparation.h).
void runOnPicture(Net& net, const uint8_t* picture, int32_t width, int32_t height, bool prepared, bool missed,
                  std::vector<float>& colours, std::vector<float>& map) {
    const size_t values = static_cast<size_t>(width) * height * 3;
    colours.resize(values);
    unpackPicture(picture, width, height, colours.data(), [](uint8_t byte) { return byte * kByteToUnit; });
    float* input = net.buffers[net.inputIndex].data();
    std::copy(colours.begin(), colours.end(), input);
    if (prepared) prepareCrop(input, width * height);
    net.run();
    const FloatBuffer& output = net.buffers[net.outputIndex];
    map.assign(output.begin(), output.begin() + static_cast<std::ptrdiff_t>(width) * height);
    if (missed) std::fill(map.begin(), map.end(), 0.0f);
}

// Whether the person detector, run on the crop picture `picture` (width x
// height RGBA bytes, bottom row first), scores a person with
// kSecondLookScore or more where the crop holds its figure (figureMiddle).
bool personInCrop(PersonDetector& detector, const uint8_t* picture, int32_t width, int32_t height,
                  const CropFinding& finding) {
    if (!detector.loaded() && !detector.load()) return false;
    float placed[4];
    detector.fillRgbaFitted(picture, width, height, placed);
    float middle[4];
    figureMiddle(finding, middle);
    const float* r = finding.region;
    for (int c = 0; c < 4; ++c) middle[c] = (middle[c] - r[c % 2]) / r[2 + c % 2];
    for (const PersonDetection& person : detector.run()) {
        if (person.score < kSecondLookScore) continue;
        float box[4];
        boxInTexture(person, box);
        for (int c = 0; c < 4; ++c) box[c] = (box[c] - placed[c % 2]) / placed[2 + c % 2];
        if (overlaps(box, middle)) return true;
    }
    return false;
}

void startTrack(FigureTrack& track) {
    track.network.clear();
    track.steadied.clear();
    track.tracker = MotionTracker{};
    resetBridge(track.bridge);
    track.mask.clear();
}

// The record of the figure a crop was drawn for; a figure without one yet
// gets one that no figure of the list names and no earlier crop of the
// picture took, started afresh. Negative when there is none left.
int32_t trackFor(CropAnalysis& analysis, const TrackedFigure& figure, const bool (&takenByCrop)[kMaxTrackedFigures]) {
    if (figure.track >= 0 && figure.track < kMaxTrackedFigures && !takenByCrop[figure.track]) return figure.track;
    for (int32_t track = 0; track < kMaxTrackedFigures; ++track) {
        if (takenByCrop[track]) continue;
        bool named = false;
        for (int32_t i = 0; i < analysis.figures.count; ++i)
            named = named || analysis.figures.figures[i].track == track;
        if (named) continue;
        startTrack(analysis.tracks[track]);
        return track;
    }
    return -1;
}

// `map` of the figure's last crop, as a map of `region`: into `scratch`
// unless the crop is the same.
const float* inRegion(const std::vector<float>& map, const FigureTrack& track, const float (&region)[4], int32_t width,
                      int32_t height, std::vector<float>& scratch) {
    if (sameRegion(region, track.region)) return map.data();
    scratch.resize(map.size());
    carryIntoCrop(map.data(), width, height, track.region, region, scratch.data());
    return scratch.data();
}

// Follows the figure from its last crop into this one, whose network map is
// `analysis.network`: how the figure moved, measured between the two maps
// of the network's own (carried into this crop), and this crop's map
// steadied against the last steadied one carried along that way (into
// `analysis.steadied`), as the whole picture's figure is followed.
MaskMotion followFigure(CropAnalysis& analysis, FigureTrack& track, const float (&region)[4], int32_t width,
                        int32_t height, double now) {
    const size_t pixels = analysis.network.size();
    analysis.steadied.assign(analysis.network.begin(), analysis.network.end());
    const double gap = now - track.tracker.lastCaptureTime;
    const bool continues =
        track.network.size() == pixels && track.steadied.size() == pixels && gap > 0.0 && gap <= kTrackGap;
    MapShift shift;
    if (continues)
        shift = estimateShift(inRegion(track.network, track, region, width, height, analysis.carried),
                              analysis.network.data(), width, height, analysis.shiftWork);
    // The shift in crop pixels, as pixels of a picture of the whole frame
    // that size: the velocity is the frame's.
    const MapShift inFrame = {shift.dx * region[2], shift.dy * region[3], shift.confidence};
    const MaskMotion motion = trackMotion(track.tracker, inFrame, continues, width, height, now);
    if (!continues) return motion;
    const float* before = inRegion(track.steadied, track, region, width, height, analysis.carried);
    if (shift.confidence > 0.0f) {
        analysis.followed.resize(pixels);
        followShift(before, width, height, shift, analysis.followed.data());
        before = analysis.followed.data();
    }
    smoothProbability(analysis.steadied.data(), before, static_cast<int32_t>(pixels));
    return motion;
}

// The figure's box in its crop's own texture units, where the bridge judges
// an exit: a crop lies inside the frame, so a figure leaving the frame
// leaves its crop by the same edge.
SubjectInfo seenInCrop(const CropFinding& finding) {
    SubjectInfo seen;
    seen.hasPerson = finding.confirmed;
    const float* r = finding.region;
    for (int c = 0; c < 4; ++c) seen.box[c] = (finding.box[c] - r[c % 2]) / r[2 + c % 2];
    return seen;
}

// The box of a figure grown by a tenth of its height on every side: where a
// piece of it (a hand apart from the arm) may lie.
void grownBox(const float (&box)[4], float (&grown)[4]) {
    const float margin = 0.1f * boxHeight(box);
    grown[0] = box[0] - margin, grown[1] = box[1] - margin, grown[2] = box[2] + margin, grown[3] = box[3] + margin;
}

// Where a person the detector boxed may reach: below the middle of their
// box everywhere, above it within a dome around the box's middle that
// rises kAboveBox of their height (at least kLeastReach of the frame) over
// the box's top and spreads kDomeWidth times the box's half width (grown
// by kBesideBox of the height) at either side, the reach falling off
// from there to nothing over kReachBand of the height. Nothing is cut
// beside the legs or under the feet: a performer's shadow lies there, and
// what the network joins to a person stands behind their head and
// shoulders.
//
// The person network joins to a performer whatever stands behind their
// head and shoulders (a gable, a window, a pillar's top) into one region,
// which a crop map confirms whole, and the whole picture's map of a tall
// figure too. The detector's box is the person's alone (on the test street
// its top within 0.03 of the frame of the head's, where the joined region
// reached 0.1 beyond). A map weighed by the reach is cut over a band and
// along a curve rather than a line, so that the cut follows the map's own
// values and leaves no straight edge.
constexpr float kAboveBox = 0.0f;
constexpr float kBesideBox = 0.05f;
constexpr float kReachBand = 0.05f;
constexpr float kLeastReach = 0.016f;
// The dome's half width, in half widths of the grown box, and the power of
// its curve (|x / w|^p + |y / h|^p = 1): nearer 1 than 2, it narrows towards
// the top, beside the head, where the joined shapes stand (on the test
// street the figure at 0.6 of the frame scored an IoU of 0.769 with an
// ellipse, 0.786 at 1.5 and 0.815 at 1.2, its recall the same).
constexpr float kDomeWidth = 1.5f;
constexpr float kDomeShape = 1.2f;
// A figure's map is weighed by its reach only when it reaches this share of
// the person's height above the box: something stands joined to the person
// (at 0.05 rather than 0.15 the test lane's figure at 0.45 of the frame
// scored an IoU of 0.851 against 0.825, the walkway clip's figures the same).
constexpr float kJoinedAbove = 0.05f;
// Nor when the person is less tall than this (frame heights): a smaller
// person's box is a few detector pixels off as often as not (0.18 of the
// height low at 0.08 of the frame), and on the walkway clip weighing
// people of 0.1 to 0.17 lost more of them than the joined shapes cost.
constexpr float kLeastReachedHeight = 0.17f;

struct PersonReach {
    float centre[2] = {};   // the box's middle, frame heights across, input units up
    float axes[2] = {};     // the dome's half width and height, frame heights
    float band = 0.0f;      // frame heights
    float frameAspect = 1;  // of the input, width over height
    bool limits = false;    // false: no box to go by, the reach is everywhere

    float at(float u, float v) const {
        if (!limits || v <= centre[1]) return 1.0f;
        const float dx = std::fabs(u * frameAspect - centre[0]) / axes[0], dy = (v - centre[1]) / axes[1];
        // Within the diamond the dome holds, beyond the square around it
        // and the band: no power to take.
        if (dx + dy <= 1.0f) return 1.0f;
        if (std::max(dx, dy) >= 1.0f + band / axes[1]) return 0.0f;
        const float radius = std::pow(std::pow(dx, kDomeShape) + std::pow(dy, kDomeShape), 1.0f / kDomeShape);
        return std::clamp(1.0f - (radius - 1.0f) * axes[1] / band, 0.0f, 1.0f);
    }
};

// The reach of a person the detector boxed at `box` (input units).
PersonReach reachAround(const float* box, float frameAspect) {
    PersonReach reach;
    const float height = box[3] - box[1];
    if (height <= 0.0f) return reach;
    const float halfWidth = 0.5f * (box[2] - box[0]) * frameAspect + std::max(kBesideBox * height, kLeastReach);
    reach.centre[0] = 0.5f * (box[0] + box[2]) * frameAspect;
    reach.centre[1] = 0.5f * (box[1] + box[3]);
    reach.axes[0] = kDomeWidth * halfWidth;
    reach.axes[1] = 0.5f * height + std::max(kAboveBox * height, kLeastReach);
    reach.band = std::max(kReachBand * height, kLeastReach);
    reach.frameAspect = frameAspect;
    reach.limits = true;
    return reach;
}

// The reach of the person the detector last boxed over `figure`, carried
// from that detection's capture to `now` along the figure's `motion`.
// A box that does not cover the middle of the figure's own (`figureBox`)
// is another person's: the figure has no reach to go by.
PersonReach reachOf(const TrackedFigure& figure, const float (&figureBox)[4], const MaskMotion& motion, double now,
                    float frameAspect) {
    PersonReach reach;
    const float* box = figure.detectedBox;
    const float height = box[3] - box[1];
    if (height < kLeastReachedHeight || figure.detectedAt < 0.0) return reach;
    const float age = static_cast<float>(std::clamp(now - figure.detectedAt, 0.0, kTrackGap));
    const float du = motion.velocity[0] * age, dv = motion.velocity[1] * age;
    const float middle = 0.5f * (figureBox[0] + figureBox[2]);
    if (middle < box[0] + du || middle > box[2] + du) return reach;
    if (figureBox[3] - (box[3] + dv) < kJoinedAbove * height) return reach;
    const float moved[4] = {box[0] + du, box[1] + dv, box[2] + du, box[3] + dv};
    return reachAround(moved, frameAspect);
}

// Whether the whole picture's region `box` lies over a figure of the list
// that the whole picture draws (`drawsWhole`, per figure), within its grown
// box: the figure, or a piece of it.
bool overTallFigure(const FigureList& list, const bool* drawsWhole, const float (&box)[4]) {
    for (int32_t i = 0; i < list.count; ++i) {
        float grown[4];
        grownBox(list.figures[i].box, grown);
        if (drawsWhole[i] && overlaps(grown, box)) return true;
    }
    return false;
}

// Whether the whole picture's region `box` joins a figure that one of the
// crop maps drawn (`drawnFigures`, boxes) draws: it overlaps the figure's
// grown box and stands no lower than the figure. A region reaching below
// the figure stands nearer the camera: another performer.
bool joinsCroppedFigure(const float (*drawnFigures)[4], int32_t count, const float (&box)[4]) {
    for (int32_t i = 0; i < count; ++i) {
        float grown[4];
        grownBox(drawnFigures[i], grown);
        if (overlaps(grown, box) && box[1] >= grown[1]) return true;
    }
    return false;
}

// Whether the input point (u, v) lies in the grown box of one of the
// figures the whole picture draws.
bool byTallFigure(const FigureList& list, const bool* drawsWhole, float u, float v) {
    for (int32_t i = 0; i < list.count; ++i) {
        if (!drawsWhole[i]) continue;
        float grown[4];
        grownBox(list.figures[i].box, grown);
        if (u >= grown[0] && u < grown[2] && v >= grown[1] && v < grown[3]) return true;
    }
    return false;
}

// Clears the whole picture's regions that it does not draw itself: every
// region but those over the figures it draws (`drawsWhole`, per figure of
// the list), and what lies beyond the reach of those figures' persons; and
// of a region that also
// joins a figure a crop map draws, all that lies beyond the tall figures'
// grown boxes. Each figure is drawn from one map, so that whatever the
// whole picture joins to a small figure (a gable, a doorway, a shadow) is
// not drawn with it, and a region over no detected person is never drawn.
// Returns whether any region is left.
bool clearUnconfirmed(CropAnalysis& analysis, const bool* drawsWhole, const float (*drawnFigures)[4],
                      int32_t drawnCount, int32_t width, int32_t height, double now, float frameAspect,
                      std::vector<uint8_t>& wholeMask) {
    const std::vector<FigureBox>& regions = analysis.wholeFigures;
    // Where the figures the whole picture draws may reach; none to go by
    // for one of them, and the regions are kept as they are.
    PersonReach reaches[kMaxTrackedFigures];
    int32_t reachCount = 0;
    bool everywhere = false;
    for (int32_t i = 0; i < analysis.figures.count; ++i) {
        if (!drawsWhole[i]) continue;
        const TrackedFigure& figure = analysis.figures.figures[i];
        // The figure as the whole picture's regions over it show it: as tall
        // as the tallest of them.
        float shown[4];
        std::copy(figure.box, figure.box + 4, shown);
        float grown[4];
        grownBox(figure.box, grown);
        for (const FigureBox& region : regions)
            if (overlaps(grown, region.box)) shown[3] = std::max(shown[3], region.box[3]);
        reaches[reachCount] = reachOf(figure, shown, MaskMotion{}, now, frameAspect);
        everywhere = everywhere || !reaches[reachCount].limits;
        ++reachCount;
    }
    int32_t maxLabel = 0;
    for (const FigureBox& region : regions) maxLabel = std::max(maxLabel, region.label);
    // Per label: 0 cleared, 1 kept, 2 kept by the tall figures only.
    std::vector<uint8_t> keepLabel(static_cast<size_t>(maxLabel) + 1, 0);
    bool any = false;
    for (const FigureBox& region : regions) {
        if (!overTallFigure(analysis.figures, drawsWhole, region.box)) continue;
        keepLabel[static_cast<size_t>(region.label)] = joinsCroppedFigure(drawnFigures, drawnCount, region.box) ? 2 : 1;
        any = true;
    }
    const int32_t* labels = analysis.wholeWork.labels.data();
    for (int32_t row = 0; row < height; ++row) {
        const int32_t* from = labels + static_cast<size_t>(height - 1 - row) * width;
        uint8_t* to = wholeMask.data() + static_cast<size_t>(row) * width;
        const float v = (static_cast<float>(row) + 0.5f) / static_cast<float>(height);
        for (int32_t x = 0; x < width; ++x) {
            if (from[x] <= 0) continue;
            const uint8_t keep = keepLabel[static_cast<size_t>(from[x])];
            const float u = (static_cast<float>(x) + 0.5f) / static_cast<float>(width);
            if (keep == 0 || (keep == 2 && !byTallFigure(analysis.figures, drawsWhole, u, v))) {
                to[x] = 0;
                continue;
            }
            if (everywhere) continue;
            float reach = 0.0f;
            for (int32_t i = 0; i < reachCount; ++i) reach = std::max(reach, reaches[i].at(u, v));
            to[x] = static_cast<uint8_t>(static_cast<float>(to[x]) * reach + 0.5f);
        }
    }
    return any;
}

// The crop's map (network order) as mask bytes (bottom row first), of the
// figure it confirmed alone, within the reach of the person the detector
// boxed there as the figure moved since (`motion`): the map's other person
// regions (another
// performer, whom their own crop or the whole picture draws, or whatever
// the network mistook for one) are left out unless they lie by the figure
// (within a tenth of its height). Uses the labels of the crop's regions.
void figureMask(const CropAnalysis& analysis, const CropFinding& finding, const MaskMotion& motion, double now,
                float frameAspect, const float* map, int32_t width, int32_t height, std::vector<uint8_t>& mask) {
    const int32_t* labels = analysis.cropWork.labels.data();
    int32_t maxLabel = 0;
    for (const FigureBox& region : analysis.cropFigures) maxLabel = std::max(maxLabel, region.label);
    std::vector<uint8_t> leftOut(static_cast<size_t>(maxLabel) + 1, 0);
    float grown[4];
    grownBox(finding.box, grown);
    // The figure as its map draws it: as tall as the regions kept with it.
    float shown[4];
    std::copy(finding.box, finding.box + 4, shown);
    for (const FigureBox& region : analysis.cropFigures) {
        leftOut[static_cast<size_t>(region.label)] = !overlaps(grown, region.box);
        if (overlaps(grown, region.box)) shown[3] = std::max(shown[3], region.box[3]);
    }
    const PersonReach reach = reachOf(finding.figure, shown, motion, now, frameAspect);
    // What the map shows of the other persons the detector boxed (a
    // performer beside or behind this one, whose own crop may not come
    // round for a while) stays.
    PersonReach others[kMaxTrackedFigures];
    int32_t otherCount = 0;
    if (reach.limits)
        for (int32_t i = 0; i < analysis.figures.count; ++i)
            if (i != finding.listIndex) {
                others[otherCount] = reachAround(analysis.figures.figures[i].detectedBox, frameAspect);
                otherCount += others[otherCount].limits;
            }
    const auto reachAt = [&](float u, float v) {
        float at = reach.at(u, v);
        for (int32_t i = 0; i < otherCount && at < 1.0f; ++i) at = std::max(at, others[i].at(u, v));
        return at;
    };
    const float* region = finding.region;
    mask.resize(static_cast<size_t>(width) * height);
    for (int32_t row = 0; row < height; ++row) {
        const size_t from = static_cast<size_t>(height - 1 - row) * width;
        uint8_t* to = mask.data() + static_cast<size_t>(row) * width;
        const float v = region[1] + (static_cast<float>(row) + 0.5f) / static_cast<float>(height) * region[3];
        for (int32_t x = 0; x < width; ++x) {
            const int32_t label = labels[from + x];
            const bool out = label > 0 && label <= maxLabel && leftOut[static_cast<size_t>(label)];
            const float u = region[0] + (static_cast<float>(x) + 0.5f) / static_cast<float>(width) * region[2];
            to[x] = out ? 0 : probabilityByte(map[from + x] * reachAt(u, v));
        }
    }
}

// The largest figure's box and head into `info`, when a confirmed figure is
// taller than what the whole picture measured (or it measured nobody).
void describeLargestFigure(const FigureList& list, SubjectInfo& info) {
    for (int32_t i = 0; i < list.count; ++i) {
        const TrackedFigure& figure = list.figures[i];
        if (figure.confirmedAt < 0.0) continue;
        const float height = boxHeight(figure.box);
        if (info.hasPerson && height <= info.box[3] - info.box[1]) return;
        info.hasPerson = true;
        std::copy(figure.box, figure.box + 4, info.box);
        // As the whole picture's head: 9 % of the figure's height, 1.1 radii below its top.
        const float radius = 0.09f * height;
        info.head[0] = 0.5f * (figure.box[0] + figure.box[2]);
        info.head[1] = figure.box[3] - 1.1f * radius;
        info.head[2] = radius;
        return;
    }
}

}  // namespace

void forgetCrops(CropAnalysis& analysis) {
    for (FigureTrack& track : analysis.tracks) startTrack(track);
    analysis.figures = FigureList{};
}

void analyseCrops(Net& net, PersonDetector* detector, const uint8_t* cropPictures, const PictureNote& note, bool missed,
                  float frameAspect, const std::vector<DetectedPerson>* detected, const float* wholeMap,
                  std::vector<uint8_t>& wholeMask, SubjectInfo& info, CropAnalysis& analysis, FigureCrops& drawn,
                  std::vector<uint8_t> (&masks)[kMaxTrackedFigures], MaskMotion (&motions)[kMaxTrackedFigures]) {
    const int32_t width = note.width, height = note.height;
    const int32_t pixels = width * height;
    const double now = note.captureTime;
    const float whole[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    findFigures(wholeMap, width, height, whole, 1, analysis.wholeWork, analysis.wholeFigures);

    bool takenByCrop[kMaxTrackedFigures] = {};
    int32_t findingCount = 0;
    int32_t looks = 0;  // the detector's second looks at new figures
    const int32_t crops = std::min(note.crops.count, static_cast<int32_t>(kMaxCropsPerPicture));
    for (int32_t crop = 0; crop < crops; ++crop) {
        const float(&region)[4] = note.crops.regions[crop];
        CropFinding& finding = analysis.findings[findingCount];
        finding = CropFinding{};
        std::copy(region, region + 4, finding.region);
        for (int32_t i = 0; i < analysis.figures.count; ++i)
            if (analysis.figures.figures[i].hasCrop && sameRegion(analysis.figures.figures[i].crop, region)) {
                finding.figure = analysis.figures.figures[i];
                finding.listIndex = i;
            }
        // A crop drawn for a list of before the last result shows no figure
        // the list still follows.
        if (finding.listIndex < 0) continue;
        const uint8_t* cropPicture = cropPictures + static_cast<size_t>(crop) * pixels * 4;
        if (detector && !finding.figure.looked) {
            // A new figure's crop waits while others are being looked at.
            if (looks == kLooksPerPicture) continue;
            ++looks;
            finding.verified = personInCrop(*detector, cropPicture, width, height, finding) ? 1 : 0;
        }
        finding.figure.track = trackFor(analysis, finding.figure, takenByCrop);
        if (finding.figure.track < 0) continue;
        ++findingCount;
        takenByCrop[finding.figure.track] = true;
        runOnPicture(net, cropPicture, width, height, true, missed, analysis.colours, analysis.network);
        const float* colours = analysis.colours.data();
        FigureTrack& track = analysis.tracks[finding.figure.track];
        MaskMotion motion = followFigure(analysis, track, region, width, height, now);

        findFigures(analysis.steadied.data(), width, height, region, static_cast<int32_t>(kConfirmingShare * pixels),
                    analysis.cropWork, analysis.cropFigures);
        judgeCrop(analysis.cropFigures, finding);

        // The bridge works in the crop's own units: what it holds is carried
        // into the crop that follows the figure.
        if (!sameRegion(track.region, region)) carryBridge(track.bridge, track.region, region);
        SubjectInfo seen = seenInCrop(finding);
        MaskMotion inCrop = motion;
        inCrop.velocity[0] = motion.velocity[0] / region[2];
        inCrop.velocity[1] = motion.velocity[1] / region[3];
        const bool bridged = bridgeDropout(track.bridge, analysis.network.data(), analysis.steadied, colours, width,
                                           height, now, seen, inCrop, track.mask);
        finding.held = bridged && !finding.confirmed;
        std::copy(region, region + 4, track.region);
        track.steadied.swap(analysis.steadied);
        if (bridged) {
            // As the whole picture's held figure: the next shift is measured
            // from where the held figure stood, and starts from its velocity.
            motion.velocity[0] = inCrop.velocity[0] * region[2];
            motion.velocity[1] = inCrop.velocity[1] * region[3];
            track.tracker.velocity[0] = motion.velocity[0];
            track.tracker.velocity[1] = motion.velocity[1];
            track.network.assign(track.steadied.begin(), track.steadied.end());
        } else {
            track.network.swap(analysis.network);
        }
        std::copy(region, region + 4, track.maskRegion);
        track.maskMotion = motion;
        if (!finding.confirmed && !bridged) {
            // Nothing of a person in the crop: nothing of it is drawn.
            track.mask.clear();
            continue;
        }
        if (!bridged)
            figureMask(analysis, finding, motion, now, frameAspect, track.steadied.data(), width, height, track.mask);
    }

    const float pictureAspect = static_cast<float>(width) / static_cast<float>(std::max(height, 1));
    nextFigureList(analysis.findings, findingCount, detected, analysis.wholeFigures, now, frameAspect, pictureAspect,
                   analysis.figures);

    // Each figure's last crop map, while it is followed through a crop (or
    // its crop was looked at in this very picture).
    // A figure the whole picture drew until now, and whose crop has no map
    // of it yet, is drawn by the whole picture once more: otherwise neither
    // map draws it for a picture, and the performer blinks out.
    drawn = FigureCrops{};
    float drawnFigures[kMaxTrackedFigures][4];
    bool drawsWhole[kMaxTrackedFigures] = {};
    for (int32_t i = 0; i < analysis.figures.count; ++i) {
        const TrackedFigure& figure = analysis.figures.figures[i];
        const bool hasMap = figure.track >= 0 && !analysis.tracks[figure.track].mask.empty() &&
                            (figure.hasCrop || figure.lookedAt == now) && (!detector || figure.looked);
        drawsWhole[i] = !figure.hasCrop || (figure.handedToCrop && !hasMap);
        if (!hasMap) continue;
        const FigureTrack& track = analysis.tracks[figure.track];
        const int32_t slot = drawn.count++;
        std::copy(track.maskRegion, track.maskRegion + 4, drawn.regions[slot]);
        std::copy(figure.box, figure.box + 4, drawnFigures[slot]);
        masks[slot].assign(track.mask.begin(), track.mask.end());
        motions[slot] = track.maskMotion;
    }

    if (!clearUnconfirmed(analysis, drawsWhole, drawnFigures, drawn.count, width, height, now, frameAspect,
                          wholeMask)) {
        info.hasPerson = false;
        info.coverage = 0.0f;
    }
    describeLargestFigure(analysis.figures, info);
}

FigureCrops nextCrops(const CropAnalysis& analysis) {
    FigureCrops crops;
    int32_t chosen[kMaxCropsPerPicture];
    crops.count = chooseCrops(analysis.figures, chosen);
    for (int32_t i = 0; i < crops.count; ++i) {
        const TrackedFigure& figure = analysis.figures.figures[chosen[i]];
        std::copy(figure.crop, figure.crop + 4, crops.regions[i]);
    }
    return crops;
}

}  // namespace fx
