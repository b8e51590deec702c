// The judges of the person mask on real people, on masks made by hand: what
// counts as found, inside, and marked away from anyone, on the walkway's
// truth (support/walkway_mask.h) and on composed places
// (support/people_places.h).
#include <gtest/gtest.h>

#include <vector>

#include "support/people_places.h"
#include "support/walkway_mask.h"

namespace {

// A mover filling the half-size box [left, right] x [top, bottom].
walkway::Mover box(int left, int top, int right, int bottom) {
    walkway::Mover m{left, top, right, bottom, {}};
    for (int y = top; y <= bottom; ++y)
        for (int x = left; x <= right; ++x) m.pixels.push_back(y * walkway::kWidth + x);
    return m;
}

// A full-size mask (top row first) marked over the half-size box.
void mark(std::vector<uint8_t>& mask, int left, int top, int right, int bottom) {
    for (int y = 2 * top; y <= 2 * bottom + 1; ++y)
        for (int x = 2 * left; x <= 2 * right + 1; ++x) mask[static_cast<size_t>(y) * walkway::kFullWidth + x] = 255;
}

std::vector<uint8_t> emptyMask() { return std::vector<uint8_t>(size_t{walkway::kFullWidth} * walkway::kFullHeight, 0); }

TEST(WalkwayMaskTally, APersonIsFoundWithHalfOfThemInside) {
    // 30 rows: a person (at least 0.08 of 288 rows).
    const std::vector<walkway::Mover> movers = {box(100, 100, 109, 129)};
    std::vector<uint8_t> half = emptyMask(), less = emptyMask();
    mark(half, 100, 100, 109, 114);  // the top 15 of 30 rows
    mark(less, 100, 100, 109, 113);  // 14 of 30
    walkway::MaskTally found, missed;
    found.add(movers, half);
    missed.add(movers, less);
    EXPECT_EQ(found.people, 1);
    EXPECT_EQ(found.found, 1);
    EXPECT_DOUBLE_EQ(found.insideShare(), 0.5);
    EXPECT_EQ(missed.found, 0);
    EXPECT_NEAR(missed.insideShare(), 14.0 / 30.0, 1e-12);
    EXPECT_EQ(found.peopleByHeight[0], 1);  // 30 / 288 = 0.104: the first band
    EXPECT_DOUBLE_EQ(found.awayShare(), 0.0);
}

TEST(WalkwayMaskTally, OnlyWhatLiesBeyondTheMarginOfEveryMoverIsAway) {
    // A person and a mover too short to count as one (10 rows): neither
    // counts a mask near it as away.
    const std::vector<walkway::Mover> movers = {box(100, 100, 109, 129), box(300, 40, 309, 49)};
    std::vector<uint8_t> mask = emptyMask();
    mark(mask, 110, 100, 100 + 9 + walkway::kAwayMargin, 129);  // right of the person, within the margin
    mark(mask, 300, 40, 309, 49);                               // on the short mover
    walkway::MaskTally near;
    near.add(movers, mask);
    EXPECT_EQ(near.people, 1);
    EXPECT_EQ(near.allMovers, 2);
    EXPECT_EQ(near.allMoversFound, 1);
    EXPECT_DOUBLE_EQ(near.awayShare(), 0.0);

    // The first half-size column beyond the margin: 2 x 60 full-size pixels away.
    mark(mask, 110 + walkway::kAwayMargin, 100, 110 + walkway::kAwayMargin, 129);
    walkway::MaskTally far;
    far.add(movers, mask);
    EXPECT_DOUBLE_EQ(far.awayPixels, 120.0);
    EXPECT_DOUBLE_EQ(far.awayShare(), 120.0 / (walkway::kFullWidth * walkway::kFullHeight));
}

TEST(PeopleScore, EachPersonsRecallFoundShareAndWhatIsAway) {
    // Two people in a 200 x 100 picture, rows from the bottom: 1 at x 10-29,
    // y 10-59 (1000 pixels); 2 at x 100-119, y 10-39 (600 pixels).
    zoqtest::StagePicture picture;
    picture.width = 200;
    picture.height = 100;
    picture.figures = 2;
    picture.figureOf.assign(200 * 100, 0);
    std::vector<uint8_t> mask(200 * 100, 0);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x) {
            const size_t i = static_cast<size_t>(y) * 200 + x;
            if (x >= 10 && x < 30 && y >= 10 && y < 60) picture.figureOf[i] = 1;
            if (x >= 100 && x < 120 && y >= 10 && y < 40) picture.figureOf[i] = 2;
            // The mask: all of person 1, a fifth of person 2, a 4 x 5 block
            // just right of person 2's box (within the margin of 4) and a
            // 10 x 10 one far from both.
            const bool marked = picture.figureOf[i] == 1 || (picture.figureOf[i] == 2 && y < 16) ||
                                (x >= 120 && x < 124 && y >= 20 && y < 25) ||
                                (x >= 170 && x < 180 && y >= 70 && y < 80);
            mask[i] = marked ? 255 : 0;
        }
    const zoqtest::PeopleScore score = zoqtest::scorePeople(picture, mask, 4);
    EXPECT_EQ(score.people, 2);
    EXPECT_FLOAT_EQ(score.recall[0], 1.0f);
    EXPECT_FLOAT_EQ(score.recall[1], 120.0f / 600.0f);
    EXPECT_FLOAT_EQ(score.found, 0.5f);
    EXPECT_FLOAT_EQ(score.inside, 1120.0f / 1600.0f);
    EXPECT_FLOAT_EQ(score.iou, 1120.0f / (1600.0f + 20.0f + 100.0f));
    EXPECT_FLOAT_EQ(score.marked, (1120.0f + 20.0f + 100.0f) / 20000.0f);
    EXPECT_FLOAT_EQ(score.away, 100.0f / 20000.0f);
}

}  // namespace
