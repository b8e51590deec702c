// Where the figures are and which crops look at them (fx/subject/figures.h):
// regions of a map as boxes in the input, the crop around a figure, what a
// crop's map says of its figure, and the list of figures from one result to
// the next.
#include "fx/subject/figures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr int32_t kWidth = 256, kHeight = 144;
constexpr float kWideFrame = 16.0f / 9.0f;
constexpr float kWidePicture = 256.0f / 144.0f;

// A map with rectangles of certainty (network order: row 0 at the top).
struct Rect {
    int x0, y0, x1, y1;  // pixels, inclusive
};
std::vector<float> mapWith(const std::vector<Rect>& rects) {
    std::vector<float> map(static_cast<size_t>(kWidth) * kHeight, 0.1f);
    for (const Rect& r : rects)
        for (int y = r.y0; y <= r.y1; ++y)
            for (int x = r.x0; x <= r.x1; ++x) map[static_cast<size_t>(y) * kWidth + x] = 0.9f;
    return map;
}

TEST(Figures, RegionsBecomeBoxesInTheInputLargestFirstAndSpecksAreLeftOut) {
    const std::vector<float> map = mapWith({{10, 100, 19, 139}, {100, 20, 139, 139}, {200, 5, 201, 6}});
    const float region[4] = {0.25f, 0.5f, 0.5f, 0.25f};
    fx::FigureWorkspace work;
    std::vector<fx::FigureBox> figures;
    fx::findFigures(map.data(), kWidth, kHeight, region, 10, work, figures);
    ASSERT_EQ(figures.size(), 2u);
    EXPECT_EQ(figures[0].pixels, 40 * 120);
    EXPECT_EQ(figures[1].pixels, 10 * 40);
    // Columns 100..139 of 256 across half the input from 0.25; rows 20..139
    // from the top of a region 0.25 high whose bottom is at 0.5.
    EXPECT_FLOAT_EQ(figures[0].box[0], 0.25f + 0.5f * 100.0f / 256.0f);
    EXPECT_FLOAT_EQ(figures[0].box[2], 0.25f + 0.5f * 140.0f / 256.0f);
    EXPECT_FLOAT_EQ(figures[0].box[1], 0.5f + 0.25f * (1.0f - 140.0f / 144.0f));
    EXPECT_FLOAT_EQ(figures[0].box[3], 0.5f + 0.25f * (1.0f - 20.0f / 144.0f));
}

struct CropCase {
    const char* what;
    float box[4];
    float frameAspect;
    bool cropped;
    float crop[4];
};

TEST(Figures, ACropShowsItsFigureAtSeventyPercentInThePicturesShapeInsideTheFrame) {
    const CropCase cases[] = {
        {"a small figure in the middle",
         {0.45f, 0.3f, 0.5f, 0.5f},
         kWideFrame,
         true,
         {0.475f - 0.142857f, 0.4f - 0.142857f, 0.285714f, 0.285714f}},
        {"its feet near the bottom: the crop stops at the frame",
         {0.45f, 0.04f, 0.5f, 0.34f},
         kWideFrame,
         true,
         {0.475f - 0.214286f, 0.0f, 0.428571f, 0.428571f}},
        {"at the right edge",
         {0.95f, 0.3f, 0.99f, 0.5f},
         kWideFrame,
         true,
         {1.0f - 0.285714f, 0.4f - 0.142857f, 0.285714f, 0.285714f}},
        {"a square frame: the crop is wider in texture units",
         {0.45f, 0.3f, 0.5f, 0.5f},
         1.0f,
         true,
         {0.475f - 0.253968f, 0.4f - 0.142857f, 0.507937f, 0.285714f}},
        {"a figure the whole picture shows large enough", {0.3f, 0.05f, 0.6f, 0.7f}, kWideFrame, false, {}},
    };
    for (const CropCase& c : cases) {
        SCOPED_TRACE(c.what);
        float crop[4] = {};
        ASSERT_EQ(fx::cropForFigure(c.box, c.frameAspect, kWidePicture, crop), c.cropped);
        if (!c.cropped) continue;
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(crop[i], c.crop[i], 1e-5f) << i;
    }
}

TEST(Figures, ACropConfirmsOnlyAPersonOverItsMiddle) {
    fx::CropFinding finding;
    const float region[4] = {0.2f, 0.1f, 0.3f, 0.3f};
    std::copy(region, region + 4, finding.region);
    // Largest first: a large region at the crop's edge, a smaller one over its middle.
    const std::vector<fx::FigureBox> figures = {{{0.2f, 0.1f, 0.25f, 0.4f}, 900}, {{0.32f, 0.12f, 0.38f, 0.35f}, 500}};
    fx::judgeCrop(figures, finding);
    ASSERT_TRUE(finding.confirmed);
    EXPECT_FLOAT_EQ(finding.box[0], 0.32f);
    fx::judgeCrop({figures[0]}, finding);
    EXPECT_FALSE(finding.confirmed) << "something at the edge of the crop is not the figure it was drawn for";
    fx::judgeCrop({}, finding);
    EXPECT_FALSE(finding.confirmed);
}

TEST(Figures, TheListHoldsConfirmedFiguresThenNewOnesFromTheWholePictureLargestFirst) {
    fx::FigureList list;
    fx::CropFinding findings[2];
    // A still figure found again in the crop it was drawn in.
    const float box[4] = {0.45f, 0.3f, 0.5f, 0.5f};
    ASSERT_TRUE(fx::cropForFigure(box, kWideFrame, kWidePicture, findings[0].region));
    findings[0].region[0] += 0.01f;  // a crop placed a little differently before
    findings[0].confirmed = true;
    std::copy(box, box + 4, findings[0].box);
    findings[0].figure.confirmedAt = 9.9;
    // A crop that found nobody: its figure is not carried over.
    const float gone[4] = {0.1f, 0.1f, 0.15f, 0.3f};
    ASSERT_TRUE(fx::cropForFigure(gone, kWideFrame, kWidePicture, findings[1].region));
    const std::vector<fx::FigureBox> whole = {
        {{0.44f, 0.31f, 0.5f, 0.49f}, 300},  // the confirmed figure, as the whole picture saw it
        {{0.7f, 0.05f, 0.8f, 0.45f}, 200},   // a taller one that no crop covers yet
        {{0.2f, 0.6f, 0.22f, 0.64f}, 20},
        {{0.05f, 0.6f, 0.07f, 0.64f}, 15},  // one more than the list holds
    };
    fx::nextFigureList(findings, 2, whole, 10.0, kWideFrame, kWidePicture, list);
    ASSERT_EQ(list.count, 3);
    EXPECT_FLOAT_EQ(list.figures[0].box[0], 0.7f);
    EXPECT_FLOAT_EQ(list.figures[1].box[0], 0.45f);
    EXPECT_FLOAT_EQ(list.figures[2].box[0], 0.2f);
    EXPECT_TRUE(list.figures[1].hasCrop);
    EXPECT_FLOAT_EQ(list.figures[1].crop[0], findings[0].region[0]) << "a still figure keeps its crop";
    EXPECT_EQ(list.figures[1].confirmedAt, 10.0);
    EXPECT_LT(list.figures[0].confirmedAt, 0.0)
        << "what the whole picture found is a candidate until a crop confirms it";
    const float window[4] = {0.69f, 0.3f, 0.72f, 0.35f};
    EXPECT_FALSE(fx::belongsToFigure(list, window)) << "a candidate draws nothing";
    const float hand[4] = {0.5f, 0.4f, 0.51f, 0.42f};
    EXPECT_TRUE(fx::belongsToFigure(list, hand)) << "a piece beside a confirmed figure is part of it";
}

struct HoldCase {
    const char* what;
    float box[4];
    double confirmedAt;
    bool held;  // by the figure's own bridge
    bool stays;
};

TEST(Figures, AFigureItsCropMissesStaysWhileItsBridgeHoldsItUnlessItWasAtTheEdge) {
    const HoldCase cases[] = {
        {"held", {0.4f, 0.05f, 0.45f, 0.3f}, 9.5, true, true},
        {"let go (a cut, or the picture under it changed)", {0.4f, 0.05f, 0.45f, 0.3f}, 9.9, false, false},
        {"held at the left edge", {0.0f, 0.05f, 0.05f, 0.3f}, 9.9, true, false},
        {"held at the right edge", {0.95f, 0.05f, 1.0f, 0.3f}, 9.9, true, false},
        {"a candidate its crop did not confirm", {0.4f, 0.05f, 0.45f, 0.3f}, -1.0, true, false},
    };
    for (const HoldCase& c : cases) {
        SCOPED_TRACE(c.what);
        fx::CropFinding finding;
        std::copy(c.box, c.box + 4, finding.figure.box);
        finding.figure.confirmedAt = c.confirmedAt;
        finding.figure.track = 2;
        finding.held = c.held;
        ASSERT_TRUE(fx::cropForFigure(c.box, kWideFrame, kWidePicture, finding.region));
        fx::FigureList list;
        fx::nextFigureList(&finding, 1, {}, 10.0, kWideFrame, kWidePicture, list);
        ASSERT_EQ(list.count, c.stays ? 1 : 0);
        if (!c.stays) continue;
        EXPECT_EQ(list.figures[0].confirmedAt, c.confirmedAt);
        EXPECT_EQ(list.figures[0].track, 2) << "a held figure keeps its record";
    }
}

struct CarryCase {
    const char* what;
    float from[4];
    float to[4];
};

TEST(Figures, AMapIsCarriedIntoAnotherCropWhereItShowsTheSamePlaces) {
    // A map of one region whose value is a linear function of the input's
    // coordinates: carried into another region, each pixel must hold the
    // value of its own place, wherever both regions overlap.
    constexpr int32_t kW = 64, kH = 36;
    const auto valueAt = [](float u, float v) { return 0.3f * u + 0.7f * v; };
    const CarryCase cases[] = {
        {"the same crop", {0.2f, 0.1f, 0.3f, 0.3f}, {0.2f, 0.1f, 0.3f, 0.3f}},
        {"moved right and up", {0.2f, 0.1f, 0.3f, 0.3f}, {0.25f, 0.13f, 0.3f, 0.3f}},
        {"moved and a little larger", {0.2f, 0.1f, 0.3f, 0.3f}, {0.18f, 0.08f, 0.33f, 0.33f}},
    };
    for (const CarryCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<float> map(kW * kH), carried(kW * kH);
        for (int32_t y = 0; y < kH; ++y)
            for (int32_t x = 0; x < kW; ++x)
                map[y * kW + x] =
                    valueAt(c.from[0] + c.from[2] * (x + 0.5f) / kW, c.from[1] + c.from[3] * (1.0f - (y + 0.5f) / kH));
        fx::carryIntoCrop(map.data(), kW, kH, c.from, c.to, carried.data());
        int32_t checked = 0;
        for (int32_t y = 0; y < kH; ++y)
            for (int32_t x = 0; x < kW; ++x) {
                const float u = c.to[0] + c.to[2] * (x + 0.5f) / kW, v = c.to[1] + c.to[3] * (1.0f - (y + 0.5f) / kH);
                // Places whose four nearest source pixels all lie inside the source.
                const float sx = (u - c.from[0]) / c.from[2] * kW - 0.5f;
                const float sy = (1.0f - (v - c.from[1]) / c.from[3]) * kH - 0.5f;
                if (sx < 0.0f || sy < 0.0f || sx > kW - 1 || sy > kH - 1) continue;
                ASSERT_NEAR(carried[y * kW + x], valueAt(u, v), 1e-4f) << x << ", " << y;
                ++checked;
            }
        EXPECT_GT(checked, kW * kH / 2);
    }
}

TEST(Figures, SearchTilesCoverTheFrameAtEachScaleAndReturnToTheBottomEveryOtherTile) {
    constexpr int kSteps = 64;
    const float kScaleHeights[3] = {0.5f, 0.25f, 1.0f / 6.0f};
    bool covered[3][kSteps][kSteps] = {};
    float lastBottom = 0.0f;
    for (int index = 0; index < 2 * fx::kOtherSearchTiles; ++index) {
        SCOPED_TRACE(index);
        float tile[4];
        fx::searchTile(index, kWideFrame, kWidePicture, tile);
        EXPECT_GE(tile[0], 0.0f);
        EXPECT_LE(tile[0] + tile[2], 1.0f + 1e-6f);
        EXPECT_LE(tile[1] + tile[3], 1.0f + 1e-6f);
        EXPECT_NEAR(tile[2] * kWideFrame / tile[3], kWidePicture, 1e-4f);
        if (index % 2 == 0) {
            EXPECT_EQ(tile[1], 0.0f) << "every other tile stands where performers stand";
        } else {
            EXPECT_GE(tile[1], lastBottom) << "the rest of the frame is swept from the bottom up";
            lastBottom = tile[1];
        }
        int scale = 0;
        while (scale < 3 && std::fabs(tile[3] - kScaleHeights[scale]) > 1e-6f) ++scale;
        ASSERT_LT(scale, 3) << "a tile of no scale: " << tile[3];
        for (int y = 0; y < kSteps; ++y)
            for (int x = 0; x < kSteps; ++x) {
                const float u = (x + 0.5f) / kSteps, v = (y + 0.5f) / kSteps;
                if (u >= tile[0] && u <= tile[0] + tile[2] && v >= tile[1] && v <= tile[1] + tile[3])
                    covered[scale][y][x] = true;
            }
    }
    for (int scale = 0; scale < 3; ++scale)
        for (int y = 0; y < kSteps; ++y)
            for (int x = 0; x < kSteps; ++x) ASSERT_TRUE(covered[scale][y][x]) << scale << ": " << x << ", " << y;
    float first[4], again[4];
    fx::searchTile(0, kWideFrame, kWidePicture, first);
    fx::searchTile(fx::kSearchSchedule, kWideFrame, kWidePicture, again);
    EXPECT_EQ(first[3], 0.5f) << "the largest tiles first";
    for (int i = 0; i < 4; ++i) EXPECT_EQ(first[i], again[i]) << "the schedule repeats";
}

}  // namespace
