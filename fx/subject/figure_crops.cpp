#include "fx/subject/figure_crops.h"

#include <algorithm>

#include "fx/gl/worker_readback.h"
#include "fx/subject/crop_preparation.h"
#include "fx/subject/measure.h"

namespace fx {

namespace {

// A region of the whole frame's map this large (share of the picture) may be
// a figure: at a tenth of the frame's height a performer covers about 0.1 %.
constexpr float kCandidateShare = 0.0008f;
// In a search tile the network finds a performer only when they fill half its
// height or more: some 2 % of it.
constexpr float kTileCandidateShare = 0.004f;
// A crop confirms its figure with a person region this large (share of the
// crop): a figure at 70 % of the crop's height covers some 5 %.
constexpr float kConfirmingShare = 0.008f;
// How long a candidate that its crop rejected is not looked at again, seconds.
constexpr double kRejectionMemory = 2.0;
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

void startTrack(FigureTrack& track) {
    track.network.clear();
    track.steadied.clear();
    track.tracker = MotionTracker{};
    resetBridge(track.bridge);
}

// The record of the figure a crop was drawn for; a figure without one (a
// candidate) gets one that no figure of the list names and no earlier crop
// of the picture took, started afresh.
int32_t trackFor(CropAnalysis& analysis, const TrackedFigure& figure, const bool (&takenByCrop)[kMaxTrackedFigures]) {
    if (figure.track >= 0 && figure.track < kMaxTrackedFigures && !takenByCrop[figure.track]) return figure.track;
    int32_t free = -1;
    for (int32_t track = 0; track < kMaxTrackedFigures && free < 0; ++track) {
        if (takenByCrop[track]) continue;
        bool named = false;
        for (int32_t i = 0; i < analysis.figures.count; ++i)
            named = named || analysis.figures.figures[i].track == track;
        if (!named) free = track;
    }
    // Crops that the list did not draw (a picture from before it): any
    // record that this picture's crops leave.
    for (int32_t track = 0; track < kMaxTrackedFigures && free < 0; ++track)
        if (!takenByCrop[track]) free = track;
    startTrack(analysis.tracks[free]);
    return free;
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

bool recentlyRejected(const CropAnalysis& analysis, const float (&box)[4]) {
    for (const RejectedCandidate& rejected : analysis.rejected) {
        const float margin = 0.25f * boxHeight(rejected.box);
        const float grown[4] = {rejected.box[0] - margin, rejected.box[1] - margin, rejected.box[2] + margin,
                                rejected.box[3] + margin};
        if (overlaps(grown, box) && boxHeight(box) < 1.5f * boxHeight(rejected.box)) return true;
    }
    return false;
}

// Whether the whole picture's region `box` lies over a figure that the
// whole picture drew in the last picture.
bool drawnWholeBefore(const CropAnalysis& analysis, const float (&box)[4]) {
    return std::any_of(analysis.drawnWhole.begin(), analysis.drawnWhole.end(),
                       [&box](const FigureBox& drawn) { return overlaps(drawn.box, box); });
}

// Whether the whole picture's region `box` shows a figure tall enough for
// the whole picture to draw it: kTallestCroppedFigure or more, or, for one
// that the whole picture drew in the last picture or that a crop handed
// over to it (a confirmed figure of the list without a crop), a little
// less, so that a figure near that height does not change rule from picture
// to picture, nor fall between the rules: a crop often sees a figure taller
// than the whole picture does.
bool standsAlone(const CropAnalysis& analysis, const float (&box)[4]) {
    const float height = boxHeight(box);
    if (height >= kTallestCroppedFigure) return true;
    if (height < kTallestCroppedFigure * (1.0f - kRuleHysteresis)) return false;
    const FigureList& list = analysis.figures;
    const bool handedOver = std::any_of(list.figures, list.figures + list.count, [&box](const TrackedFigure& figure) {
        return !figure.hasCrop && figure.confirmedAt >= 0.0 && overlaps(figure.box, box);
    });
    return handedOver || drawnWholeBefore(analysis, box);
}

// Whether `box` lies by one of the whole picture's regions that stand alone:
// a piece of a tall figure (a hand apart from the arm), or what a search
// tile saw of it.
bool byStandingRegion(const CropAnalysis& analysis, const float (&box)[4]) {
    for (size_t i = 0; i < analysis.wholeFigures.size(); ++i) {
        if (!analysis.standing[i]) continue;
        const float(&tall)[4] = analysis.wholeFigures[i].box;
        const float margin = 0.1f * boxHeight(tall);
        const float grown[4] = {tall[0] - margin, tall[1] - margin, tall[2] + margin, tall[3] + margin};
        if (overlaps(grown, box)) return true;
    }
    return false;
}

// Whether the whole picture's region `box` is a figure that a crop of this
// picture drew (confirmed or held), with whatever the whole picture joined
// to it: it overlaps the figure's box (grown by a tenth of its height) and
// stands no lower than the figure. The crop's map is that figure's outline;
// the region is not drawn. A region reaching below the figure stands nearer
// the camera: another performer.
bool drawnByCrop(const CropAnalysis& analysis, int32_t crops, const float (&box)[4]) {
    for (int32_t crop = 0; crop < crops; ++crop) {
        const CropFinding& finding = analysis.findings[crop];
        if (!finding.confirmed && !finding.held) continue;
        const float(&figure)[4] = finding.confirmed ? finding.box : finding.figure.box;
        const float margin = 0.1f * boxHeight(figure);
        const float grown[4] = {figure[0] - margin, figure[1] - margin, figure[2] + margin, figure[3] + margin};
        if (overlaps(grown, box) && box[1] >= grown[1]) return true;
    }
    return false;
}

// Clears the whole picture's regions that it does not draw itself: all but
// the figures that stand alone (and the pieces by them), and of those the
// ones a crop drew. Each figure is drawn from one map, so that whatever the
// whole picture joins to a small figure (a gable, a doorway, a shadow) is
// not drawn with it. A figure that the whole picture drew in the last
// picture and that is now too short to stand alone is drawn once more,
// until the crop made for it as a candidate draws it: otherwise neither
// map draws it for a picture, and the performer blinks out. Records the
// figures drawn for the next picture; returns whether any region is left.
bool clearUnconfirmed(CropAnalysis& analysis, int32_t crops, int32_t width, int32_t height,
                      std::vector<uint8_t>& wholeMask) {
    const std::vector<FigureBox>& regions = analysis.wholeFigures;
    for (size_t i = 0; i < regions.size(); ++i)
        analysis.standing[i] = analysis.standing[i] && !drawnByCrop(analysis, crops, regions[i].box);
    int32_t maxLabel = 0;
    for (const FigureBox& region : regions) maxLabel = std::max(maxLabel, region.label);
    std::vector<uint8_t> keepLabel(static_cast<size_t>(maxLabel) + 1, 0);
    bool any = false;
    for (size_t i = 0; i < regions.size(); ++i) {
        const FigureBox& region = regions[i];
        const bool byCrop = drawnByCrop(analysis, crops, region.box);
        const bool kept =
            analysis.standing[i] ||
            (!byCrop && (drawnWholeBefore(analysis, region.box) || byStandingRegion(analysis, region.box)));
        keepLabel[static_cast<size_t>(region.label)] = kept;
        any = any || kept;
    }
    analysis.drawnWhole.clear();
    for (size_t i = 0; i < regions.size(); ++i)
        if (analysis.standing[i]) analysis.drawnWhole.push_back(regions[i]);
    const int32_t* labels = analysis.wholeWork.labels.data();
    for (int32_t row = 0; row < height; ++row) {
        const int32_t* from = labels + static_cast<size_t>(height - 1 - row) * width;
        uint8_t* to = wholeMask.data() + static_cast<size_t>(row) * width;
        for (int32_t x = 0; x < width; ++x)
            if (from[x] > 0 && !keepLabel[static_cast<size_t>(from[x])]) to[x] = 0;
    }
    return any;
}

// The crop's map (network order) as mask bytes (bottom row first), of the
// figure it confirmed alone: the map's other person regions (another
// performer, whom their own crop or the whole picture draws, or whatever
// the network mistook for one) are left out unless they lie by the figure
// (within a tenth of its height). Uses the labels of the crop's regions.
void figureMask(const CropAnalysis& analysis, const CropFinding& finding, const float* map, int32_t width,
                int32_t height, std::vector<uint8_t>& mask) {
    const int32_t* labels = analysis.cropWork.labels.data();
    int32_t maxLabel = 0;
    for (const FigureBox& region : analysis.cropFigures) maxLabel = std::max(maxLabel, region.label);
    std::vector<uint8_t> leftOut(static_cast<size_t>(maxLabel) + 1, 0);
    const float margin = 0.1f * boxHeight(finding.box);
    const float grown[4] = {finding.box[0] - margin, finding.box[1] - margin, finding.box[2] + margin,
                            finding.box[3] + margin};
    for (const FigureBox& region : analysis.cropFigures)
        leftOut[static_cast<size_t>(region.label)] = !overlaps(grown, region.box);
    mask.resize(static_cast<size_t>(width) * height);
    for (int32_t row = 0; row < height; ++row) {
        const size_t from = static_cast<size_t>(height - 1 - row) * width;
        uint8_t* to = mask.data() + static_cast<size_t>(row) * width;
        for (int32_t x = 0; x < width; ++x) {
            const int32_t label = labels[from + x];
            const bool out = label > 0 && label <= maxLabel && leftOut[static_cast<size_t>(label)];
            to[x] = out ? 0 : probabilityByte(map[from + x]);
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
    analysis.rejected.clear();
    analysis.drawnWhole.clear();
}

void analyseCrops(Net& net, const uint8_t* cropPictures, const PictureNote& note, bool missed, float frameAspect,
                  const float* wholeMap, std::vector<uint8_t>& wholeMask, SubjectInfo& info, CropAnalysis& analysis,
                  FigureCrops& confirmed, std::vector<uint8_t> (&masks)[kMaxTrackedFigures],
                  MaskMotion (&motions)[kMaxTrackedFigures]) {
    const int32_t width = note.width, height = note.height;
    const int32_t pixels = width * height;
    const double now = note.captureTime;
    const float whole[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    findFigures(wholeMap, width, height, whole, 1, analysis.wholeWork, analysis.wholeFigures);
    analysis.standing.clear();
    analysis.candidates.clear();
    for (const FigureBox& region : analysis.wholeFigures) {
        const bool alone = standsAlone(analysis, region.box);
        analysis.standing.push_back(alone);
        if (region.pixels >= kCandidateShare * pixels && !alone) analysis.candidates.push_back(region);
    }

    confirmed = FigureCrops{};
    bool takenByCrop[kMaxTrackedFigures] = {};
    for (int32_t crop = 0; crop < note.crops.count; ++crop) {
        const float(&region)[4] = note.crops.regions[crop];
        runOnPicture(net, cropPictures + static_cast<size_t>(crop) * pixels * 4, width, height, true, missed,
                     analysis.colours, analysis.network);
        const float* colours = analysis.colours.data();
        CropFinding& finding = analysis.findings[crop];
        std::copy(region, region + 4, finding.region);
        finding.figure = TrackedFigure{};
        for (int32_t i = 0; i < analysis.figures.count; ++i)
            if (sameRegion(analysis.figures.figures[i].crop, region)) finding.figure = analysis.figures.figures[i];
        finding.figure.track = trackFor(analysis, finding.figure, takenByCrop);
        takenByCrop[finding.figure.track] = true;
        FigureTrack& track = analysis.tracks[finding.figure.track];
        MaskMotion motion = followFigure(analysis, track, region, width, height, now);

        findFigures(analysis.steadied.data(), width, height, region, static_cast<int32_t>(kConfirmingShare * pixels),
                    analysis.cropWork, analysis.cropFigures);
        judgeCrop(analysis.cropFigures, finding);

        // The bridge works in the crop's own units, and its held map and
        // blocks belong to the crop they were seen in.
        if (!sameRegion(track.region, region)) resetBridge(track.bridge);
        SubjectInfo seen = seenInCrop(finding);
        MaskMotion inCrop = motion;
        inCrop.velocity[0] = motion.velocity[0] / region[2];
        inCrop.velocity[1] = motion.velocity[1] / region[3];
        std::vector<uint8_t>& mask = masks[confirmed.count];
        const bool bridged = bridgeDropout(track.bridge, analysis.network.data(), analysis.steadied, colours, width,
                                           height, now, seen, inCrop, mask);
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
        if (!finding.confirmed && !bridged) {
            // A candidate, not a figure that its crop missed: not a person.
            if (finding.figure.confirmedAt < 0.0) {
                RejectedCandidate rejected;
                std::copy(finding.figure.box, finding.figure.box + 4, rejected.box);
                rejected.at = now;
                analysis.rejected.push_back(rejected);
            }
            continue;
        }
        const int32_t slot = confirmed.count++;
        std::copy(region, region + 4, confirmed.regions[slot]);
        motions[slot] = motion;
        if (bridged) continue;  // the bridge made its mask
        figureMask(analysis, finding, track.steadied.data(), width, height, mask);
    }

    for (int32_t tile = 0; tile < note.crops.tiles; ++tile) {
        std::vector<float>& map = analysis.network;
        // A tile is seen as it is: prepared, the plain textures of a place
        // (an urn, a pillar) look more like people to the network, and a
        // figure's own crop is prepared anyway before it is drawn.
        runOnPicture(net, cropPictures + static_cast<size_t>(note.crops.count + tile) * pixels * 4, width, height,
                     false, missed, analysis.colours, map);
        findFigures(map.data(), width, height, note.crops.searchTiles[tile],
                    static_cast<int32_t>(kTileCandidateShare * pixels), analysis.cropWork, analysis.cropFigures);
        analysis.candidates.insert(analysis.candidates.end(), analysis.cropFigures.begin(), analysis.cropFigures.end());
    }

    const auto forgotten = [now](const RejectedCandidate& r) { return now - r.at > kRejectionMemory || now < r.at; };
    analysis.rejected.erase(std::remove_if(analysis.rejected.begin(), analysis.rejected.end(), forgotten),
                            analysis.rejected.end());
    const auto needsNoCrop = [&analysis](const FigureBox& c) {
        return recentlyRejected(analysis, c.box) || byStandingRegion(analysis, c.box);
    };
    analysis.candidates.erase(std::remove_if(analysis.candidates.begin(), analysis.candidates.end(), needsNoCrop),
                              analysis.candidates.end());
    const float pictureAspect = static_cast<float>(width) / static_cast<float>(std::max(height, 1));
    nextFigureList(analysis.findings, note.crops.count, analysis.candidates, now, frameAspect, pictureAspect,
                   analysis.figures);

    if (!clearUnconfirmed(analysis, note.crops.count, width, height, wholeMask)) {
        info.hasPerson = false;
        info.coverage = 0.0f;
    }
    describeLargestFigure(analysis.figures, info);
}

FigureCrops nextCrops(CropAnalysis& analysis, int32_t pictureWidth, int32_t pictureHeight, float frameAspect) {
    FigureCrops crops;
    for (int32_t i = 0; i < analysis.figures.count; ++i) {
        const TrackedFigure& figure = analysis.figures.figures[i];
        if (figure.hasCrop) std::copy(figure.crop, figure.crop + 4, crops.regions[crops.count++]);
    }
    // A figure the whole picture shows tall is a close shot: the search
    // pauses, so that such a figure is analysed at the whole picture's cost
    // alone and its results come as often as they did without the search.
    if (!analysis.drawnWhole.empty()) return crops;
    // While no figure is followed, every crop the picture can carry is a
    // tile: no more network runs than with every figure followed, and a
    // performer who walks on is found within a few results.
    crops.tiles = crops.count == 0 ? kMaxCropsPerPicture : 1;
    const float pictureAspect = static_cast<float>(pictureWidth) / static_cast<float>(std::max(pictureHeight, 1));
    for (int32_t tile = 0; tile < crops.tiles; ++tile) {
        searchTile(analysis.nextTile, frameAspect, pictureAspect, crops.searchTiles[tile]);
        analysis.nextTile = (analysis.nextTile + 1) % kSearchSchedule;
    }
    return crops;
}

}  // namespace fx
