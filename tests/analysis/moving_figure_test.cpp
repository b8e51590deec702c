// A performer who walks: the plugin through plugMain on a real headless
// context, fed a clip of a real cut-out of a person (true alpha) crossing a
// textured background at several speeds, turning round, stopping, and moving
// only the upper body. Each output frame's alpha ("AI Person", Transparent
// background, Pixel Size 0) is compared with the person's true alpha in the
// same frame (intersection over union), at 640x360 and 1280x720. The
// network finds the still figure better in some places than in others, so
// the walk first measures the still figure along its path, and each moving
// frame is judged against the still figure where it stands.
//
// The clip is a 30 fps video: frame i shows the figure where it stands at
// i / 30 s. The plugin is linked in process with the test hooks and its
// analysis runs in lockstep with the frames, each frame at its time in the
// clip (support/analysis_lockstep.h): every frame sees the same results on
// any machine, however busy, so the judgements hold the plugin to what it
// shows rather than to the machine's pace. One walk (LiveFigure, a ctest of
// its own that runs alone) is played in real time instead, as a live host
// plays it: frames paced at 30 a second on the plugin's own clock, a late
// one going at once, results arriving as the analysis thread manages them.
//
// The clip prints its figures. ZOQ_PLUGIN_UNDER_TEST names another build of
// the plugin to measure on the same clip, in real time.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "support/analysis_lockstep.h"
#include "support/ffgl_host.h"
#include "support/headless_gl.h"
#include "support/photo.h"
#include "support/plugin_exports.h"
#include "support/plugin_module.h"
#include "support/plugin_params.h"
#include "support/walking_clip.h"

namespace {

// Parameter indices as the host sees them.
using zoqtest::kAiPerson;
using zoqtest::kBackground;
using zoqtest::kMix;
using zoqtest::kPerson;
using zoqtest::kPixelSize;
using zoqtest::kTransparent;

using zoqtest::Stage;
using zoqtest::stageOf;

constexpr double kFrameInterval = zoqtest::kClipFrameInterval;
// The first frames of every segment are reported apart: a change of motion
// reaches the mask only with the results of pictures taken after it (a
// result takes two to three frames, and the velocity needs two of them).
constexpr size_t kSettlingFrames = 8;

using Clock = std::chrono::steady_clock;

// A stretch of the clip: for `seconds` of frames, the figure moves at `speed`
// and its upper body at `speed + upperSpeed` (frame widths a second of the
// clip, to the right).
struct Segment {
    double seconds;
    double speed;
    double upperSpeed;
};

// One frame's IoU over the whole frame and over the rows of the lower body,
// and what the still figure gives where the figure's lower body stands.
struct FrameIou {
    float whole;
    float lower;
    float still;
};

// The still figure's IoU at evenly spaced places along the walk. The network
// finds the figure better in some places than in others (worse near the
// frame's edges), so a moving figure is judged against the still figure in
// the same places.
struct StillReference {
    std::vector<int> lefts;  // ascending
    std::vector<float> iou;

    // Interpolated between the two nearest places; the end values outside.
    float at(int left) const {
        if (lefts.empty()) return 0.0f;
        if (left <= lefts.front()) return iou.front();
        if (left >= lefts.back()) return iou.back();
        const size_t next = static_cast<size_t>(std::upper_bound(lefts.begin(), lefts.end(), left) - lefts.begin());
        const float t = static_cast<float>(left - lefts[next - 1]) / static_cast<float>(lefts[next] - lefts[next - 1]);
        return iou[next - 1] + t * (iou[next] - iou[next - 1]);
    }
};

// What one segment gave, frame by frame, in its settling part and after.
struct SegmentFigures {
    std::vector<FrameIou> settling;
    std::vector<FrameIou> steady;
};

float mean(const std::vector<FrameIou>& values, float FrameIou::*part = &FrameIou::whole) {
    double sum = 0.0;
    for (const FrameIou& value : values) sum += value.*part;
    return values.empty() ? 0.0f : static_cast<float>(sum / static_cast<double>(values.size()));
}

using zoqtest::gl;

// Output sizes, width x height.
struct ClipSize {
    int width;
    int height;
};

class MovingFigure : public testing::TestWithParam<ClipSize> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(gl().ok()) << gl().error();
        host.plugMain = zoqtest::pluginUnderTest(plugMain);
        ASSERT_NE(host.plugMain, nullptr) << dlerror();
        zoqtest::Photo cutout;
        std::string missing;
        if (!zoqtest::loadCutout(ZOQ_TEST_PHOTOS_DIR, "fireman240a.png", cutout, missing)) GTEST_SKIP() << missing;
        stage = stageOf(GetParam().width, GetParam().height);
        figure = zoqtest::resizePhoto(cutout, stage.figureWidth, stage.figureHeight);
        background = zoqtest::texturedBackground(stage);

        frame.create(stage.width, stage.height, stage.width, stage.height, background.data(), stage.width,
                     stage.height);
        zoqtest::enterHostDefaults(frame.outputFbo);
        instance = host.instantiate(stage.width, stage.height);
        ASSERT_NE(instance, nullptr);
        EXPECT_EQ(host.setParameter(instance, kPixelSize, 0.0f), 0u);
        EXPECT_EQ(host.setParameter(instance, kBackground, kTransparent), 0u);
        EXPECT_EQ(host.setParameter(instance, kMix, 1.0f), 0u);
        EXPECT_EQ(host.setParameter(instance, kPerson, kAiPerson), 0u);
        pace = live() ? zoqtest::FramePace(zoqtest::FramePace::RealTime) : zoqtest::enterLockstep();
    }

    // Played in real time on the plugin's own clock, as a live host plays it.
    virtual bool live() const { return false; }

    void TearDown() override {
        zoqtest::leaveLockstep();
        if (instance) {
            EXPECT_EQ(host.deinstantiate(instance), 0u);
        }
        frame.destroy();
    }

    // One frame of the figure at (left, upperLeft): upload, draw (at the
    // frame's time in the clip, unless live), read back, IoU against the
    // truth; then the pace's wait.
    FrameIou renderFrame(int left, int upperLeft) {
        zoqtest::composeFrame(stage, figure, background, left, upperLeft, texels, person);
        glBindTexture(GL_TEXTURE_2D, frame.inputTexture);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, stage.width, stage.height, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glBindTexture(GL_TEXTURE_2D, 0);
        zoqtest::enterHostDefaults(frame.outputFbo);
        if (offline || pace.lockstep()) {
            double seconds = static_cast<double>(hostFrames++) * kFrameInterval;
            EXPECT_EQ(zoqtest::rawResult(host.callPointer(ffgl::SetTime, &seconds, instance)), 0u);
        }
        EXPECT_EQ(zoqtest::rawResult(host.callPointer(ffgl::ProcessOpenGL, &frame.record, instance)), 0u);
        const std::vector<uint8_t> output = frame.readOutput();
        const FrameIou iou = {zoqtest::intersectionOverUnion(stage, output, person),
                              zoqtest::intersectionOverUnion(stage, output, person, stage.figureTop + stage.waist),
                              reference.at(left)};
        if (offline) {
            // No pace, but now and then a long stall, as an encoder's.
            if (hostFrames % kStallEvery == 0) std::this_thread::sleep_for(kStall);
            if (!pace.lockstep()) return iou;
        }
        pace.afterFrame();
        return iou;
    }

    // Still at `left` until the analysis has found the figure (IoU above one
    // half), then 15 frames more; false when it never does.
    bool waitForFigure(int left) {
        pace.restart();
        for (int frames = 0; frames < 1800; ++frames)
            if (renderFrame(left, left).whole > 0.5f) {
                for (int more = 0; more < 15; ++more) renderFrame(left, left);
                return true;
            }
        return false;
    }

    // The still figure at `places` lefts from `first` to `last`: at each, the
    // mean of the last frames of a short stand, once the jump there has
    // left the mask.
    void measureStillReference(int first, int last, int places) {
        constexpr int kStandFrames = 14;
        constexpr int kCountedFrames = 4;
        reference = {};
        for (int place = 0; place < places; ++place) {
            const int left = first + (last - first) * place / (places - 1);
            float sum = 0.0f;
            for (int frame = 0; frame < kStandFrames; ++frame) {
                const float iou = renderFrame(left, left).whole;
                if (frame >= kStandFrames - kCountedFrames) sum += iou;
            }
            reference.lefts.push_back(left);
            reference.iou.push_back(sum / kCountedFrames);
        }
    }

    // Plays one segment from where the figure stands; frames are added to
    // `into`, the first kSettlingFrames apart unless the segment only
    // continues a motion.
    void play(const Segment& segment, SegmentFigures& into, bool settles = true) {
        const auto frames = static_cast<size_t>(std::lround(segment.seconds / kFrameInterval));
        for (size_t frame = 0; frame < frames; ++frame) {
            position += segment.speed * stage.width * kFrameInterval;
            upperOffset += segment.upperSpeed * stage.width * kFrameInterval;
            const int lower = static_cast<int>(std::lround(position));
            const FrameIou iou = renderFrame(lower, lower + static_cast<int>(std::lround(upperOffset)));
            (settles && frame < kSettlingFrames ? into.settling : into.steady).push_back(iou);
            ++framesPlayed;
        }
    }

    // Out and back at each of four speeds, turning without a pause, then a
    // stop: each moving stretch within kMovingMargin (kLiveMovingMargin live)
    // of the still figure in the same places, each stop within
    // kStoppedMargin of the still figure.
    void walkAtEverySpeedThroughTurnsAndStops();

    void report(const char* clip, const std::vector<std::string>& labels, const std::vector<SegmentFigures>& figures,
                Clock::time_point start) {
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        std::printf("[ figures ] %s at %dx%d, %s: %d frames in %.1f s (%.1f fps)\n", clip, stage.width, stage.height,
                    zoqtest::pluginUnderTestName().c_str(), framesPlayed, seconds, framesPlayed / seconds);
        if (!reference.lefts.empty()) {
            std::string places;
            for (size_t i = 0; i < reference.lefts.size(); ++i) {
                char place[32];
                std::snprintf(place, sizeof place, " %d:%.2f", reference.lefts[i], reference.iou[i]);
                places += place;
            }
            std::printf("[ figures ]   still figure's IoU by left edge:%s\n", places.c_str());
        }
        // The settling frames one by one: how a turn or a stop reaches the mask.
        for (size_t s = 0; s < labels.size(); ++s) {
            const SegmentFigures& f = figures[s];
            std::string first;
            for (const FrameIou& iou : f.settling) {
                char value[8];
                std::snprintf(value, sizeof value, " %.2f", iou.whole);
                first += value;
            }
            char still[48] = "";
            if (!reference.lefts.empty())
                std::snprintf(still, sizeof still, "still in the same places %.3f; ", mean(f.steady, &FrameIou::still));
            std::printf("[ figures ]   %-28s IoU then %.3f (%s%zu frames, lower body %.3f); first frames%s\n",
                        labels[s].c_str(), mean(f.steady), still, f.steady.size(), mean(f.steady, &FrameIou::lower),
                        first.c_str());
        }
    }

    zoqtest::Host host;
    zoqtest::HostFrame frame;
    void* instance = nullptr;
    Stage stage{};
    StillReference reference;
    zoqtest::Photo figure;
    std::vector<uint8_t> background, texels, person;
    zoqtest::FramePace pace;
    // Offline: every frame gets its time in the clip as the host's time and
    // follows the one before at once, except for a stall every kStallEvery.
    bool offline = false;
    int64_t hostFrames = 0;
    static constexpr int64_t kStallEvery = 5;
    static constexpr std::chrono::milliseconds kStall{150};
    double position = 0.0;     // of the figure's left edge, pixels
    double upperOffset = 0.0;  // of the upper body from the lower, pixels
    int framesPlayed = 0;
};

// How far below the still figure's IoU in the same places a moving one may
// fall on average, and a stopped one once it has settled. In lockstep a
// carried mask stays within 0.03 at every speed at both sizes. A mask that
// is not carried falls 0.09 to 0.45 short.
constexpr float kMovingMargin = 0.05f;
constexpr float kStoppedMargin = 0.05f;
// In real time the results arrive as the machine manages them: 0.05 short at
// most on a quiet machine, 0.08 at 14 frames a second on one whose cores
// were both kept busy by other work (0.50 widths a second, the turn).
constexpr float kLiveMovingMargin = 0.12f;

void MovingFigure::walkAtEverySpeedThroughTurnsAndStops() {
    const int startLeft = stage.scaled(60);
    struct Walk {
        double speed;   // frame widths a second
        double travel;  // frame widths each way
    };
    const Walk walks[] = {{0.1, 0.2}, {0.2, 0.3}, {0.35, 0.45}, {0.5, 0.6}};
    ASSERT_TRUE(waitForFigure(startLeft)) << "the analysis never found the figure";
    double farthest = 0.0;
    for (const Walk& walk : walks) farthest = std::max(farthest, walk.travel);
    measureStillReference(startLeft, startLeft + static_cast<int>(std::lround(farthest * stage.width)), 9);
    ASSERT_TRUE(waitForFigure(startLeft)) << "the analysis lost the figure";
    position = startLeft;
    std::vector<std::string> labels = {"still"};
    std::vector<SegmentFigures> figures(1 + 3 * std::size(walks));
    const Clock::time_point start = Clock::now();
    play({1.5, 0.0, 0.0}, figures[0]);
    for (size_t i = 0; i < std::size(walks); ++i) {
        const Walk& walk = walks[i];
        char text[3][64];
        std::snprintf(text[0], sizeof text[0], "%.2f widths/s right", walk.speed);
        std::snprintf(text[1], sizeof text[1], "%.2f widths/s left (turn)", walk.speed);
        std::snprintf(text[2], sizeof text[2], "stop after %.2f widths/s", walk.speed);
        labels.insert(labels.end(), {text[0], text[1], text[2]});
        const double seconds = walk.travel / walk.speed;
        play({seconds, walk.speed, 0.0}, figures[1 + 3 * i]);
        play({seconds, -walk.speed, 0.0}, figures[2 + 3 * i]);
        play({1.0, 0.0, 0.0}, figures[3 + 3 * i]);
    }
    report(live() ? "walk in real time" : "walk", labels, figures, start);

    const float still = mean(figures[0].steady);
    EXPECT_GT(still, 0.7f) << "the still figure is not found well enough to judge motion by";
    for (size_t i = 0; i < std::size(walks); ++i) {
        SCOPED_TRACE(labels[1 + 3 * i]);
        std::vector<FrameIou> moving = figures[1 + 3 * i].steady;
        moving.insert(moving.end(), figures[2 + 3 * i].steady.begin(), figures[2 + 3 * i].steady.end());
        EXPECT_GE(mean(moving), mean(moving, &FrameIou::still) - (live() ? kLiveMovingMargin : kMovingMargin));
        EXPECT_GE(mean(figures[3 + 3 * i].steady), still - kStoppedMargin);
    }
}

TEST_P(MovingFigure, MaskKeepsUpWithAWalkAtEverySpeedThroughTurnsAndStops) { walkAtEverySpeedThroughTurnsAndStops(); }

// The same walk as a live host plays it, in real time.
class LiveFigure : public MovingFigure {
  protected:
    bool live() const override { return true; }
};

TEST_P(LiveFigure, MaskKeepsUpWithAWalkInRealTime) { walkAtEverySpeedThroughTurnsAndStops(); }

// Only the upper body sways, 0.06 widths each way at 0.2 widths a second: no
// walk, so the legs' mask must stay where the legs are. One size is enough:
// the walk shows how the size changes things.
class SwayingFigure : public MovingFigure {};

TEST_P(SwayingFigure, SwayingUpperBodyLeavesTheLegsInPlace) {
    const int startLeft = stage.scaled(220);
    ASSERT_TRUE(waitForFigure(startLeft)) << "the analysis never found the figure";
    position = startLeft;
    const std::vector<std::string> labels = {"still", "upper body swaying", "still again"};
    std::vector<SegmentFigures> figures(3);
    const Clock::time_point start = Clock::now();
    play({1.0, 0.0, 0.0}, figures[0]);
    for (int sway = 0; sway < 3; ++sway) {
        play({0.3, 0.0, 0.2}, figures[1], sway == 0);
        play({0.6, 0.0, -0.2}, figures[1], false);
        play({0.3, 0.0, 0.2}, figures[1], false);
    }
    play({1.0, 0.0, 0.0}, figures[2]);
    report("sway", labels, figures, start);

    const float stillLegs = mean(figures[0].steady, &FrameIou::lower);
    EXPECT_GT(stillLegs, 0.7f);
    EXPECT_GE(mean(figures[1].steady, &FrameIou::lower), stillLegs - kStoppedMargin);
    EXPECT_GE(mean(figures[2].steady), mean(figures[0].steady) - kStoppedMargin);
}

// A host that exports the clip offline: it sets each frame's time in the clip
// (code 20) and draws as fast as it can, with an encoder's stalls between
// runs of frames, so that host time and real time part ways. The figure walks
// out and back and stops; the mask, carried on the host's timeline, must keep
// up as it does live. Measured: within 0.02 of the still figure; a mask
// carried on real time (carried by a stall's length on the frames after it,
// by next to nothing on the others) falls 0.10 short.
class OfflineFigure : public MovingFigure {};

TEST_P(OfflineFigure, MaskFollowsTheWalkOnTheHostsTimeline) {
    offline = true;
    const int startLeft = stage.scaled(60);
    constexpr double kSpeed = 0.2, kTravel = 0.3;
    ASSERT_TRUE(waitForFigure(startLeft)) << "the analysis never found the figure";
    measureStillReference(startLeft, startLeft + static_cast<int>(std::lround(kTravel * stage.width)), 5);
    ASSERT_TRUE(waitForFigure(startLeft)) << "the analysis lost the figure";
    position = startLeft;
    const std::vector<std::string> labels = {"still", "0.20 widths/s right", "0.20 widths/s left (turn)", "stop"};
    std::vector<SegmentFigures> figures(4);
    const Clock::time_point start = Clock::now();
    play({1.0, 0.0, 0.0}, figures[0]);
    play({kTravel / kSpeed, kSpeed, 0.0}, figures[1]);
    play({kTravel / kSpeed, -kSpeed, 0.0}, figures[2]);
    play({1.0, 0.0, 0.0}, figures[3]);
    report("offline walk", labels, figures, start);

    const float still = mean(figures[0].steady);
    EXPECT_GT(still, 0.7f);
    std::vector<FrameIou> moving = figures[1].steady;
    moving.insert(moving.end(), figures[2].steady.begin(), figures[2].steady.end());
    EXPECT_GE(mean(moving), mean(moving, &FrameIou::still) - kMovingMargin);
    EXPECT_GE(mean(figures[3].steady), still - kStoppedMargin);
}

std::string sizeName(const testing::TestParamInfo<ClipSize>& info) {
    return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
}

INSTANTIATE_TEST_SUITE_P(Sizes, MovingFigure, testing::Values(ClipSize{640, 360}, ClipSize{1280, 720}), sizeName);
INSTANTIATE_TEST_SUITE_P(Sizes, LiveFigure, testing::Values(ClipSize{640, 360}), sizeName);
INSTANTIATE_TEST_SUITE_P(Sizes, SwayingFigure, testing::Values(ClipSize{640, 360}), sizeName);
INSTANTIATE_TEST_SUITE_P(Sizes, OfflineFigure, testing::Values(ClipSize{640, 360}), sizeName);

}  // namespace
