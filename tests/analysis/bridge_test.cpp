// The rule that bridges the person network's dropouts, one result at a time:
// which results it fills in (a figure lost in mid-stage, whole or in part,
// while the picture still shows it), which it leaves alone (a figure found, a
// figure walking out across an edge, a performer who left, a cut, a run of
// misses longer than the bridge, a clock that steps back), and what it puts
// in place of a lost one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "fx/subject/bridge.h"

namespace {

constexpr int32_t kWidth = 256;
constexpr int32_t kHeight = 144;
constexpr size_t kPixels = size_t{kWidth} * kHeight;

// One analysis result as the thread has it before the bridge looks at it.
struct Result {
    std::vector<float> network;  // the network's own output
    std::vector<float> map;      // the smoothed map
    std::vector<float> colours;
    fx::SubjectInfo info;
    fx::MaskMotion motion;
    std::vector<uint8_t> mask;
};

// What a step of a scenario shows.
struct Step {
    double time;        // capture time, seconds
    float kept;         // share of the figure's rows the network finds (0 = none)
    int32_t left;       // the figure's left column
    float velocity;     // texture widths a second, to the right
    bool otherScene;    // the picture's colours are another scene's
    bool gone = false;  // the performer has left: the picture shows the background where they stood
};

// A figure 40 pixels wide and 100 high from row 20, probability 0.95 inside
// (the first `kept` share of its rows) and 0.02 around. The picture shows it
// light over a grey background, or shows a dark blue scene without it.
Result makeResult(const Step& step) {
    Result r;
    r.network.assign(kPixels, 0.02f);
    r.colours.resize(kPixels * 3);
    const int32_t rows = static_cast<int32_t>(100 * step.kept);
    int32_t count = 0;
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x) {
            const size_t i = static_cast<size_t>(y) * kWidth + x;
            const bool inside = x >= step.left && x < step.left + 40 && y >= 20 && y < 20 + rows;
            if (inside) {
                r.network[i] = 0.95f;
                ++count;
            }
            const bool shown = !step.gone && x >= step.left && x < step.left + 40 && y >= 20 && y < 120;
            const float grey = step.otherScene ? 0.1f : (shown ? 0.8f : 0.5f);
            r.colours[i * 3 + 0] = step.otherScene ? 0.05f : grey;
            r.colours[i * 3 + 1] = grey;
            r.colours[i * 3 + 2] = step.otherScene ? 0.4f : grey;
        }
    r.map = r.network;
    r.info.hasPerson = count > static_cast<int32_t>(kPixels / 400);
    r.info.coverage = static_cast<float>(count) / static_cast<float>(kPixels);
    if (r.info.hasPerson) {
        r.info.box[0] = static_cast<float>(std::max(step.left, 0)) / kWidth;
        r.info.box[2] = static_cast<float>(std::min(step.left + 40, kWidth)) / kWidth;
        r.info.box[1] = 1.0f - static_cast<float>(20 + rows) / kHeight;
        r.info.box[3] = 1.0f - 20.0f / kHeight;
    }
    r.info.personLuma[1] = 0.3f + 0.01f * static_cast<float>(step.left % 7);
    r.motion.captureTime = step.time;
    r.motion.velocity[0] = step.velocity;
    r.mask.assign(kPixels, static_cast<uint8_t>(step.left));  // a marker the bridge must keep or replace whole
    return r;
}

bool sameInfo(const fx::SubjectInfo& a, const fx::SubjectInfo& b) {
    return a.hasPerson == b.hasPerson && a.coverage == b.coverage && std::equal(a.box, a.box + 4, b.box) &&
           std::equal(a.head, a.head + 3, b.head) && std::equal(a.personLuma, a.personLuma + 3, b.personLuma) &&
           std::equal(a.frameLuma, a.frameLuma + 3, b.frameLuma);
}

bool bridge(fx::DropoutBridge& state, Result& r, const Step& step) {
    return fx::bridgeDropout(state, r.network.data(), r.map, r.colours.data(), kWidth, kHeight, step.time, r.info,
                             r.motion, r.mask);
}

struct Scenario {
    std::string name;
    std::vector<Step> steps;
    std::vector<bool> bridged;  // per step
};

// A figure walking at `velocity` widths a second to the right, 10 pictures a
// second, found three times from `left` on, then the steps `after`.
std::vector<Step> walkThen(std::vector<Step> after, int32_t left = 100, float velocity = 0.1f) {
    std::vector<Step> steps;
    const auto step = static_cast<int32_t>(std::lround(velocity * kWidth * 0.1f));
    for (int i = 0; i < 3; ++i) steps.push_back({0.1 * i, 1.0f, left + step * i, velocity, false});
    steps.insert(steps.end(), after.begin(), after.end());
    return steps;
}

void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

class Bridge : public testing::TestWithParam<Scenario> {};

TEST_P(Bridge, ReplacesOnlyTheResultsThatLoseAFigureInMidStage) {
    const Scenario& scenario = GetParam();
    ASSERT_EQ(scenario.steps.size(), scenario.bridged.size());
    fx::DropoutBridge state;
    for (size_t s = 0; s < scenario.steps.size(); ++s) {
        SCOPED_TRACE("step " + std::to_string(s));
        Result r = makeResult(scenario.steps[s]);
        const Result before = r;
        const bool bridged = bridge(state, r, scenario.steps[s]);
        EXPECT_EQ(bridged, scenario.bridged[s]);
        if (!bridged) {
            // Untouched, bit for bit.
            EXPECT_EQ(r.mask, before.mask);
            EXPECT_EQ(r.map, before.map);
            EXPECT_TRUE(sameInfo(r.info, before.info));
            EXPECT_EQ(r.motion.captureTime, before.motion.captureTime);
            EXPECT_EQ(r.motion.velocity[0], before.motion.velocity[0]);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, Bridge,
    testing::Values(
        Scenario{"StillFigure",
                 {{0.0, 1, 100, 0, false}, {0.1, 1, 100, 0, false}, {0.2, 1, 100, 0, false}, {0.3, 1, 100, 0, false}},
                 {false, false, false, false}},
        Scenario{"LostInMidStageThenFound",
                 walkThen({{0.3, 0, 109, 0, false}, {0.45, 0, 113, 0, false}, {0.6, 1, 117, 0.1f, false}}),
                 {false, false, false, true, true, false}},
        Scenario{"MostOfItLost", walkThen({{0.3, 0.3f, 109, 0, false}}), {false, false, false, true}},
        Scenario{"PartOfItLost",
                 walkThen({{0.3, 0.6f, 109, 0, false}, {0.4, 0, 112, 0, false}}),
                 {false, false, false, true, true}},
        Scenario{"PerformerLeft", walkThen({{0.3, 0, 109, 0, false, true}}), {false, false, false, false}},
        Scenario{"PerformerLeftWhileFoundInPart",
                 walkThen({{0.3, 0.6f, 109, 0, false}, {0.4, 0.6f, 112, 0, false, true}}),
                 {false, false, false, true, false}},
        Scenario{"FoundOnlyOnceBefore", {{0.0, 1, 100, 0.1f, false}, {0.1, 0, 103, 0, false}}, {false, false}},
        Scenario{"WalkingOutAcrossTheRightEdge",
                 walkThen({{0.3, 0, 234, 0, false}}, 210, 0.3f),
                 {false, false, false, false}},
        Scenario{"WalkingOutAcrossTheLeftEdge",
                 walkThen({{0.3, 0, -34, 0, false}}, -10, -0.3f),
                 {false, false, false, false}},
        Scenario{"StandingAtTheEdge", walkThen({{0.3, 0, 216, 0, false}}, 216, 0.0f), {false, false, false, true}},
        Scenario{
            "Cut", walkThen({{0.3, 0, 109, 0, true}, {0.4, 0, 109, 0, true}}), {false, false, false, false, false}},
        Scenario{"LongerThanTheBridge",
                 walkThen({{0.3, 0, 109, 0, false},
                           {0.3 + fx::kBridgeEnd - 0.01, 0, 120, 0, false},
                           {0.3 + fx::kBridgeEnd, 0, 123, 0, false},
                           {0.3 + fx::kBridgeEnd + 0.1, 0, 126, 0, false}}),
                 {false, false, false, true, true, false, false}},
        // A host looping its timeline: the age of the held figure starts
        // again where the clock went back, it never runs backwards.
        Scenario{"ClockStepsBack",
                 walkThen({{0.3, 0, 100, 0, false},
                           {0.05, 0, 100, 0, false},
                           {0.05 + fx::kBridgeEnd - 0.01, 0, 100, 0, false},
                           {0.05 + fx::kBridgeEnd, 0, 100, 0, false}},
                          100, 0.0f),
                 {false, false, false, true, true, true, false}}),
    [](const testing::TestParamInfo<Scenario>& info) { return info.param.name; });

// What stands in for a lost figure: the held result, carried along its
// velocity to the lost picture's capture, at full strength for kBridgeHold
// after the loss and fading out to kBridgeEnd.
TEST(BridgeStandIn, IsTheHeldFigureCarriedAlongAndFaded) {
    fx::DropoutBridge state;
    const std::vector<Step> steps = walkThen({});
    Result held;
    for (const Step& step : steps) {
        held = makeResult(step);
        ASSERT_FALSE(bridge(state, held, step));
    }
    // 0.25 s after the held picture, at 0.1 widths a second: 6.4 pixels on,
    // where the picture shows the figure.
    const Step lost = {0.45, 0, steps.back().left + 6, 0, false};
    Result r = makeResult(lost);
    r.info.frameLuma[1] = 0.77f;
    ASSERT_TRUE(bridge(state, r, lost));
    EXPECT_TRUE(r.info.hasPerson);
    EXPECT_NEAR(r.info.box[0], held.info.box[0] + 0.1f * 0.25f, 1e-5f);
    EXPECT_NEAR(r.info.box[2], held.info.box[2] + 0.1f * 0.25f, 1e-5f);
    EXPECT_EQ(r.info.box[1], held.info.box[1]);
    EXPECT_EQ(r.info.personLuma[1], held.info.personLuma[1]);
    EXPECT_EQ(r.info.frameLuma[1], 0.77f) << "the frame's own luma is this picture's";
    EXPECT_EQ(r.motion.captureTime, lost.time);
    EXPECT_EQ(r.motion.velocity[0], 0.1f);
    // Mask rows run bottom first; row 50 from the top is a figure row.
    const uint8_t* row = r.mask.data() + static_cast<size_t>(kHeight - 1 - 50) * kWidth;
    const int32_t heldLeft = steps.back().left;
    EXPECT_EQ(row[heldLeft + 7], 242) << "0.95 of the figure, 6.4 pixels on";
    EXPECT_EQ(row[heldLeft + 60], 5) << "0.02 of the background";
    EXPECT_EQ(r.map[50 * kWidth + heldLeft + 7], 0.95f);
    // The left edge, 0.6 of the way from the background's pixel to the figure's.
    EXPECT_NEAR(r.map[50 * kWidth + heldLeft + 6], 0.02f + 0.6f * 0.93f, 0.01f);

    // Half-way through the fade: half the strength, in the map the next
    // picture is steadied against as well as in the mask; carried no further
    // than half a second's walk (12.8 pixels).
    const Step fading = {lost.time + (fx::kBridgeHold + fx::kBridgeEnd) / 2, 0, steps.back().left + 13, 0, false};
    r = makeResult(fading);
    ASSERT_TRUE(bridge(state, r, fading));
    EXPECT_NEAR(r.map[50 * kWidth + heldLeft + 20], 0.475f, 1e-6f);
}

// A crop that follows its figure moves between two pictures: what the bridge
// holds is carried into the new crop, so that the figure lost just as its
// crop moved is held where the new crop shows it, and a performer who left
// then is still let go.
TEST(BridgeCarriedIntoAnotherCrop, HoldsTheFigureWhereTheNewCropShowsIt) {
    // The same size, a tenth of the frame further right: the new crop shows
    // everything 0.2 of its width (51.2 pixels) further left.
    const float from[4] = {0.0f, 0.0f, 0.5f, 0.5f};
    const float to[4] = {0.1f, 0.0f, 0.5f, 0.5f};
    for (const bool left : {false, true}) {
        SCOPED_TRACE(left ? "the performer left" : "the network lost the figure");
        fx::DropoutBridge state;
        Result held;
        for (const Step& step : walkThen({}, 100, 0.0f)) {
            held = makeResult(step);
            ASSERT_FALSE(bridge(state, held, step));
        }
        fx::carryBridge(state, from, to);
        const Step lost = {0.3, 0, 49, 0, false, left};
        Result r = makeResult(lost);
        ASSERT_EQ(bridge(state, r, lost), !left);
        if (left) continue;
        EXPECT_NEAR(r.info.box[0], (held.info.box[0] * 0.5f - 0.1f) / 0.5f, 1e-5f);
        EXPECT_NEAR(r.info.box[2], (held.info.box[2] * 0.5f - 0.1f) / 0.5f, 1e-5f);
        EXPECT_EQ(r.info.box[1], held.info.box[1]);
        // Row 50 from the top is a figure row: the figure now from column
        // 48.8 to 88.8.
        EXPECT_NEAR(r.map[50 * kWidth + 50], 0.95f, 1e-5f);
        EXPECT_NEAR(r.map[50 * kWidth + 87], 0.95f, 1e-5f);
        EXPECT_NEAR(r.map[50 * kWidth + 95], 0.02f, 1e-5f);
        EXPECT_NEAR(r.map[50 * kWidth + 110], 0.02f, 1e-5f) << "nothing is held where the old crop had it";
    }
}

// A figure already held through a miss when its crop moves is let go.
TEST(BridgeCarriedIntoAnotherCrop, LetsGoOfAFigureAlreadyLost) {
    const float from[4] = {0.0f, 0.0f, 0.5f, 0.5f};
    const float to[4] = {0.1f, 0.0f, 0.5f, 0.5f};
    fx::DropoutBridge state;
    for (const Step& step : walkThen({{0.3, 0, 100, 0, false}}, 100, 0.0f)) {
        Result r = makeResult(step);
        bridge(state, r, step);
    }
    ASSERT_GE(state.lostSince, 0.0) << "the last picture lost the figure";
    fx::carryBridge(state, from, to);
    const Step lost = {0.4, 0, 49, 0, false};
    Result r = makeResult(lost);
    EXPECT_FALSE(bridge(state, r, lost));
}

}  // namespace
