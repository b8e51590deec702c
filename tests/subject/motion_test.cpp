// Motion compensation's arithmetic: the global shift between two probability
// maps, the velocity the analysis thread publishes, and the displacement the
// render thread applies.
#include "fx/subject/motion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr int32_t kWidth = 256;
constexpr int32_t kHeight = 144;

// A soft-edged figure in network order: a body of `width` x `height` pixels
// whose left edge is at `left` and top at `top` (fractions of a pixel allowed),
// probabilities 0.02 outside and 0.98 inside, ramping over two pixels.
std::vector<float> figureMap(float left, float top, float width = 40.0f, float height = 100.0f) {
    std::vector<float> map(static_cast<size_t>(kWidth) * kHeight);
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x) {
            const float cx = static_cast<float>(x) + 0.5f, cy = static_cast<float>(y) + 0.5f;
            const float inX = std::min(cx - left, left + width - cx);
            const float inY = std::min(cy - top, top + height - cy);
            const float inside = std::clamp(0.5f + 0.5f * std::min(inX, inY), 0.0f, 1.0f);
            map[static_cast<size_t>(y) * kWidth + x] = 0.02f + 0.96f * inside;
        }
    return map;
}

struct ShiftCase {
    float dx, dy;
};

TEST(MapShift, FindsTranslationsOfTheFigure) {
    const ShiftCase cases[] = {{1.0f, 0.0f},  {-3.0f, 0.0f}, {8.0f, 2.0f},  {-17.0f, -5.0f},
                               {30.0f, 0.0f}, {2.5f, 0.0f},  {-6.3f, 1.7f}, {0.0f, 9.0f}};
    fx::ShiftWorkspace work;
    const std::vector<float> before = figureMap(100.0f, 20.0f);
    for (const ShiftCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dx << ", " << c.dy);
        const std::vector<float> after = figureMap(100.0f + c.dx, 20.0f + c.dy);
        const fx::MapShift shift = fx::estimateShift(before.data(), after.data(), kWidth, kHeight, work);
        EXPECT_NEAR(shift.dx, c.dx, 0.35f);
        EXPECT_NEAR(shift.dy, c.dy, 0.35f);
        EXPECT_GT(shift.confidence, 0.9f);
    }
}

TEST(MapShift, UnchangedOrBarelyChangedMapsGiveExactlyNoShift) {
    fx::ShiftWorkspace work;
    const std::vector<float> map = figureMap(100.0f, 20.0f);
    std::vector<float> flicker = map;
    // The network's own flicker: a few pixels change, nothing moves.
    for (size_t i = 0; i < flicker.size(); i += 97) flicker[i] = 1.0f - flicker[i];
    for (const std::vector<float>* other : {&map, static_cast<const std::vector<float>*>(&flicker)}) {
        const fx::MapShift shift = fx::estimateShift(map.data(), other->data(), kWidth, kHeight, work);
        EXPECT_EQ(shift.dx, 0.0f);
        EXPECT_EQ(shift.dy, 0.0f);
        EXPECT_EQ(shift.confidence, 0.0f);
    }
    // No figure at all.
    const std::vector<float> empty(map.size(), 0.02f);
    const fx::MapShift none = fx::estimateShift(empty.data(), empty.data(), kWidth, kHeight, work);
    EXPECT_EQ(none.dx, 0.0f);
    EXPECT_EQ(none.confidence, 0.0f);
}

TEST(MapShift, AnArmGoingUpIsNotAWalk) {
    fx::ShiftWorkspace work;
    const std::vector<float> before = figureMap(100.0f, 20.0f);
    std::vector<float> after = before;
    // An arm of 30 x 6 pixels appears beside the shoulders.
    for (int32_t y = 30; y < 36; ++y)
        for (int32_t x = 140; x < 170; ++x) after[static_cast<size_t>(y) * kWidth + x] = 0.98f;
    const fx::MapShift shift = fx::estimateShift(before.data(), after.data(), kWidth, kHeight, work);
    EXPECT_EQ(shift.dx, 0.0f);
    EXPECT_EQ(shift.dy, 0.0f);
}

TEST(MapShift, APartlyMovingFigureIsLessSure) {
    fx::ShiftWorkspace work;
    const std::vector<float> before = figureMap(100.0f, 20.0f);
    // The upper half moves 6 pixels, the legs stay.
    std::vector<float> after = before;
    const std::vector<float> moved = figureMap(106.0f, 20.0f);
    for (size_t i = 0; i < static_cast<size_t>(kWidth) * 70; ++i) after[i] = moved[i];
    const fx::MapShift partly = fx::estimateShift(before.data(), after.data(), kWidth, kHeight, work);
    const fx::MapShift whole = fx::estimateShift(before.data(), moved.data(), kWidth, kHeight, work);
    EXPECT_LT(partly.confidence, whole.confidence);
    EXPECT_LE(std::fabs(partly.dx), 6.5f);
}

TEST(MapShift, SmallPicturesAreSearchedWithoutAPyramid) {
    fx::ShiftWorkspace work;
    std::vector<float> before(20 * 12, 0.0f), after(20 * 12, 0.0f);
    for (int y = 3; y < 9; ++y)
        for (int x = 4; x < 8; ++x) {
            before[static_cast<size_t>(y) * 20 + x] = 1.0f;
            after[static_cast<size_t>(y) * 20 + x + 2] = 1.0f;
        }
    const fx::MapShift shift = fx::estimateShift(before.data(), after.data(), 20, 12, work);
    EXPECT_NEAR(shift.dx, 2.0f, 0.5f);
    EXPECT_EQ(fx::estimateShift(before.data(), after.data(), 2, 2, work).confidence, 0.0f);
}

// The figure map carried along a shift is the map of the figure standing
// there: exactly for whole pixels, and within the interpolation's error at
// the ramp's corners for fractions; outside the picture the edge repeats.
TEST(FollowShift, CarriesTheMapAlongTheShift) {
    const ShiftCase cases[] = {{0.0f, 0.0f}, {6.0f, 0.0f}, {-11.0f, 3.0f}, {2.5f, -1.5f}, {-0.25f, 0.75f}};
    const std::vector<float> before = figureMap(100.0f, 20.0f);
    std::vector<float> moved(before.size());
    for (const ShiftCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dx << ", " << c.dy);
        fx::followShift(before.data(), kWidth, kHeight, {c.dx, c.dy, 1.0f}, moved.data());
        const std::vector<float> there = figureMap(100.0f + c.dx, 20.0f + c.dy);
        const bool whole = c.dx == std::floor(c.dx) && c.dy == std::floor(c.dy);
        float largest = 0.0f;
        for (size_t i = 0; i < there.size(); ++i) largest = std::max(largest, std::fabs(moved[i] - there[i]));
        EXPECT_LE(largest, whole ? 0.0f : 0.25f);
    }

    // A column that leaves on the left is replaced by the right edge's own values.
    std::vector<float> ramp(static_cast<size_t>(kWidth) * kHeight);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i % kWidth);
    fx::followShift(ramp.data(), kWidth, kHeight, {-4.0f, 0.0f, 1.0f}, moved.data());
    EXPECT_EQ(moved[0], 4.0f);
    EXPECT_EQ(moved[kWidth - 5], static_cast<float>(kWidth - 1));
    EXPECT_EQ(moved[kWidth - 1], static_cast<float>(kWidth - 1));
}

fx::MapShift sure(float dx, float dy = 0.0f) { return {dx, dy, 1.0f}; }

TEST(MotionTracker, VelocityIsTheShiftOverTheTimeBetweenCaptures) {
    fx::MotionTracker tracker;
    // The first picture has nothing to compare with.
    fx::MaskMotion motion = fx::trackMotion(tracker, {}, false, kWidth, kHeight, 1.0);
    EXPECT_EQ(motion.captureTime, 1.0);
    EXPECT_EQ(motion.velocity[0], 0.0f);
    // 12.8 pixels right and 7.2 down in 0.1 s: 0.5 widths and 0.5 heights a
    // second; texture y runs up.
    motion = fx::trackMotion(tracker, sure(12.8f, 7.2f), true, kWidth, kHeight, 1.1);
    EXPECT_NEAR(motion.velocity[0], 0.5f, 1e-4f);
    EXPECT_NEAR(motion.velocity[1], -0.5f, 1e-4f);
    EXPECT_EQ(motion.captureTime, 1.1);
}

TEST(MotionTracker, DampsWhenUnsureAndOnATurnAndForgetsAfterAGap) {
    struct Step {
        fx::MapShift shift;
        bool haveShift;
        double time;
        float velocity;  // expected, widths a second
    };
    // 2.56 pixels in 0.05 s is 0.2 widths a second.
    const Step steps[] = {
        {{}, false, 0.0, 0.0f},
        {sure(2.56f), true, 0.05, 0.2f},
        {{2.56f, 0.0f, 0.5f}, true, 0.10, 0.1f},  // half sure
        {sure(-2.56f), true, 0.15, -0.1f},        // a turn: halved
        {sure(-2.56f), true, 0.20, -0.2f},        // the new direction holds
        {sure(0.0f), true, 0.25, 0.0f},           // a stop
        {sure(2.56f), true, 1.30, 0.0f},          // too long since the last picture
        {sure(2.56f), false, 1.35, 0.0f},         // no comparable map (size changed)
        {sure(2.56f), true, 1.35, 0.0f},          // no time passed
    };
    fx::MotionTracker tracker;
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << "t = " << step.time);
        const fx::MaskMotion motion = fx::trackMotion(tracker, step.shift, step.haveShift, kWidth, kHeight, step.time);
        EXPECT_NEAR(motion.velocity[0], step.velocity, 1e-4f);
        EXPECT_EQ(motion.velocity[1], 0.0f);
    }
}

TEST(MaskDisplacement, VelocityTimesAgeCappedInTimeAndDistance) {
    struct Case {
        float velocity[2];
        double captureTime, now;
        float expected[2];
    };
    const Case cases[] = {
        {{0.5f, -0.25f}, 2.0, 2.1, {0.05f, -0.025f}},  // 0.1 s old
        {{0.25f, 0.0f}, 2.0, 3.0, {0.125f, 0.0f}},     // age capped at 0.5 s
        {{2.0f, -2.0f}, 2.0, 2.2, {0.25f, -0.25f}},    // distance capped
        {{0.5f, 0.5f}, 2.0, 1.9, {0.0f, 0.0f}},        // clock went back
        {{0.5f, 0.5f}, -1.0, 5.0, {0.0f, 0.0f}},       // no capture time
        {{0.0f, 0.0f}, 2.0, 2.1, {0.0f, 0.0f}},        // still
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.velocity[0] << ", " << c.velocity[1] << " at " << c.now);
        fx::MaskMotion motion;
        motion.captureTime = c.captureTime;
        motion.velocity[0] = c.velocity[0];
        motion.velocity[1] = c.velocity[1];
        float displacement[2] = {9.0f, 9.0f};
        fx::maskDisplacement(motion, c.now, displacement);
        EXPECT_NEAR(displacement[0], c.expected[0], 1e-6f);
        EXPECT_NEAR(displacement[1], c.expected[1], 1e-6f);
    }
}

TEST(MaskDisplacement, AStillFigureIsDisplacedByExactlyZero) {
    fx::MaskMotion motion;
    motion.captureTime = 10.0;
    float displacement[2] = {1.0f, 1.0f};
    fx::maskDisplacement(motion, 10.2, displacement);
    // Bit for bit zero (not -0.0), so the refine pass samples where it always did.
    EXPECT_EQ(std::signbit(displacement[0]), false);
    EXPECT_EQ(std::signbit(displacement[1]), false);
    EXPECT_EQ(displacement[0], 0.0f);
    EXPECT_EQ(displacement[1], 0.0f);
}

}  // namespace
