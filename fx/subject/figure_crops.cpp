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
// A crop confirms its figure with a person region this large (share of the
// crop): a figure at 70 % of the crop's height covers some 5 %.
constexpr float kConfirmingShare = 0.008f;

bool sameRegion(const float (&a)[4], const float (&b)[4]) { return std::equal(a, a + 4, b); }

}  // namespace

void forgetCrops(CropAnalysis& analysis) {
    analysis.previousRegions = FigureCrops{};
    analysis.figures = FigureList{};
    analysis.findingCount = 0;
}

void analyseCrops(Net& net, const uint8_t* cropPictures, const PictureNote& note, const float* wholeMap,
                  CropAnalysis& analysis, FigureCrops& confirmed, std::vector<uint8_t> (&masks)[kMaxTrackedFigures]) {
    const int32_t width = note.width, height = note.height;
    const int32_t pixels = width * height;
    const float whole[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    findFigures(wholeMap, width, height, whole, std::max(1, static_cast<int32_t>(kCandidateShare * pixels)),
                analysis.work, analysis.wholeFigures);
    confirmed = FigureCrops{};
    analysis.findingCount = note.crops.count;
    float* input = net.buffers[net.inputIndex].data();
    const FloatBuffer& output = net.buffers[net.outputIndex];
    for (int32_t crop = 0; crop < note.crops.count; ++crop) {
        const float(&region)[4] = note.crops.regions[crop];
        unpackPicture(cropPictures + static_cast<size_t>(crop) * pixels * 4, width, height, input,
                      [](uint8_t byte) { return byte * kByteToUnit; });
        net.run();
        std::vector<float>& map = analysis.maps[crop];
        map.assign(output.begin(), output.begin() + pixels);
        for (int32_t before = 0; before < analysis.previousRegions.count; ++before)
            if (sameRegion(analysis.previousRegions.regions[before], region) &&
                analysis.previousMaps[before].size() == map.size())
                smoothProbability(map.data(), analysis.previousMaps[before].data(), pixels);

        findFigures(map.data(), width, height, region, static_cast<int32_t>(kConfirmingShare * pixels), analysis.work,
                    analysis.cropFigures);
        CropFinding& finding = analysis.findings[crop];
        std::copy(region, region + 4, finding.region);
        judgeCrop(analysis.cropFigures, finding);
        if (!finding.confirmed) continue;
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
}

FigureCrops nextCrops(CropAnalysis& analysis, int32_t pictureWidth, int32_t pictureHeight, float frameAspect) {
    const float pictureAspect = static_cast<float>(pictureWidth) / static_cast<float>(std::max(pictureHeight, 1));
    nextFigureList(analysis.findings, analysis.findingCount, analysis.wholeFigures, frameAspect, pictureAspect,
                   analysis.figures);
    FigureCrops crops;
    for (int32_t i = 0; i < analysis.figures.count; ++i) {
        const TrackedFigure& figure = analysis.figures.figures[i];
        if (figure.hasCrop) std::copy(figure.crop, figure.crop + 4, crops.regions[crops.count++]);
    }
    return crops;
}

}  // namespace fx
