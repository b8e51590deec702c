#include "fx/subject/figures.h"

#include <algorithm>
#include <cmath>

#include "fx/subject/map_resample.h"

namespace fx {

namespace {

// The figure's share of its crop's height: small enough that a step or a
// raised arm stays inside, large enough that the figure is seen at about
// the size the network knows.
constexpr float kFigureShareOfCrop = 0.7f;
// How far a figure's ideal crop may stray from the one it was found in, in
// crop heights (position) and as a ratio (size), before the crop moves.
constexpr float kCropSlack = 0.08f;
constexpr float kCropScaleSlack = 0.12f;

float boxHeight(const float (&box)[4]) { return box[3] - box[1]; }

bool overlaps(const float (&a)[4], const float (&b)[4]) {
    return a[0] < b[2] && b[0] < a[2] && a[1] < b[3] && b[1] < a[3];
}

// Whether most of the smaller box lies inside the larger.
bool sameFigure(const float (&a)[4], const float (&b)[4]) {
    const float w = std::min(a[2], b[2]) - std::max(a[0], b[0]);
    const float h = std::min(a[3], b[3]) - std::max(a[1], b[1]);
    if (w <= 0.0f || h <= 0.0f) return false;
    const float areaA = (a[2] - a[0]) * (a[3] - a[1]), areaB = (b[2] - b[0]) * (b[3] - b[1]);
    return w * h > 0.3f * std::min(areaA, areaB);
}

}  // namespace

void findFigures(const float* map, int32_t width, int32_t height, const float (&region)[4], int32_t minPixels,
                 FigureWorkspace& work, std::vector<FigureBox>& figures) {
    figures.clear();
    if (width <= 0 || height <= 0) return;
    const int32_t n = width * height;
    work.labels.resize(n);
    work.stack.resize(n);  // every pixel is pushed at most once
    int32_t* labels = work.labels.data();
    int32_t* stack = work.stack.data();
    for (int32_t i = 0; i < n; ++i) labels[i] = map[i] >= 0.5f ? 0 : -1;
    int32_t nextLabel = 1;
    for (int32_t start = 0; start < n; ++start) {
        if (labels[start] != 0) continue;
        const int32_t label = nextLabel++;
        labels[start] = label;
        int32_t top = 0, count = 0;
        int32_t minX = width, maxX = -1, minY = height, maxY = -1;
        stack[top++] = start;
        const auto reach = [&](int32_t j) {
            if (labels[j] != 0) return;
            labels[j] = label;
            stack[top++] = j;
        };
        while (top > 0) {
            const int32_t i = stack[--top];
            const int32_t x = i % width, y = i / width;
            ++count;
            minX = std::min(minX, x), maxX = std::max(maxX, x);
            minY = std::min(minY, y), maxY = std::max(maxY, y);
            if (x > 0) reach(i - 1);
            if (x + 1 < width) reach(i + 1);
            if (y > 0) reach(i - width);
            if (y + 1 < height) reach(i + width);
        }
        if (count < minPixels) continue;
        // Network rows run from the top; input coordinates from the bottom.
        FigureBox figure;
        figure.box[0] = region[0] + region[2] * static_cast<float>(minX) / static_cast<float>(width);
        figure.box[2] = region[0] + region[2] * static_cast<float>(maxX + 1) / static_cast<float>(width);
        figure.box[1] = region[1] + region[3] * (1.0f - static_cast<float>(maxY + 1) / static_cast<float>(height));
        figure.box[3] = region[1] + region[3] * (1.0f - static_cast<float>(minY) / static_cast<float>(height));
        figure.pixels = count;
        figure.label = label;
        figures.push_back(figure);
    }
    std::stable_sort(figures.begin(), figures.end(),
                     [](const FigureBox& a, const FigureBox& b) { return a.pixels > b.pixels; });
}

bool cropForFigure(const float (&box)[4], float frameAspect, float pictureAspect, float (&crop)[4], float tallest) {
    const float figureHeight = boxHeight(box);
    if (figureHeight >= tallest || figureHeight <= 0.0f) return false;
    const float height = std::min(1.0f, figureHeight / kFigureShareOfCrop);
    // Texture units across for one unit up, so that the crop has the
    // picture's shape in the frame's pixels.
    const float width = std::min(1.0f, height * pictureAspect / std::max(frameAspect, 0.1f));
    const float centreX = 0.5f * (box[0] + box[2]), centreY = 0.5f * (box[1] + box[3]);
    crop[0] = std::clamp(centreX - 0.5f * width, 0.0f, 1.0f - width);
    crop[1] = std::clamp(centreY - 0.5f * height, 0.0f, 1.0f - height);
    crop[2] = width;
    crop[3] = height;
    return true;
}

void judgeCrop(const std::vector<FigureBox>& figures, CropFinding& finding) {
    const float* r = finding.region;
    const float middle[4] = {r[0] + r[2] / 3.0f, r[1] + r[3] / 3.0f, r[0] + 2.0f * r[2] / 3.0f,
                             r[1] + 2.0f * r[3] / 3.0f};
    finding.confirmed = false;
    // Largest first: the first region over the middle is the figure.
    for (const FigureBox& figure : figures) {
        if (!overlaps(figure.box, middle)) continue;
        std::copy(figure.box, figure.box + 4, finding.box);
        finding.confirmed = true;
        return;
    }
}

void carryIntoCrop(const float* map, int32_t width, int32_t height, const float (&from)[4], const float (&to)[4],
                   float* carried) {
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    resampleMap(
        map, width, height,
        [&](int32_t x) {
            const float u = to[0] + to[2] * (static_cast<float>(x) + 0.5f) / w;
            return (u - from[0]) / from[2] * w - 0.5f;
        },
        [&](int32_t y) {
            // Network rows run from the top; input coordinates from the bottom.
            const float v = to[1] + to[3] * (1.0f - (static_cast<float>(y) + 0.5f) / h);
            return (1.0f - (v - from[1]) / from[3]) * h - 0.5f;
        },
        carried);
}

void searchTile(int32_t index, float frameAspect, float pictureAspect, float (&tile)[4]) {
    struct Scale {
        int32_t across;  // tiles across and up
        float height;    // frame heights
    };
    constexpr Scale kScales[3] = {{3, 0.5f}, {5, 0.25f}, {7, 1.0f / 6.0f}};
    struct Place {
        float bottom;
        int32_t scale;
        int32_t cell;
    };
    Place places[kBottomSearchTiles + kOtherSearchTiles];
    int32_t count = 0;
    for (int32_t scale = 0; scale < 3; ++scale) {
        const int32_t across = kScales[scale].across;
        for (int32_t cell = 0; cell < across * across; ++cell) {
            const float bottom =
                (1.0f - kScales[scale].height) * static_cast<float>(cell / across) / static_cast<float>(across - 1);
            places[count++] = {bottom, scale, cell};
        }
    }
    // Cells run from left to right along each row: a stable sort keeps that.
    std::stable_sort(places, places + count, [](const Place& a, const Place& b) {
        return a.bottom < b.bottom || (a.bottom == b.bottom && a.scale < b.scale);
    });
    // The bottom rows are the first kBottomSearchTiles places.
    const int32_t step = ((index % kSearchSchedule) + kSearchSchedule) % kSearchSchedule;
    const Place& place = step % 2 == 0 ? places[(step / 2) % kBottomSearchTiles]
                                       : places[kBottomSearchTiles + (step / 2) % kOtherSearchTiles];
    const Scale& scale = kScales[place.scale];
    const float height = scale.height;
    const float width = std::min(1.0f, height * pictureAspect / std::max(frameAspect, 0.1f));
    const int32_t across = place.cell % scale.across;
    tile[0] = (1.0f - width) * static_cast<float>(across) / static_cast<float>(scale.across - 1);
    tile[1] = place.bottom;
    tile[2] = width;
    tile[3] = height;
}

void nextFigureList(const CropFinding* findings, int32_t findingCount, const std::vector<FigureBox>& candidates,
                    double captureTime, float frameAspect, float pictureAspect, FigureList& list) {
    FigureList next;
    const auto add = [&](const float(&box)[4], const float* foundIn, double confirmedAt, int32_t track) {
        for (int32_t i = 0; i < next.count; ++i)
            if (sameFigure(next.figures[i].box, box)) return;
        if (next.count == kMaxTrackedFigures) return;
        TrackedFigure& figure = next.figures[next.count++];
        std::copy(box, box + 4, figure.box);
        figure.confirmedAt = confirmedAt;
        figure.track = track;
        // A figure seen through a crop keeps one a little above the height that gives it.
        const float tallest = foundIn ? kTallestCroppedFigure * (1.0f + kRuleHysteresis) : kTallestCroppedFigure;
        figure.hasCrop = cropForFigure(box, frameAspect, pictureAspect, figure.crop, tallest);
        if (!figure.hasCrop || !foundIn) return;
        const float slack = kCropSlack * foundIn[3];
        const bool close = std::fabs(figure.crop[0] - foundIn[0]) < slack &&
                           std::fabs(figure.crop[1] - foundIn[1]) < slack &&
                           std::fabs(figure.crop[3] / foundIn[3] - 1.0f) < kCropScaleSlack;
        if (close) std::copy(foundIn, foundIn + 4, figure.crop);
    };
    for (int32_t i = 0; i < findingCount; ++i)
        if (findings[i].confirmed) add(findings[i].box, findings[i].region, captureTime, findings[i].figure.track);
    for (int32_t i = 0; i < findingCount; ++i) {
        const CropFinding& finding = findings[i];
        const TrackedFigure& held = finding.figure;
        if (finding.confirmed || !finding.held || held.confirmedAt < 0.0) continue;
        // A performer at the frame's edge who is not seen any more has left.
        constexpr float kEdge = 0.01f;
        if (held.box[0] < kEdge || held.box[2] > 1.0f - kEdge || held.box[3] > 1.0f - kEdge) continue;
        add(held.box, finding.region, held.confirmedAt, held.track);
    }
    for (const FigureBox& figure : candidates) add(figure.box, nullptr, -1.0, -1);
    std::stable_sort(next.figures, next.figures + next.count, [](const TrackedFigure& a, const TrackedFigure& b) {
        return boxHeight(a.box) > boxHeight(b.box);
    });
    list = next;
}

bool belongsToFigure(const FigureList& list, const float (&box)[4]) {
    for (int32_t i = 0; i < list.count; ++i) {
        const TrackedFigure& figure = list.figures[i];
        if (figure.confirmedAt < 0.0) continue;
        const float margin = 0.1f * boxHeight(figure.box);
        const float grown[4] = {figure.box[0] - margin, figure.box[1] - margin, figure.box[2] + margin,
                                figure.box[3] + margin};
        if (overlaps(grown, box)) return true;
    }
    return false;
}

}  // namespace fx
