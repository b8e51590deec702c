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
// own outline (IoU and each one's recall); a figure that fills the frame
// keeps what the analysis draws of it today.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fx/worker_lockstep.h"
#include "support/headless_gl.h"
#include "support/people_places.h"
#include "support/stage_scene.h"
#include "support/subject_drive.h"

#ifndef ZOQ_FAULT_INJECTION
#error "the shots run in lockstep, which needs the core with the test hooks (zoqfx_core_faults)"
#endif

namespace {

using zoqtest::Place;

constexpr int kWidth = 1280, kHeight = 720;
// A still shot: the analysis has a result a frame and finds a figure within
// about ten; the mean of the last frames is judged.
constexpr int kShotFrames = 30, kJudgedFrames = 6;
// Around each person's box the mask may still reach (its edge refined
// against the picture): 0.02 of the frame's height.
constexpr int kMargin = 14;

// What every case must reach.
constexpr float kMinFound = 0.9f;    // people with at least half of them inside the mask
constexpr float kMinInside = 0.85f;  // of all the people's pixels
constexpr float kMaxAway = 0.002f;   // of the frame, marked away from the people
constexpr float kMaxEmptyMarked = 0.002f;
// What one or two people at 0.1 of the frame or taller must reach.
constexpr float kOutlineGoal = 0.85f;  // IoU, and each person's recall

using zoqtest::PlaceCase;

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
    std::printf("[ places ] %s: %d people, found %.2f, inside %.3f, IoU %.3f, recall", c.name, score.people,
                score.found, score.inside, score.iou);
    for (int i = 0; i < score.people; ++i) std::printf(" %.3f", score.recall[i]);
    std::printf(", marked %.4f, away %.4f\n", score.marked, score.away);

    if (c.people.empty()) {
        EXPECT_LE(score.marked, kMaxEmptyMarked) << "a place without anyone is marked as a person";
        return;
    }
    EXPECT_GE(score.found, kMinFound) << "people are not drawn";
    EXPECT_GE(score.inside, kMinInside) << "too little of the people is drawn";
    EXPECT_LE(score.away, kMaxAway) << "what is not a person is drawn";
    bool outline = c.people.size() <= 2;
    for (const zoqtest::PlacedPerson& p : c.people) outline = outline && p.height >= 0.1f;
    const float minIou = c.minIou > 0.0f ? c.minIou : outline ? kOutlineGoal : 0.0f;
    const float minRecall = c.minRecall > 0.0f ? c.minRecall : outline ? kOutlineGoal : 0.0f;
    EXPECT_GE(score.iou, minIou);
    for (int i = 0; i < score.people; ++i) {
        SCOPED_TRACE("person " + std::to_string(i + 1));
        EXPECT_GE(score.recall[i], minRecall);
    }
}

INSTANTIATE_TEST_SUITE_P(Places, PlacesAndPeople, testing::ValuesIn(zoqtest::placeCases()), caseName);

}  // namespace

namespace zoqtest {

// gtest names a failing case by this rather than by its bytes.
void PrintTo(const PlaceCase& c, std::ostream* out) { *out << c.name; }

}  // namespace zoqtest
