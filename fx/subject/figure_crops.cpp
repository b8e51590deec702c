#include "fx/subject/figure_crops.h"

#include <algorithm>

#include "fx/gl/worker_readback.h"
#include "fx/subject/measure.h"

namespace fx {

namespace {

constexpr float kByteToUnit = 0.003921569f;  // the float nearest 1/255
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

bool sameRegion(const float (&a)[4], const float (&b)[4]) { return std::equal(a, a + 4, b); }

float boxHeight(const float (&box)[4]) { return box[3] - box[1]; }

bool overlaps(const float (&a)[4], const float (&b)[4]) {
    return a[0] < b[2] && b[0] < a[2] && a[1] < b[3] && b[1] < a[3];
}

// The network's map of one crop picture (network order) into `map`.
void runOnPicture(Net& net, const uint8_t* picture, int32_t width, int32_t height, bool missed,
                  std::vector<float>& map) {
    unpackPicture(picture, width, height, net.buffers[net.inputIndex].data(),
                  [](uint8_t byte) { return byte * kByteToUnit; });
    net.run();
    const FloatBuffer& output = net.buffers[net.outputIndex];
    map.assign(output.begin(), output.begin() + static_cast<std::ptrdiff_t>(width) * height);
    if (missed) std::fill(map.begin(), map.end(), 0.0f);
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

// Whether `box` lies by one of the whole picture's tall regions, which stand
// on their own: a piece of a tall figure (a hand apart from the arm), or what
// a search tile saw of it.
bool byTallRegion(const CropAnalysis& analysis, const float (&box)[4]) {
    for (const FigureBox& tall : analysis.wholeFigures) {
        if (boxHeight(tall.box) < kTallestCroppedFigure) continue;
        const float margin = 0.1f * boxHeight(tall.box);
        const float grown[4] = {tall.box[0] - margin, tall.box[1] - margin, tall.box[2] + margin, tall.box[3] + margin};
        if (overlaps(grown, box)) return true;
    }
    return false;
}

// Clears the whole picture's regions that no figure stands for; returns
// whether any region is left.
bool clearUnconfirmed(const CropAnalysis& analysis, int32_t width, int32_t height, std::vector<uint8_t>& wholeMask) {
    const std::vector<FigureBox>& regions = analysis.wholeFigures;
    int32_t maxLabel = 0;
    for (const FigureBox& region : regions) maxLabel = std::max(maxLabel, region.label);
    std::vector<uint8_t> keepLabel(static_cast<size_t>(maxLabel) + 1, 0);
    bool any = false;
    for (const FigureBox& region : regions) {
        const bool kept = boxHeight(region.box) >= kTallestCroppedFigure || byTallRegion(analysis, region.box) ||
                          belongsToFigure(analysis.figures, region.box);
        keepLabel[static_cast<size_t>(region.label)] = kept;
        any = any || kept;
    }
    const int32_t* labels = analysis.wholeWork.labels.data();
    for (int32_t row = 0; row < height; ++row) {
        const int32_t* from = labels + static_cast<size_t>(height - 1 - row) * width;
        uint8_t* to = wholeMask.data() + static_cast<size_t>(row) * width;
        for (int32_t x = 0; x < width; ++x)
            if (from[x] > 0 && !keepLabel[static_cast<size_t>(from[x])]) to[x] = 0;
    }
    return any;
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
    analysis.previousRegions = FigureCrops{};
    analysis.figures = FigureList{};
    analysis.rejected.clear();
}

void analyseCrops(Net& net, const uint8_t* cropPictures, const PictureNote& note, bool missed, float frameAspect,
                  const float* wholeMap, std::vector<uint8_t>& wholeMask, SubjectInfo& info, CropAnalysis& analysis,
                  FigureCrops& confirmed, std::vector<uint8_t> (&masks)[kMaxTrackedFigures]) {
    const int32_t width = note.width, height = note.height;
    const int32_t pixels = width * height;
    const double now = note.captureTime;
    const float whole[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    findFigures(wholeMap, width, height, whole, 1, analysis.wholeWork, analysis.wholeFigures);
    analysis.candidates.clear();
    for (const FigureBox& region : analysis.wholeFigures)
        if (region.pixels >= kCandidateShare * pixels && boxHeight(region.box) < kTallestCroppedFigure)
            analysis.candidates.push_back(region);

    confirmed = FigureCrops{};
    for (int32_t crop = 0; crop < note.crops.count; ++crop) {
        const float(&region)[4] = note.crops.regions[crop];
        std::vector<float>& map = analysis.maps[crop];
        runOnPicture(net, cropPictures + static_cast<size_t>(crop) * pixels * 4, width, height, missed, map);
        for (int32_t before = 0; before < analysis.previousRegions.count; ++before)
            if (sameRegion(analysis.previousRegions.regions[before], region) &&
                analysis.previousMaps[before].size() == map.size())
                smoothProbability(map.data(), analysis.previousMaps[before].data(), pixels);

        findFigures(map.data(), width, height, region, static_cast<int32_t>(kConfirmingShare * pixels),
                    analysis.cropWork, analysis.cropFigures);
        CropFinding& finding = analysis.findings[crop];
        std::copy(region, region + 4, finding.region);
        finding.figure = TrackedFigure{};
        for (int32_t i = 0; i < analysis.figures.count; ++i)
            if (sameRegion(analysis.figures.figures[i].crop, region)) finding.figure = analysis.figures.figures[i];
        judgeCrop(analysis.cropFigures, finding);
        if (!finding.confirmed) {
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
        std::vector<uint8_t>& mask = masks[slot];
        mask.resize(static_cast<size_t>(pixels));
        for (int32_t row = 0; row < height; ++row) {
            const float* from = map.data() + static_cast<size_t>(height - 1 - row) * width;
            uint8_t* to = mask.data() + static_cast<size_t>(row) * width;
            for (int32_t x = 0; x < width; ++x) to[x] = probabilityByte(from[x]);
        }
    }
    analysis.previousRegions = note.crops;
    for (int32_t crop = 0; crop < note.crops.count; ++crop) analysis.previousMaps[crop].swap(analysis.maps[crop]);

    if (note.crops.searches) {
        std::vector<float>& map = analysis.maps[0];
        runOnPicture(net, cropPictures + static_cast<size_t>(note.crops.count) * pixels * 4, width, height, missed,
                     map);
        findFigures(map.data(), width, height, note.crops.searchTile,
                    static_cast<int32_t>(kTileCandidateShare * pixels), analysis.cropWork, analysis.cropFigures);
        analysis.candidates.insert(analysis.candidates.end(), analysis.cropFigures.begin(), analysis.cropFigures.end());
    }

    const auto forgotten = [now](const RejectedCandidate& r) { return now - r.at > kRejectionMemory || now < r.at; };
    analysis.rejected.erase(std::remove_if(analysis.rejected.begin(), analysis.rejected.end(), forgotten),
                            analysis.rejected.end());
    const auto needsNoCrop = [&analysis](const FigureBox& c) {
        return recentlyRejected(analysis, c.box) || byTallRegion(analysis, c.box);
    };
    analysis.candidates.erase(std::remove_if(analysis.candidates.begin(), analysis.candidates.end(), needsNoCrop),
                              analysis.candidates.end());
    const float pictureAspect = static_cast<float>(width) / static_cast<float>(std::max(height, 1));
    nextFigureList(analysis.findings, note.crops.count, analysis.candidates, now, frameAspect, pictureAspect,
                   analysis.figures);

    if (!clearUnconfirmed(analysis, width, height, wholeMask)) {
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
    const auto tall = [](const FigureBox& region) { return boxHeight(region.box) >= kTallestCroppedFigure; };
    crops.searches = std::none_of(analysis.wholeFigures.begin(), analysis.wholeFigures.end(), tall);
    if (!crops.searches) return crops;
    const float pictureAspect = static_cast<float>(pictureWidth) / static_cast<float>(std::max(pictureHeight, 1));
    searchTile(analysis.nextTile, frameAspect, pictureAspect, crops.searchTile);
    analysis.nextTile = (analysis.nextTile + 1) % kSearchSchedule;
    return crops;
}

}  // namespace fx
