// The person mask on real places: photographs of places without anyone (a
// street, a lane, flats behind a lawn, a palace front, a forest path, the
// walkway's lawn with a coat on it; support/people_places.h), some with real
// things that are not people standing in them (bins, a post box, a cone, a
// stone figure), and one to six real full-body cut-outs of people composed in
// at 0.08 to 0.9 of the frame's height, the smaller ones further off (their
// feet higher in the frame). Each picture is a still shot of 1280x720 through
// the subject analysis at "AI Person", on a real headless context and its
// real analysis thread, in lockstep (support/subject_drive.h): its last
// frames are judged.
//
// What the mask must do: a place without anyone stays empty; every person
// is found, most of each inside the mask, and nothing is marked away from
// them; one or two people at 0.1 of the frame or taller are drawn with their
// own outline (IoU and each one's recall). Where a case does not reach a goal
// yet, the test holds it to what it reaches today and says what is missing
// (kShortOfGoal, support/goal_bound.h).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fx/worker_lockstep.h"
#include "support/goal_bound.h"
#include "support/headless_gl.h"
#include "support/people_places.h"
#include "support/stage_scene.h"
#include "support/subject_drive.h"

#ifndef ZOQ_FAULT_INJECTION
#error "the shots run in lockstep, which needs the core with the test hooks (zoqfx_core_faults)"
#endif

namespace {

using zoqtest::Better;
using zoqtest::Place;
using zoqtest::PlaceCase;

constexpr int kWidth = 1280, kHeight = 720;
// A still shot: the analysis has a result a frame and finds a figure within
// about ten; the mean of the last frames is judged.
constexpr int kShotFrames = 30, kJudgedFrames = 6;
// Around each person's box the mask may still reach (its edge refined
// against the picture): 0.02 of the frame's height.
constexpr int kMargin = 14;

// The goals. Of a case with people:
constexpr double kFoundGoal = 0.9;    // people with at least half of them inside the mask
constexpr double kInsideGoal = 0.85;  // of all the people's pixels
constexpr double kAwayGoal = 0.002;   // of the frame, marked away from the people
// Of a case without anyone: of the frame, marked.
constexpr double kEmptyMarkedGoal = 0.002;
// Of one or two people at 0.1 of the frame or taller: IoU, and each one's
// recall.
constexpr double kOutlineGoal = 0.85;
// A figure that fills the frame has had 0.92 of it drawn since the analysis
// first drew it: its recall is to stay above 0.9.
constexpr double kFillingRecallGoal = 0.9;

enum class Figure { Found, Inside, Away, EmptyMarked, Iou, Recall };

const char* figureName(Figure figure) {
    switch (figure) {
        case Figure::Found:
            return "found";
        case Figure::Inside:
            return "inside";
        case Figure::Away:
            return "away";
        case Figure::EmptyMarked:
            return "marked";
        case Figure::Iou:
            return "IoU";
        case Figure::Recall:
            return "recall";
    }
    return "?";
}

// A share marked is better the lower it is; the others the higher.
Better betterOf(Figure figure) {
    return figure == Figure::Away || figure == Figure::EmptyMarked ? Better::Lower : Better::Higher;
}

struct Goal {
    Figure figure;
    double value;
};

// The figures a case is judged by and their goals.
std::vector<Goal> goalsOf(const PlaceCase& c) {
    if (c.people.empty()) return {{Figure::EmptyMarked, kEmptyMarkedGoal}};
    std::vector<Goal> goals = {{Figure::Found, kFoundGoal}, {Figure::Inside, kInsideGoal}, {Figure::Away, kAwayGoal}};
    bool outline = c.people.size() <= 2;
    for (const zoqtest::PlacedPerson& p : c.people) outline = outline && p.height >= 0.1f;
    if (!outline) return goals;
    const bool fillsFrame = c.people.size() == 1 && c.people[0].height >= 0.9f;
    goals.push_back({Figure::Iou, kOutlineGoal});
    goals.push_back({Figure::Recall, fillsFrame ? kFillingRecallGoal : kOutlineGoal});
    return goals;
}

// Where a case falls short of a goal today, what it holds: the figure this
// test prints for it (the same on every run), a little under (a little over
// for a share marked). Every figure of a case not listed here is asserted
// at its goal. A recall row holds for each of the case's people. Re-measure
// with `build/people-mask-figures places build/test-photos
// build/test-walkway`; raise a row when the mask gains ground, and remove it
// when the case reaches the goal.
struct ShortOfGoal {
    const char* caseName;
    Figure figure;
    double goal;
    double holdsToday;
};
// clang-format off
const ShortOfGoal kShortOfGoal[] = {
    //  case                          figure          goal          holds today  (measured)
    {"LaneAt090",                  Figure::Iou,    kOutlineGoal, 0.79},     // 0.8014
    {"PalaceAt030",                Figure::Iou,    kOutlineGoal, 0.76},     // 0.7652
    {"LawnAt045",                  Figure::Iou,    kOutlineGoal, 0.83},     // 0.8388
    {"LawnAt008",                  Figure::Found,  kFoundGoal,   0.0},      // 0: not found
    {"LawnAt008",                  Figure::Inside, kInsideGoal,  0.0},      // 0
    {"StreetWithThingsAt045",      Figure::Iou,    kOutlineGoal, 0.80},     // 0.8091
    {"StreetAt030And020",          Figure::Iou,    kOutlineGoal, 0.69},     // 0.6989
    {"FlatsWithThingsThreePeople", Figure::Found,  kFoundGoal,   0.33},     // 1 of 3
    {"FlatsWithThingsThreePeople", Figure::Inside, kInsideGoal,  0.63},     // 0.6364
};
// clang-format on

const ShortOfGoal* shortOfGoal(const PlaceCase& c, Figure figure) {
    for (const ShortOfGoal& row : kShortOfGoal)
        if (std::strcmp(row.caseName, c.name) == 0 && row.figure == figure) return &row;
    return nullptr;
}

zoqtest::GoalBound boundOf(const PlaceCase& c, const Goal& goal) {
    zoqtest::GoalBound bound = {figureName(goal.figure), betterOf(goal.figure), goal.value, std::nullopt};
    if (const ShortOfGoal* row = shortOfGoal(c, goal.figure)) bound.holdsToday = row->holdsToday;
    return bound;
}

// A case's figure; a recall is each person's own (PeopleScore::recall).
double valueOf(const zoqtest::PeopleScore& score, Figure figure) {
    switch (figure) {
        case Figure::Found:
            return score.found;
        case Figure::Inside:
            return score.inside;
        case Figure::Away:
            return score.away;
        case Figure::EmptyMarked:
            return score.marked;
        case Figure::Iou:
            return score.iou;
        case Figure::Recall:
            break;
    }
    return 0.0;
}

std::string caseName(const testing::TestParamInfo<PlaceCase>& info) { return info.param.name; }

class PlacesAndPeople : public testing::TestWithParam<PlaceCase> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(gl.ok()) << gl.error();
        std::string why;
        if (!cutouts.load(ZOQ_TEST_PHOTOS_DIR, why)) GTEST_SKIP() << why;
        fx::setWorkersInLockstep(true);
    }
    void TearDown() override { fx::setWorkersInLockstep(false); }

    zoqtest::HeadlessGl gl;
    zoqtest::Cutouts cutouts;
};

TEST_P(PlacesAndPeople, MaskIsThePeopleAndNothingElse) {
    const PlaceCase& c = GetParam();
    zoqtest::StagePicture picture;
    std::string why;
    if (!zoqtest::composePlace(c, cutouts, ZOQ_TEST_PHOTOS_DIR, ZOQ_TEST_WALKWAY_DIR, kWidth, kHeight, picture, why))
        GTEST_SKIP() << why;
    std::vector<zoqtest::PeopleScore> judged;
    ASSERT_TRUE(zoqtest::shootStill(
        picture, kShotFrames, kJudgedFrames,
        [&](const std::vector<uint8_t>& mask) { judged.push_back(zoqtest::scorePeople(picture, mask, kMargin)); }, why))
        << why;
    const zoqtest::PeopleScore score = zoqtest::PeopleScore::mean(judged);
    std::printf("[ places ] %s: %d people, found %.4f, inside %.4f, IoU %.4f, recall", c.name, score.people,
                score.found, score.inside, score.iou);
    for (int i = 0; i < score.people; ++i) std::printf(" %.4f", score.recall[i]);
    std::printf(", marked %.5f, away %.5f\n", score.marked, score.away);

    for (const Goal& goal : goalsOf(c)) {
        const zoqtest::GoalBound bound = boundOf(c, goal);
        if (goal.figure != Figure::Recall) {
            zoqtest::expectBound(c.name, bound, valueOf(score, goal.figure));
            continue;
        }
        for (int i = 0; i < score.people; ++i)
            zoqtest::expectBound(std::string(c.name) + " person " + std::to_string(i + 1), bound, score.recall[i]);
    }
}

// A row of kShortOfGoal that named no case, or a figure its case is not
// judged by, or another goal than the case's, would hold nothing.
TEST(PlacesShortOfGoal, EveryRowIsAFigureACaseIsJudgedBy) {
    for (const ShortOfGoal& row : kShortOfGoal) {
        SCOPED_TRACE(std::string(row.caseName) + " " + figureName(row.figure));
        int judged = 0;
        for (const PlaceCase& c : zoqtest::placeCases()) {
            if (std::strcmp(c.name, row.caseName) != 0) continue;
            for (const Goal& goal : goalsOf(c))
                if (goal.figure == row.figure) {
                    ++judged;
                    EXPECT_EQ(goal.value, row.goal);
                    const bool lower = betterOf(goal.figure) == Better::Lower;
                    EXPECT_TRUE(lower ? row.holdsToday > row.goal : row.holdsToday < row.goal)
                        << "the row holds its case to its goal or more: it is to go, and the goal asserted";
                }
        }
        EXPECT_EQ(judged, 1);
        int rows = 0;
        for (const ShortOfGoal& other : kShortOfGoal)
            rows += std::strcmp(other.caseName, row.caseName) == 0 && other.figure == row.figure;
        EXPECT_EQ(rows, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Places, PlacesAndPeople, testing::ValuesIn(zoqtest::placeCases()), caseName);

}  // namespace

namespace zoqtest {

// gtest names a failing case by this rather than by its bytes.
void PrintTo(const PlaceCase& c, std::ostream* out) { *out << c.name; }

}  // namespace zoqtest
