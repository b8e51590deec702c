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
// A figure's box is mostly the detector's, which runs beyond a person small
// in the frame (a walker at a tenth of the frame's height fills some 0.84
// of it), and the person network misses such walkers when they are seen
// smaller than kFigureShareOfCrop of the crop. So a box of kSmallFigures[1]
// to kSmallFigures[2] frame heights fills kSmallFigureShareOfCrop of its
// crop, the share rising to it from kSmallFigures[0] and falling back from
// kSmallFigures[2] to kSmallFigures[3]. Below that, the few pixels of a far
// figure need the room around them: the detector's second look at a crop
// so tight rejects a person at 0.07 of the frame.
constexpr float kSmallFigureShareOfCrop = 0.85f;
constexpr float kSmallFigures[4] = {0.10f, 0.14f, 0.16f, 0.32f};

float figureShareOfCrop(float height) {
    const float* k = kSmallFigures;
    const float rise = std::clamp((height - k[0]) / (k[1] - k[0]), 0.0f, 1.0f);
    const float fall = std::clamp((k[3] - height) / (k[3] - k[2]), 0.0f, 1.0f);
    return kFigureShareOfCrop + (kSmallFigureShareOfCrop - kFigureShareOfCrop) * std::min(rise, fall);
}

// How far a figure's ideal crop may stray from the one it was found in, in
// crop heights (position) and as a ratio (size), before the crop moves.
constexpr float kCropSlack = 0.08f;
constexpr float kCropScaleSlack = 0.12f;

// The scales of a figure's crop (times the one that puts it at
// kFigureShareOfCrop) tried in turn while its crop's map shows less than
// the detector's person: the person network cuts one figure whole at one
// scale and only its chest at another a tenth apart, on a dark stage most
// of all, so a crop that shows part of the person is not kept.
constexpr float kCropScales[] = {1.0f, 0.9f, 1.1f};
constexpr int32_t kCropScaleCount = static_cast<int32_t>(sizeof kCropScales / sizeof kCropScales[0]);
// A crop's map of this share of the detector's person's height or more
// shows them whole: the detector's box runs beyond a small figure (a
// figure at 0.12 of the frame's height, cut whole, fills 0.83 to 0.85 of
// it).
constexpr float kWholeShown = 0.8f;

float boxHeight(const float (&box)[4]) { return box[3] - box[1]; }

bool overlaps(const float (&a)[4], const float (&b)[4]) {
    return a[0] < b[2] && b[0] < a[2] && a[1] < b[3] && b[1] < a[3];
}

// Two boxes show the same figure when their overlap is more than this share
// of the smaller one.
constexpr float kSameFigureShare = 0.3f;

float overlapArea(const float (&a)[4], const float (&b)[4]) {
    const float w = std::min(a[2], b[2]) - std::max(a[0], b[0]);
    const float h = std::min(a[3], b[3]) - std::max(a[1], b[1]);
    return w > 0.0f && h > 0.0f ? w * h : 0.0f;
}

// The share of the smaller box that lies inside the other.
float sharedShare(const float (&a)[4], const float (&b)[4]) {
    const float areaA = (a[2] - a[0]) * (a[3] - a[1]), areaB = (b[2] - b[0]) * (b[3] - b[1]);
    return overlapArea(a, b) / std::max(std::min(areaA, areaB), 1e-9f);
}

// Whether a figure's box has been placed (an empty one has no size).
bool placedBox(const float (&box)[4]) { return box[2] > box[0] && box[3] > box[1]; }

// The window a third of the crop `region` (x, y, w, h) wide and high,
// centred on (centreX, centreY), as a box.
void thirdOfCropAround(const float (&region)[4], float centreX, float centreY, float (&window)[4]) {
    window[0] = centreX - region[2] / 6.0f;
    window[1] = centreY - region[3] / 6.0f;
    window[2] = centreX + region[2] / 6.0f;
    window[3] = centreY + region[3] / 6.0f;
}

bool sameFigure(const float (&a)[4], const float (&b)[4]) { return sharedShare(a, b) > kSameFigureShare; }

// Whether two boxes are of about one height: within half as tall again.
bool alikeInSize(const float (&a)[4], const float (&b)[4]) {
    const float ratio = boxHeight(a) / std::max(boxHeight(b), 1e-6f);
    return ratio > 1.0f / 1.5f && ratio < 1.5f;
}

// Whether the detector's last box of the figure still shows where it is.
bool detectedRecently(const TrackedFigure& figure, double now) {
    return figure.detectedAt >= 0.0 && now >= figure.detectedAt && now - figure.detectedAt <= kDetectedBoxAge;
}

// After a look at the figure's crop while the detector sees the person:
// the share of the detector's box's height that the crop's map showed (none
// when it did not confirm the figure). Until one of the scales shows the
// person whole (kWholeShown), each look moves the figure on to the next
// scale; after the last the figure keeps the one that showed most. Returns
// whether the figure's next crop takes a new scale.
bool nextCropScale(const CropFinding& finding, TrackedFigure& figure) {
    if (figure.cropScaleSettled || boxHeight(figure.detectedBox) <= 0.0f) return false;
    const float shown = finding.confirmed && sameFigure(figure.detectedBox, finding.box)
                            ? boxHeight(finding.box) / boxHeight(figure.detectedBox)
                            : 0.0f;
    if (shown > figure.bestCropShown) {
        figure.bestCropShown = shown;
        figure.bestCropScale = figure.cropScale;
    }
    if (shown >= kWholeShown) {
        figure.cropScaleSettled = true;
        return false;
    }
    figure.cropScaleSettled = figure.cropScale + 1 == kCropScaleCount;
    figure.cropScale = figure.cropScaleSettled ? figure.bestCropScale : figure.cropScale + 1;
    return true;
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

bool cropForFigure(const float (&box)[4], float frameAspect, float pictureAspect, float (&crop)[4], float tallest,
                   float scale) {
    const float figureHeight = boxHeight(box);
    if (figureHeight >= tallest || figureHeight <= 0.0f) return false;
    const float height = std::min(1.0f, scale * figureHeight / figureShareOfCrop(figureHeight));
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

void figureMiddle(const CropFinding& finding, float (&middle)[4]) {
    const float(&r)[4] = finding.region;
    const float(&box)[4] = finding.figure.box;
    if (placedBox(box))
        thirdOfCropAround(r, 0.5f * (box[0] + box[2]), 0.5f * (box[1] + box[3]), middle);
    else
        thirdOfCropAround(r, r[0] + 0.5f * r[2], r[1] + 0.5f * r[3], middle);
}

void judgeCrop(const std::vector<FigureBox>& figures, CropFinding& finding) {
    float middle[4];
    figureMiddle(finding, middle);
    finding.confirmed = false;
    // Of the regions over the middle, the one that covers most of the
    // figure's box: a neighbour walking close by may be larger in the map.
    // Without a box, the largest (the regions come largest first).
    const float(&box)[4] = finding.figure.box;
    const bool placed = placedBox(box);
    // A crop kept inside the frame holds a figure by the frame's edge off its
    // own middle third; a region found only there, by the figure, is the
    // figure when it stands at least half the figure's height: a piece of it
    // would shrink the next crop around that piece.
    const float(&r)[4] = finding.region;
    float cropMiddle[4];
    thirdOfCropAround(r, r[0] + 0.5f * r[2], r[1] + 0.5f * r[3], cropMiddle);
    float most = -1.0f;
    for (const FigureBox& figure : figures) {
        if (!overlaps(figure.box, middle)) continue;
        if (placed && !overlaps(figure.box, cropMiddle) && boxHeight(figure.box) < 0.5f * boxHeight(box)) continue;
        const float covered = placed ? overlapArea(figure.box, box) : 0.0f;
        if (covered <= most) continue;
        most = covered;
        std::copy(figure.box, figure.box + 4, finding.box);
        finding.confirmed = true;
        if (!placed) return;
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

void nextFigureList(const CropFinding* findings, int32_t findingCount, const std::vector<DetectedPerson>* detected,
                    const std::vector<FigureBox>& wholeRegions, double captureTime, float frameAspect,
                    float pictureAspect, FigureList& list) {
    FigureList next;
    const auto forget = [captureTime](const RejectedCandidate& r) {
        return captureTime - r.at > kRejectionMemory || captureTime < r.at;
    };
    for (int32_t i = 0; i < list.rejectedCount; ++i)
        if (!forget(list.rejected[i])) next.rejected[next.rejectedCount++] = list.rejected[i];
    const auto reject = [&next, captureTime](const TrackedFigure& figure) {
        if (next.rejectedCount == kMaxRejectedCandidates) return;
        RejectedCandidate& rejected = next.rejected[next.rejectedCount++];
        std::copy(figure.box, figure.box + 4, rejected.box);
        rejected.sure = figure.sure;
        rejected.at = captureTime;
    };
    const auto rejectedLately = [&next](const DetectedPerson& person) {
        for (int32_t i = 0; i < next.rejectedCount; ++i) {
            const RejectedCandidate& rejected = next.rejected[i];
            const bool alike = sameFigure(rejected.box, person.box) && alikeInSize(rejected.box, person.box);
            if (alike && (rejected.sure || person.score < kSurePersonScore)) return true;
        }
        return false;
    };

    // The list's figures, then the detector's new ones.
    struct Entry {
        TrackedFigure figure;
        bool held = false;     // its crop missed it and its bridge holds it
        bool renewed = false;  // a detection of this picture overlapped it
        bool isNew = false;
        bool seenWhole = false;  // new, and the whole picture's map shows the same person
        bool rejected = false;
        bool rescaled = false;  // its crop's map showed part of the person: the next crop takes another scale
    };
    constexpr int kMostEntries = kMaxTrackedFigures + 16;
    Entry entries[kMostEntries];
    int32_t count = 0;
    for (int32_t i = 0; i < list.count; ++i) entries[count++].figure = list.figures[i];
    for (int32_t i = 0; i < findingCount; ++i) {
        const CropFinding& finding = findings[i];
        if (finding.listIndex < 0 || finding.listIndex >= list.count) continue;
        Entry& entry = entries[finding.listIndex];
        TrackedFigure& figure = entry.figure;
        figure.track = finding.figure.track;
        figure.lookedAt = captureTime;
        std::copy(finding.region, finding.region + 4, figure.crop);
        entry.held = finding.held;
        if (finding.verified != 0 && captureTime - figure.detectedAt <= kDetectionMemory)
            entry.rescaled = nextCropScale(finding, figure);
        if (finding.confirmed && finding.verified != 0) {
            std::copy(finding.box, finding.box + 4, figure.box);
            figure.confirmedAt = captureTime;
            // A crop that shows only part of the person (the legs lost in
            // the dark) would shrink the next crop around that part.
            if (figure.detectedBox[3] > figure.detectedBox[1] && sameFigure(figure.detectedBox, figure.box) &&
                boxHeight(figure.detectedBox) > boxHeight(figure.box) * (1.0f + kCropScaleSlack)) {
                figure.box[0] = std::min(figure.box[0], figure.detectedBox[0]);
                figure.box[1] = std::min(figure.box[1], figure.detectedBox[1]);
                figure.box[2] = std::max(figure.box[2], figure.detectedBox[2]);
                figure.box[3] = std::max(figure.box[3], figure.detectedBox[3]);
            }
        }
        if (finding.verified == 1) figure.looked = true;
        if (finding.verified == 0) {
            entry.rejected = true;
            reject(figure);
        }
    }
    if (detected) {
        for (const DetectedPerson& person : *detected) {
            if (person.score < kLeastPersonScore) continue;
            // The figure this person overlaps most, of those no detection
            // renewed yet and of about the person's size: a box around a
            // figure and the wall behind it is not that figure.
            // A figure is compared by its box and, while that is recent, by
            // the detector's last box of it, whichever shows the person more.
            int32_t best = -1;
            float bestShare = 0.0f;
            for (int32_t i = 0; i < count; ++i) {
                if (entries[i].renewed || entries[i].rejected) continue;
                const TrackedFigure& figure = entries[i].figure;
                float share = alikeInSize(figure.box, person.box) ? sharedShare(figure.box, person.box) : 0.0f;
                if (detectedRecently(figure, captureTime) && alikeInSize(figure.detectedBox, person.box))
                    share = std::max(share, sharedShare(figure.detectedBox, person.box));
                if (share > bestShare) best = i, bestShare = share;
            }
            const bool sure = person.score >= kSurePersonScore;
            if (best < 0 || bestShare <= kSameFigureShare) {
                if (rejectedLately(person) || count == kMostEntries) continue;
                best = count++;
                entries[best] = Entry{};
                entries[best].isNew = true;
            }
            Entry& entry = entries[best];
            entry.renewed = true;
            TrackedFigure& figure = entry.figure;
            // A figure its crop confirmed in this picture keeps that box,
            // whose outline places the next crop best, unless that box
            // lies off this person altogether (a neighbour's region).
            if (figure.confirmedAt != captureTime || !overlaps(figure.box, person.box))
                std::copy(person.box, person.box + 4, figure.box);
            if (entry.isNew) {
                // The whole picture's map of the same person, not of more
                // (a gable joined to them) nor of a part.
                for (const FigureBox& region : wholeRegions) {
                    const float ratio = boxHeight(region.box) / std::max(boxHeight(person.box), 1e-6f);
                    if (sharedShare(region.box, person.box) > 0.5f && ratio > 0.8f && ratio < 1.15f) {
                        std::copy(region.box, region.box + 4, figure.box);
                        entry.seenWhole = true;
                        break;
                    }
                }
            }
            std::copy(person.box, person.box + 4, figure.detectedBox);
            figure.detectedAt = captureTime;
            figure.sure = figure.sure || sure;
        }
    }

    // The figures that stay, each with its crop.
    TrackedFigure staying[kMostEntries];
    int32_t stayingCount = 0;
    for (int32_t i = 0; i < count; ++i) {
        const Entry& entry = entries[i];
        if (entry.rejected) continue;
        TrackedFigure figure = entry.figure;
        const double sinceDetected = captureTime - figure.detectedAt;
        // A clock that stepped back cannot say how long ago it was.
        if (sinceDetected < 0.0) figure.detectedAt = captureTime;
        const bool detectedLately = sinceDetected <= kDetectionMemory;
        // A performer at the frame's edge who is not seen any more has left.
        constexpr float kEdge = 0.01f;
        const bool atEdge = figure.box[0] < kEdge || figure.box[2] > 1.0f - kEdge || figure.box[3] > 1.0f - kEdge;
        if (!detectedLately && !(entry.held && !atEdge)) continue;
        // Two figures the detector saw lately are compared by its boxes of
        // them: a crop's map may join two people walking side by side, whom
        // the detector tells apart.
        bool duplicate = false;
        for (int32_t j = 0; j < stayingCount && !duplicate; ++j)
            duplicate = detectedRecently(staying[j], captureTime) && detectedRecently(figure, captureTime)
                            ? sameFigure(staying[j].detectedBox, figure.detectedBox)
                            : sameFigure(staying[j].box, figure.box);
        if (duplicate) continue;
        // A figure keeps the rule it had a little beyond the height that
        // gives it. A new one that the whole picture's map shows takes the
        // rule that its height there gives; any other starts with a crop up
        // to the same height as a figure with one, as the detector's box is
        // the whole person, often taller than a map of them.
        const bool drawnWhole = !entry.isNew && !figure.hasCrop;
        float tallest = kTallestCroppedFigure * (drawnWhole ? 1.0f - kRuleHysteresis : 1.0f + kRuleHysteresis);
        if (entry.seenWhole) tallest = kTallestCroppedFigure;
        float foundIn[4];
        std::copy(figure.crop, figure.crop + 4, foundIn);
        const bool hadCrop = figure.hasCrop;
        figure.hasCrop =
            cropForFigure(figure.box, frameAspect, pictureAspect, figure.crop, tallest, kCropScales[figure.cropScale]);
        // Until its crop has been looked at.
        figure.handedToCrop = figure.hasCrop && (drawnWhole || (figure.handedToCrop && figure.lookedAt != captureTime));
        // No crop can confirm a figure that tall: only a sure detection.
        if (!figure.hasCrop && !figure.sure) continue;
        if (figure.hasCrop && hadCrop && !entry.rescaled) {
            const float slack = kCropSlack * foundIn[3];
            const bool close = std::fabs(figure.crop[0] - foundIn[0]) < slack &&
                               std::fabs(figure.crop[1] - foundIn[1]) < slack &&
                               std::fabs(figure.crop[3] / foundIn[3] - 1.0f) < kCropScaleSlack;
            if (close) std::copy(foundIn, foundIn + 4, figure.crop);
        }
        staying[stayingCount++] = figure;
    }
    const auto person = [](const TrackedFigure& f) { return f.sure || f.looked; };
    std::stable_sort(staying, staying + stayingCount, [&person](const TrackedFigure& a, const TrackedFigure& b) {
        if (person(a) != person(b)) return person(a);
        return boxHeight(a.box) > boxHeight(b.box);
    });
    next.count = std::min(stayingCount, static_cast<int32_t>(kMaxTrackedFigures));
    std::copy(staying, staying + next.count, next.figures);
    list = next;
}

int32_t chooseCrops(const FigureList& list, int32_t (&chosen)[kMaxCropsPerPicture]) {
    int32_t order[kMaxTrackedFigures];
    int32_t count = 0;
    for (int32_t i = 0; i < list.count; ++i)
        if (list.figures[i].hasCrop) order[count++] = i;
    // The list runs from the tallest down: a stable sort keeps that among equals.
    std::stable_sort(order, order + count,
                     [&list](int32_t a, int32_t b) { return list.figures[a].lookedAt < list.figures[b].lookedAt; });
    count = std::min(count, static_cast<int32_t>(kMaxCropsPerPicture));
    std::copy(order, order + count, chosen);
    return count;
}

}  // namespace fx
