// Where the figures are and which crops look at them (fx/subject/figures.h):
// regions of a map as boxes in the input, the crop around a figure, what a
// crop's map says of its figure, and the list of figures from one result to
// the next.
#include "fx/subject/figures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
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

TEST(Figures, ACropShowsItsFigureInThePicturesShapeInsideTheFrame) {
    // Figures 0.15 of the frame tall fill 0.85 of their crop, 0.35 tall 0.7.
    const float small = 0.15f / 0.85f;
    const CropCase cases[] = {
        {"a small figure in the middle",
         {0.45f, 0.3f, 0.5f, 0.45f},
         kWideFrame,
         true,
         {0.475f - 0.5f * small, 0.375f - 0.5f * small, small, small}},
        {"its feet near the bottom: the crop stops at the frame",
         {0.45f, 0.04f, 0.5f, 0.39f},
         kWideFrame,
         true,
         {0.475f - 0.25f, 0.0f, 0.5f, 0.5f}},
        {"at the right edge",
         {0.95f, 0.3f, 0.99f, 0.45f},
         kWideFrame,
         true,
         {1.0f - small, 0.375f - 0.5f * small, small, small}},
        {"a square frame: the crop is wider in texture units",
         {0.45f, 0.3f, 0.5f, 0.45f},
         1.0f,
         true,
         {0.475f - 0.5f * small * kWideFrame, 0.375f - 0.5f * small, small * kWideFrame, small}},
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

TEST(Figures, AWalkerSmallInTheFrameFillsMoreOfTheirCropThanAFarOrATallFigure) {
    // The figure's height (frame heights) and its share of its crop's height.
    const struct {
        float height;
        float share;
    } cases[] = {{0.07f, 0.7f},  {0.1f, 0.7f},    {0.12f, 0.775f}, {0.14f, 0.85f},
                 {0.16f, 0.85f}, {0.24f, 0.775f}, {0.32f, 0.7f},   {0.5f, 0.7f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.height);
        const float box[4] = {0.4f, 0.2f, 0.45f, 0.2f + c.height};
        float crop[4] = {};
        ASSERT_TRUE(fx::cropForFigure(box, kWideFrame, kWidePicture, crop));
        EXPECT_NEAR(crop[3], c.height / c.share, 1e-5f);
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
    // Drawn for a figure over its middle: the same.
    const float figureBox[4] = {0.32f, 0.12f, 0.38f, 0.35f};
    std::copy(figureBox, figureBox + 4, finding.figure.box);
    fx::judgeCrop({figures[0]}, finding);
    EXPECT_FALSE(finding.confirmed) << "something at the edge of the crop is not the figure it was drawn for";
}

// A crop is kept inside the frame: by the frame's left edge its figure
// stands off its middle, by that edge, and is still the figure; a piece of
// it there (less than half its height) is not.
TEST(Figures, ACropByTheFramesEdgeConfirmsItsFigureBesideItsMiddle) {
    fx::CropFinding finding;
    const float region[4] = {0.0f, 0.1f, 0.3f, 0.3f};
    std::copy(region, region + 4, finding.region);
    const float figureBox[4] = {0.01f, 0.12f, 0.07f, 0.37f};
    std::copy(figureBox, figureBox + 4, finding.figure.box);
    const fx::FigureBox figure = {{0.01f, 0.12f, 0.07f, 0.36f}, 600};
    const fx::FigureBox piece = {{0.02f, 0.25f, 0.06f, 0.33f}, 200};
    fx::judgeCrop({figure}, finding);
    ASSERT_TRUE(finding.confirmed);
    EXPECT_FLOAT_EQ(finding.box[3], 0.36f);
    fx::judgeCrop({piece}, finding);
    EXPECT_FALSE(finding.confirmed) << "a piece of the figure would shrink its next crop around it";
}

TEST(Figures, ACropByTheFramesEdgeConfirmsItsFigureWhereItStandsOffTheCropsMiddle) {
    // A walker at the right edge: the crop around them stops at the frame,
    // so that they stand in its right third.
    fx::CropFinding finding;
    const float region[4] = {0.7f, 0.3f, 0.3f, 0.3f};
    std::copy(region, region + 4, finding.region);
    const float walker[4] = {0.94f, 0.35f, 0.98f, 0.55f};
    std::copy(walker, walker + 4, finding.figure.box);
    float middle[4];
    fx::figureMiddle(finding, middle);
    EXPECT_NEAR(middle[0], 0.96f - 0.05f, 1e-6f);
    EXPECT_NEAR(middle[2], 0.96f + 0.05f, 1e-6f);
    EXPECT_NEAR(middle[1], 0.45f - 0.05f, 1e-6f);
    // The walker's region confirms them; a larger one over the crop's own
    // middle, someone else, does not.
    const std::vector<fx::FigureBox> figures = {{{0.8f, 0.35f, 0.86f, 0.55f}, 900},
                                                {{0.945f, 0.36f, 0.975f, 0.54f}, 400}};
    fx::judgeCrop(figures, finding);
    ASSERT_TRUE(finding.confirmed);
    EXPECT_FLOAT_EQ(finding.box[0], 0.945f);
    fx::judgeCrop({figures[0]}, finding);
    EXPECT_FALSE(finding.confirmed);
    // A larger neighbour walking close by reaches over where the walker
    // stands: the walker's own region, which covers more of their box, is
    // theirs.
    const std::vector<fx::FigureBox> close = {{{0.9f, 0.34f, 0.95f, 0.56f}, 1200}, figures[1]};
    fx::judgeCrop(close, finding);
    ASSERT_TRUE(finding.confirmed);
    EXPECT_FLOAT_EQ(finding.box[0], 0.945f);
    // Without a box of its figure, the crop's middle third.
    fx::CropFinding unplaced;
    std::copy(region, region + 4, unplaced.region);
    fx::figureMiddle(unplaced, middle);
    EXPECT_NEAR(middle[0], 0.8f, 1e-6f);
    EXPECT_NEAR(middle[3], 0.5f, 1e-6f);
}

fx::DetectedPerson detection(float x0, float y0, float x1, float y1, float score) {
    fx::DetectedPerson person;
    person.box[0] = x0, person.box[1] = y0, person.box[2] = x1, person.box[3] = y1;
    person.score = score;
    return person;
}

// The list after one picture whose crops are `findings` and whose people
// picture the detector found `detected` in.
void nextList(fx::FigureList& list, const std::vector<fx::CropFinding>& findings,
              const std::vector<fx::DetectedPerson>* detected, double at) {
    fx::nextFigureList(findings.data(), static_cast<int32_t>(findings.size()), detected, {}, at, kWideFrame,
                       kWidePicture, list);
}

// What the crop around the list's figure `index` found.
fx::CropFinding cropOf(const fx::FigureList& list, int32_t index, bool confirmed, bool held = false) {
    fx::CropFinding finding;
    finding.figure = list.figures[index];
    finding.listIndex = index;
    std::copy(list.figures[index].crop, list.figures[index].crop + 4, finding.region);
    finding.confirmed = confirmed;
    finding.held = held;
    std::copy(list.figures[index].box, list.figures[index].box + 4, finding.box);
    return finding;
}

TEST(Figures, OnlyWhatTheDetectorScoresAsAPersonBecomesAFigureAndStaysOneOnlyIfItsSecondLookFindsThem) {
    fx::FigureList list;
    const std::vector<fx::DetectedPerson> detected = {
        detection(0.7f, 0.05f, 0.8f, 0.45f, 0.6f),    // a person, sure
        detection(0.2f, 0.05f, 0.23f, 0.15f, 0.05f),  // a far one, or an urn
        detection(0.5f, 0.05f, 0.52f, 0.1f, 0.005f),  // too faint to look at
        detection(0.0f, 0.05f, 0.5f, 0.95f, 0.05f),   // too tall for a crop, and unsure
    };
    nextList(list, {}, &detected, 1.0);
    ASSERT_EQ(list.count, 2);
    EXPECT_FLOAT_EQ(list.figures[0].box[0], 0.7f);
    EXPECT_TRUE(list.figures[0].sure);
    EXPECT_TRUE(list.figures[0].hasCrop);
    EXPECT_FLOAT_EQ(list.figures[1].box[0], 0.2f);
    EXPECT_FALSE(list.figures[1].sure);
    EXPECT_FALSE(list.figures[0].looked || list.figures[1].looked) << "neither is looked at again yet";
    EXPECT_EQ(list.figures[0].detectedAt, 1.0);

    // Their crops: the detector, looking again, finds a person in the
    // first, and no one in the second, whatever its crop's map shows.
    fx::CropFinding person = cropOf(list, 0, true);
    person.verified = 1;
    fx::CropFinding urn = cropOf(list, 1, true);
    urn.verified = 0;
    nextList(list, {person, urn}, nullptr, 1.05);
    ASSERT_EQ(list.count, 1) << "a figure the second look rejects goes";
    EXPECT_TRUE(list.figures[0].looked);
    EXPECT_EQ(list.figures[0].confirmedAt, 1.05);
    nextList(list, {}, &detected, 1.2);
    EXPECT_EQ(list.count, 1) << "and is not looked at again at once";
    nextList(list, {}, &detected, 3.2);
    ASSERT_EQ(list.count, 2) << "but again after a while";

    // A far performer: the second look finds them.
    fx::CropFinding far = cropOf(list, 1, true);
    far.verified = 1;
    nextList(list, {far}, nullptr, 3.25);
    ASSERT_EQ(list.count, 2);
    EXPECT_TRUE(list.figures[1].looked);
    EXPECT_EQ(list.figures[1].confirmedAt, 3.25);
}

TEST(Figures, TwoPeopleSideBySideStayTwoFiguresWhenOneCropsMapJoinsThem) {
    fx::FigureList list;
    const std::vector<fx::DetectedPerson> apart = {detection(0.40f, 0.3f, 0.44f, 0.45f, 0.4f),
                                                   detection(0.45f, 0.3f, 0.49f, 0.45f, 0.3f)};
    nextList(list, {}, &apart, 1.0);
    ASSERT_EQ(list.count, 2);
    // The first one's crop: its map joins the two into one region.
    fx::CropFinding joined = cropOf(list, list.figures[0].box[0] < 0.42f ? 0 : 1, true);
    joined.box[0] = 0.40f, joined.box[2] = 0.49f;
    joined.verified = 1;
    fx::CropFinding other = cropOf(list, joined.listIndex == 0 ? 1 : 0, true);
    other.verified = 1;
    nextList(list, {joined, other}, nullptr, 1.05);
    ASSERT_EQ(list.count, 2);
    // The detector, a moment later, still tells them apart: both figures
    // stay, each renewed by its own person.
    const std::vector<fx::DetectedPerson> later = {detection(0.405f, 0.3f, 0.445f, 0.45f, 0.4f),
                                                   detection(0.455f, 0.3f, 0.495f, 0.45f, 0.3f)};
    for (double at : {1.2, 1.4, 1.6}) {
        SCOPED_TRACE(at);
        nextList(list, {}, &later, at);
        ASSERT_EQ(list.count, 2);
        float lefts[2] = {list.figures[0].detectedBox[0], list.figures[1].detectedBox[0]};
        std::sort(lefts, lefts + 2);
        EXPECT_FLOAT_EQ(lefts[0], 0.405f);
        EXPECT_FLOAT_EQ(lefts[1], 0.455f);
        EXPECT_TRUE(list.figures[0].looked && list.figures[1].looked) << "neither is taken for a new figure";
    }
    // A crop that confirmed its figure on a neighbour's region, off the
    // person the detector then finds there: the figure takes the
    // detector's box.
    fx::CropFinding astray = cropOf(list, 0, true);
    astray.box[0] = list.figures[0].detectedBox[0] < 0.43f ? 0.455f : 0.405f;
    astray.box[2] = astray.box[0] + 0.04f;
    const float own = list.figures[0].detectedBox[0];
    nextList(list, {astray}, &later, 1.65);
    ASSERT_EQ(list.count, 2);
    int32_t mine = list.figures[0].detectedBox[0] == own ? 0 : 1;
    EXPECT_FLOAT_EQ(list.figures[mine].box[0], own);
    // One detector box inside another (a far person and a box around the
    // façade behind them) is one figure still.
    fx::FigureList nested;
    const std::vector<fx::DetectedPerson> inside = {detection(0.40f, 0.3f, 0.50f, 0.5f, 0.3f),
                                                    detection(0.42f, 0.32f, 0.47f, 0.46f, 0.2f)};
    nextList(nested, {}, &inside, 1.0);
    EXPECT_EQ(nested.count, 1);
}

struct StayCase {
    const char* what;
    float box[4];
    double since;  // seconds since the last detection over it
    bool held;     // by the figure's own bridge
    bool stays;
};

TEST(Figures, AFigureStaysWhileADetectionOverlappedItLatelyOrItsBridgeHoldsIt) {
    const StayCase cases[] = {
        {"detected lately", {0.4f, 0.05f, 0.45f, 0.3f}, 0.9, false, true},
        {"not detected for a while", {0.4f, 0.05f, 0.45f, 0.3f}, 1.1, false, false},
        {"not detected for a while, held by its bridge", {0.4f, 0.05f, 0.45f, 0.3f}, 1.1, true, true},
        {"held at the left edge", {0.0f, 0.05f, 0.05f, 0.3f}, 1.1, true, false},
        {"held at the right edge", {0.95f, 0.05f, 1.0f, 0.3f}, 1.1, true, false},
    };
    for (const StayCase& c : cases) {
        SCOPED_TRACE(c.what);
        fx::FigureList list;
        const std::vector<fx::DetectedPerson> detected = {detection(c.box[0], c.box[1], c.box[2], c.box[3], 0.5f)};
        nextList(list, {}, &detected, 10.0);
        ASSERT_EQ(list.count, 1);
        nextList(list, {cropOf(list, 0, true)}, nullptr, 10.05);
        list.figures[0].track = 2;
        const std::vector<fx::DetectedPerson> none;
        nextList(list, {cropOf(list, 0, false, c.held)}, &none, 10.0 + c.since);
        ASSERT_EQ(list.count, c.stays ? 1 : 0);
        if (!c.stays) continue;
        EXPECT_EQ(list.figures[0].track, 2) << "a figure keeps its record";
        EXPECT_EQ(list.figures[0].confirmedAt, 10.05);
    }
}

TEST(Figures, ADetectionRenewsTheFigureItOverlapsAndAStillFigureKeepsItsCrop) {
    fx::FigureList list;
    const std::vector<fx::DetectedPerson> first = {detection(0.45f, 0.3f, 0.5f, 0.5f, 0.5f)};
    nextList(list, {}, &first, 1.0);
    ASSERT_EQ(list.count, 1);
    const float crop[4] = {list.figures[0].crop[0], list.figures[0].crop[1], list.figures[0].crop[2],
                           list.figures[0].crop[3]};
    // Its crop finds it a little narrower; the detector a moment later a
    // little wider: one figure, the same crop.
    fx::CropFinding finding = cropOf(list, 0, true);
    finding.box[0] = 0.455f;
    nextList(list, {finding}, nullptr, 1.05);
    const std::vector<fx::DetectedPerson> again = {detection(0.445f, 0.3f, 0.505f, 0.51f, 0.5f)};
    nextList(list, {}, &again, 1.2);
    ASSERT_EQ(list.count, 1);
    EXPECT_EQ(list.figures[0].detectedAt, 1.2);
    for (int c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(list.figures[0].crop[c], crop[c]) << "a still figure keeps its crop";
    // A crop that shows only the upper half of the person does not shrink
    // the next crop around that half.
    fx::CropFinding half = cropOf(list, 0, true);
    half.box[1] = 0.4f;
    nextList(list, {half}, nullptr, 1.25);
    EXPECT_LE(list.figures[0].box[1], 0.3f);
}

// What one look at a figure's crop showed of the detector's person, and the
// height of the figure's next crop (times the one that puts the person at
// 70 % of it).
struct ScaleLook {
    const char* what;
    bool confirmed;
    float box[4];  // the crop map's region over the figure
    float nextCrop;
};

TEST(Figures, ACropThatShowsPartOfThePersonIsTriedAtOtherScalesAndTheOneShowingMostKept) {
    const float person[4] = {0.2f, 0.05f, 0.4f, 0.6f};
    const float atSeventyPercent = (person[3] - person[1]) / 0.7f;
    const ScaleLook partly[] = {
        {"the chest", true, {0.25f, 0.3f, 0.35f, 0.5f}, 0.9f},
        {"down to the knees", true, {0.2f, 0.2f, 0.4f, 0.6f}, 1.1f},
        {"nothing", false, {}, 0.9f},
        {"the chest again, once every scale was tried", true, {0.25f, 0.3f, 0.35f, 0.5f}, 0.9f},
    };
    const ScaleLook wholeAtOnce[] = {
        {"the whole person", true, {0.2f, 0.06f, 0.4f, 0.6f}, 1.0f},
        {"the chest, once a scale showed the whole person", true, {0.25f, 0.3f, 0.35f, 0.5f}, 1.0f},
    };
    struct Sequence {
        const char* what;
        const ScaleLook* looks;
        size_t count;
    };
    const Sequence sequences[] = {{"partly seen", partly, std::size(partly)},
                                  {"seen whole at once", wholeAtOnce, std::size(wholeAtOnce)}};
    for (const Sequence& sequence : sequences) {
        SCOPED_TRACE(sequence.what);
        fx::FigureList list;
        const std::vector<fx::DetectedPerson> detected = {detection(person[0], person[1], person[2], person[3], 0.6f)};
        nextList(list, {}, &detected, 1.0);
        ASSERT_EQ(list.count, 1);
        ASSERT_TRUE(list.figures[0].hasCrop);
        EXPECT_NEAR(list.figures[0].crop[3], atSeventyPercent, 1e-5f);
        double at = 1.0;
        for (size_t i = 0; i < sequence.count; ++i) {
            const ScaleLook& look = sequence.looks[i];
            SCOPED_TRACE(look.what);
            fx::CropFinding finding = cropOf(list, 0, look.confirmed);
            std::copy(look.box, look.box + 4, finding.box);
            finding.verified = i == 0 ? 1 : -1;
            at += 0.05;
            nextList(list, {finding}, nullptr, at);
            ASSERT_EQ(list.count, 1);
            EXPECT_NEAR(list.figures[0].crop[3], look.nextCrop * atSeventyPercent, 1e-5f);
        }
    }
}

TEST(Figures, EightPeopleAreFollowedTheSureBeforeTheOthersAndTheCropsGoRoundThem) {
    fx::FigureList list;
    std::vector<fx::DetectedPerson> detected;
    // Ten people of different heights across the frame, and a taller unsure one.
    for (int i = 0; i < 10; ++i)
        detected.push_back(detection(0.02f + 0.095f * i, 0.05f, 0.06f + 0.095f * i, 0.2f + 0.01f * i, 0.5f));
    detected.push_back(detection(0.5f, 0.6f, 0.52f, 0.9f, 0.05f));
    nextList(list, {}, &detected, 1.0);
    ASSERT_EQ(list.count, fx::kMaxTrackedFigures);
    for (int32_t i = 0; i < list.count; ++i) {
        EXPECT_TRUE(list.figures[i].sure) << "the sure ones push the taller unsure one out";
        if (i > 0) {
            EXPECT_GE(list.figures[i - 1].box[3], list.figures[i].box[3]) << "largest first";
        }
    }
    // The crops go round the eight: each picture the kMaxCropsPerPicture
    // looked at least lately (never, first), the taller first among equals,
    // so that none waits more than one picture for its crop.
    static_assert(2 * fx::kMaxCropsPerPicture >= fx::kMaxTrackedFigures, "every figure is looked at in two pictures");
    int32_t looked[fx::kMaxTrackedFigures] = {};
    int32_t lastLook[fx::kMaxTrackedFigures] = {};
    double at = 1.0;
    for (int picture = 0; picture < 4; ++picture) {
        int32_t chosen[fx::kMaxCropsPerPicture];
        const int32_t count = fx::chooseCrops(list, chosen);
        ASSERT_EQ(count, fx::kMaxCropsPerPicture);
        if (picture == 0) {
            for (int32_t i = 0; i < count; ++i) EXPECT_EQ(chosen[i], i) << "the tallest first";
        }
        std::vector<fx::CropFinding> findings;
        for (int32_t i = 0; i < count; ++i) {
            ++looked[chosen[i]];
            lastLook[chosen[i]] = picture + 1;
            findings.push_back(cropOf(list, chosen[i], true));
        }
        for (int32_t i = 0; i < fx::kMaxTrackedFigures; ++i)
            EXPECT_GE(lastLook[i], picture) << "figure " << i << " waits in picture " << picture;
        at += 0.05;
        nextList(list, findings, nullptr, at);
        ASSERT_EQ(list.count, fx::kMaxTrackedFigures);
    }
    for (int32_t i = 0; i < fx::kMaxTrackedFigures; ++i) EXPECT_GE(looked[i], 2) << "figure " << i;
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

}  // namespace
