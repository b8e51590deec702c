// Where the figures are and which crops look at them (fx/subject/figures.h):
// regions of a map as boxes in the input, the crop around a figure, what a
// crop's map says of its figure, and the list of figures from one result to
// the next.
#include "fx/subject/figures.h"

#include <gtest/gtest.h>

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
    // A crop that found nobody: its figure is not carried over.
    const float gone[4] = {0.1f, 0.1f, 0.15f, 0.3f};
    ASSERT_TRUE(fx::cropForFigure(gone, kWideFrame, kWidePicture, findings[1].region));
    const std::vector<fx::FigureBox> whole = {
        {{0.44f, 0.31f, 0.5f, 0.49f}, 300},  // the confirmed figure, as the whole picture saw it
        {{0.7f, 0.05f, 0.8f, 0.45f}, 200},   // a taller one that no crop covers yet
        {{0.2f, 0.6f, 0.22f, 0.64f}, 20},
        {{0.05f, 0.6f, 0.07f, 0.64f}, 15},  // one more than the list holds
    };
    fx::nextFigureList(findings, 2, whole, kWideFrame, kWidePicture, list);
    ASSERT_EQ(list.count, 3);
    EXPECT_FLOAT_EQ(list.figures[0].box[0], 0.7f);
    EXPECT_FLOAT_EQ(list.figures[1].box[0], 0.45f);
    EXPECT_FLOAT_EQ(list.figures[2].box[0], 0.2f);
    EXPECT_TRUE(list.figures[1].hasCrop);
    EXPECT_FLOAT_EQ(list.figures[1].crop[0], findings[0].region[0]) << "a still figure keeps its crop";
}

}  // namespace
