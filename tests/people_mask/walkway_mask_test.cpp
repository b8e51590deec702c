// The person mask on real people walking at a distance: OpenCV's walkway
// clip (support/walkway.h: a fixed camera over paths and a lawn, three to
// seven people at 0.1 to 0.3 of the frame's height, a coat on the grass, a
// tripod, a lamp post) played at its own 768 x 576 and 10 frames a second
// through the subject analysis at "AI Person", on a real headless context
// and its real analysis thread, in lockstep: one result a frame, each frame's
// mask drawn from the picture of the frame before, on any machine alike
// (support/walkway_play.h). Frames 30 to 399 are judged against the camera's
// own truth, what differs from the clip's median picture
// (support/walkway_mask.h): every walker inside the mask, and nothing marked
// away from anyone. Where the mask does not reach a goal yet, the test holds
// it to what it reaches today and says what is missing (support/goal_bound.h).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "fx/worker_lockstep.h"
#include "support/goal_bound.h"
#include "support/headless_gl.h"
#include "support/walkway.h"
#include "support/walkway_mask.h"
#include "support/walkway_play.h"

#ifndef ZOQ_FAULT_INJECTION
#error "the walkway is played in lockstep, which needs the core with the test hooks (zoqfx_core_faults)"
#endif

namespace {

using zoqtest::Better;
using zoqtest::GoalBound;

// What the mask is to reach over the judged frames, and what it holds today
// where it falls short: the figures this test prints (the same on every
// run), a little under. Re-measure with `build/people-mask-figures walkway
// build/test-walkway` and raise a holdsToday when the mask gains ground.
// People with at least half of their pixels inside the mask: 90.27 % today.
const GoalBound kFound = {"found", Better::Higher, 0.90, std::nullopt};
// Of all the people's pixels, inside the mask: 71.18 % today.
const GoalBound kInside = {"inside", Better::Higher, 0.85, 0.71};
// Of the frame, marked away from anyone: 0.0513 % today.
const GoalBound kAway = {"away", Better::Lower, 0.002, std::nullopt};
// The truth of frames 30-399 holds 1,614 people (movers at least 0.08 of
// the frame tall): far fewer would mean the truth, not the mask, is broken.
constexpr int kMinPeople = 1500;

TEST(PeopleWalkway, MaskHoldsEveryWalkerAndNothingElse) {
    walkway::Clip clip;
    walkway::FullSizeFrames frames;
    std::string why;
    if (!walkway::load(ZOQ_TEST_WALKWAY_DIR, clip, why) || !frames.open(ZOQ_TEST_WALKWAY_DIR, why)) GTEST_SKIP() << why;
    const auto truth = walkway::truthOf(clip);
    zoqtest::HeadlessGl gl;
    ASSERT_TRUE(gl.ok()) << gl.error();

    walkway::Play play;  // frames 0-399 at the clip's own 10 a second, 30-399 judged
    walkway::MaskTally tally;
    fx::setWorkersInLockstep(true);
    const bool played = walkway::playWalkway(frames, truth, play, tally, why);
    fx::setWorkersInLockstep(false);
    ASSERT_TRUE(played) << why;

    std::printf(
        "[ walkway ] frames %d-%d: %.2f %% of %d people found, %.2f %% of their pixels inside the mask, "
        "%.4f %% of the frame marked away from anyone (%.3f %% marked in all)\n",
        play.firstJudged, play.lastFrame, 100.0 * tally.foundShare(), tally.people, 100.0 * tally.insideShare(),
        100.0 * tally.awayShare(), 100.0 * tally.markedShare());
    ASSERT_GE(tally.people, kMinPeople);
    zoqtest::expectBound("walkway: walkers", kFound, tally.foundShare());
    zoqtest::expectBound("walkway: walkers' pixels", kInside, tally.insideShare());
    zoqtest::expectBound("walkway: what is not a person", kAway, tally.awayShare());
}

}  // namespace
