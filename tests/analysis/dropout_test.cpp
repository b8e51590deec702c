// The figure on stage when the person network misses it, when it really
// goes, and when the effect comes on: the plugin through plugMain on a real
// headless context, fed the walking-figure clip (a real cut-out of a person
// with its true alpha, paced as a 30 fps video), "AI Person" over a
// Transparent background, so that each output frame's alpha shows where the
// mask is.
//
// - The network's output emptied for a run of pictures (a fault hook), and
//   a plain graded background on which the network itself loses the walking
//   figure again and again: the figure stays drawn.
// - Walks before real photographs of places without anyone (a street of
//   old houses, a block of flats, a lane, a palace, a forest path), at the
//   heights where the analysis hands a figure between its crop and the
//   whole picture and from 0.15 to 0.9 of the frame, at 0.05 to 0.4 widths
//   a second, turning by the frame's edges: the figure stays drawn.
// - A performer walking out across the frame's edge and a hard cut to a
//   picture without a person: the mask goes within a few frames.
// - A performer standing still: the mask stays exactly still.
// - Mix at rest while the performer crosses the stage, then back on: no frame
//   draws the figure where it stood before the rest.
// - Mix strobed, and a host whose frames alternate between the effect and a
//   bypass or Whole Frame: every frame with the effect draws the figure, and
//   a walking figure is never drawn where it stood before a rest.
// - A host clock that steps back while the network misses the figure.
// - A new instance: the frames before the figure is first drawn.
// - A performer far away on a dark stage, whom only the crop around them
//   shows (support/stage_scene.h, 1280x720): held through the network's
//   misses, gone within a few frames of a cut to the empty stage.
//
// The plugin is linked in process with the test-only hooks: faults, and its
// analysis in lockstep with the frames, each frame at its time in the clip
// (support/analysis_lockstep.h), so that every case sees the same results on
// any machine. ZOQ_PLUGIN_UNDER_TEST names a built plugin to measure instead,
// in real time (the cases that need a fault hook then skip). Each case prints its figures; a walk's trace
// has a dot for a frame that draws the figure, x for one whose mask misses
// most of it and X for one without any mask.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "fx/fault_injection.h"
#include "fx/subject/bridge.h"
#include "support/analysis_lockstep.h"
#include "support/goal_bound.h"
#include "support/ffgl_host.h"
#include "support/headless_gl.h"
#include "support/photo.h"
#include "support/plugin_exports.h"
#include "support/plugin_module.h"
#include "support/plugin_params.h"
#include "support/stage_run.h"
#include "support/stage_scene.h"
#include "support/walking_clip.h"

namespace {

// Parameter indices as the host sees them.
using zoqtest::kAiPerson;
using zoqtest::kBackground;
using zoqtest::kMix;
using zoqtest::kPerson;
using zoqtest::kPixelSize;
using zoqtest::kTransparent;
using zoqtest::kWholeFrame;

// A frame draws the figure when the mask covers at least this share of the
// true person, and shows a mask at all when it covers this share of the frame.
constexpr float kDrawn = 0.5f;
constexpr float kAnyMask = 0.002f;

using zoqtest::otherPluginPath;

using zoqtest::gl;

// A plain background graded from a near-black blue at the top to a dull
// blue at the bottom, opaque, bottom row first.
std::vector<uint8_t> gradedBackground(const zoqtest::Stage& stage) {
    std::vector<uint8_t> pixels(static_cast<size_t>(stage.width) * stage.height * 4);
    const double top[3] = {10, 20, 60}, bottom[3] = {60, 90, 140};
    for (int y = 0; y < stage.height; ++y) {
        const double t = y / static_cast<double>(stage.height - 1);
        for (int x = 0; x < stage.width; ++x) {
            uint8_t* texel = &pixels[(static_cast<size_t>(stage.height - 1 - y) * stage.width + x) * 4];
            for (int c = 0; c < 3; ++c) texel[c] = static_cast<uint8_t>(std::lround(top[c] + (bottom[c] - top[c]) * t));
            texel[3] = 255;
        }
    }
    return pixels;
}

// Where one output frame's mask (alpha above one half) lies.
struct Shown {
    float recall;  // share of the true person covered
    float area;    // share of the frame covered
    float iou;     // against the true person
    float spill;   // share of the mask outside the true person
};

Shown measureShown(const std::vector<uint8_t>& output, const std::vector<uint8_t>& person) {
    size_t both = 0, shown = 0, truth = 0;
    for (size_t i = 0; i < person.size(); ++i) {
        const bool masked = output[i * 4 + 3] > 127;
        both += masked && person[i];
        shown += masked;
        truth += person[i] != 0;
    }
    const size_t either = shown + truth - both;
    return {truth ? static_cast<float>(both) / static_cast<float>(truth) : 0.0f,
            static_cast<float>(shown) / static_cast<float>(person.size()),
            either ? static_cast<float>(both) / static_cast<float>(either) : 1.0f,
            shown ? static_cast<float>(shown - both) / static_cast<float>(shown) : 0.0f};
}

class StageFigure : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(gl().ok()) << gl().error();
        host.plugMain = zoqtest::pluginUnderTest(plugMain);
        ASSERT_NE(host.plugMain, nullptr) << dlerror();
        std::string missing;
        if (!zoqtest::loadCutout(ZOQ_TEST_PHOTOS_DIR, "fireman240a.png", cutout, missing)) GTEST_SKIP() << missing;
        stage = zoqtest::stageOf(640, 360);
        figure = zoqtest::resizePhoto(cutout, stage.figureWidth, stage.figureHeight);
        textured = zoqtest::texturedBackground(stage);
        frame.create(stage.width, stage.height, stage.width, stage.height, textured.data(), stage.width, stage.height);
        zoqtest::enterHostDefaults(frame.outputFbo);
        instance = host.instantiate(stage.width, stage.height);
        ASSERT_NE(instance, nullptr);
        EXPECT_EQ(host.setParameter(instance, kPixelSize, 0.0f), 0u);
        EXPECT_EQ(host.setParameter(instance, kBackground, kTransparent), 0u);
        EXPECT_EQ(host.setParameter(instance, kMix, 1.0f), 0u);
        EXPECT_EQ(host.setParameter(instance, kPerson, kAiPerson), 0u);
        pace = zoqtest::enterLockstep();
    }

    void TearDown() override {
        if (!otherPluginPath()) fx::armFault(fx::Fault::PersonMissed, 0);
        zoqtest::leaveLockstep();
        if (instance) {
            EXPECT_EQ(host.deinstantiate(instance), 0u);
        }
        frame.destroy();
    }

    // One frame of `texels` with the true person `truth`, a frame's interval
    // after the last on the host's clock, then the pace's wait.
    Shown draw(const std::vector<uint8_t>& texels, const std::vector<uint8_t>& truth) {
        glBindTexture(GL_TEXTURE_2D, frame.inputTexture);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, stage.width, stage.height, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glBindTexture(GL_TEXTURE_2D, 0);
        zoqtest::enterHostDefaults(frame.outputFbo);
        hostTime += zoqtest::kClipFrameInterval;
        EXPECT_EQ(zoqtest::rawResult(host.callPointer(ffgl::SetTime, &hostTime, instance)), 0u);
        EXPECT_EQ(zoqtest::rawResult(host.callPointer(ffgl::ProcessOpenGL, &frame.record, instance)), 0u);
        lastOutput = frame.readOutput();
        pace.afterFrame();
        return measureShown(lastOutput, truth);
    }

    // The figure with its left edge at `left` over `background`.
    Shown drawFigure(const std::vector<uint8_t>& background, double left) {
        const int at = static_cast<int>(std::lround(left));
        zoqtest::composeFrame(stage, figure, background, at, at, texels, person);
        return draw(texels, person);
    }

    // Still at `left` until the figure is drawn, then 15 frames more; false
    // when it is not within 10 s.
    bool waitForFigure(const std::vector<uint8_t>& background, double left) {
        for (int frames = 0; frames < 300; ++frames)
            if (drawFigure(background, left).recall > kDrawn) {
                for (int more = 0; more < 15; ++more) drawFigure(background, left);
                return true;
            }
        return false;
    }

    // `frames` frames of a walk at `speed` frame widths a second from
    // `left`, which moves on; how many of them do not draw the figure.
    int walk(const std::vector<uint8_t>& background, double& left, double speed, int frames) {
        int missing = 0;
        for (int f = 0; f < frames; ++f) {
            left += speed * stage.width * zoqtest::kClipFrameInterval;
            const Shown shown = drawFigure(background, left);
            missing += shown.recall < kDrawn;
            trace += shown.recall < kDrawn ? (shown.area > kAnyMask ? 'x' : 'X') : '.';
        }
        return missing;
    }

    zoqtest::Host host;
    zoqtest::HostFrame frame;
    void* instance = nullptr;
    zoqtest::Stage stage{};
    zoqtest::Photo cutout, figure;
    std::string trace;
    std::vector<uint8_t> textured, texels, person, lastOutput;
    zoqtest::FramePace pace;
    double hostTime = 0.0;  // the last frame's, seconds
};

// The network finds no one for 0.3 s (9 frames of the clip) while the
// figure walks; the mask carries the figure across.
TEST_F(StageFigure, StaysDrawnWhileTheNetworkFindsNoOne) {
    if (otherPluginPath()) GTEST_SKIP() << "needs the fault hooks of the plugin in process";
    double left = stage.scaled(60);
    ASSERT_TRUE(waitForFigure(textured, left)) << "the analysis never found the figure";
    EXPECT_EQ(walk(textured, left, 0.2, 20), 0) << "the figure is not drawn steadily before the misses";
    trace.clear();
    // Every picture analysed in 0.3 s of the host's clock.
    constexpr int frames = 9;
    fx::armFault(fx::Fault::PersonMissed, 1 << 20);
    int missing = walk(textured, left, 0.2, frames);
    fx::armFault(fx::Fault::PersonMissed, 0);
    missing += walk(textured, left, 0.2, 25);
    std::printf("[ figures ] network emptied for 0.3 s (%d frames) of a walk: %d of %d frames without the figure\n",
                frames, missing, frames + 25);
    std::printf("[ figures ]   %s\n", trace.c_str());
    EXPECT_EQ(missing, 0);
}

// Over a plain graded background the network loses the walking figure at
// some places and poses, for runs of several pictures.
TEST_F(StageFigure, StaysDrawnThroughTheNetworksOwnMisses) {
    // A smaller figure, further down: 130 of the frame's 360 rows tall. The
    // network loses it wherever its left edge is within a few pixels of
    // 179, 219, 259, 299 or 339; it walks from 199 to 319 and back, 3 pixels
    // a frame, turning half-way between two of those places.
    stage.figureHeight = 130;
    stage.figureWidth = 130 * 180 / 288;
    stage.figureTop = 220;
    stage.waist = 130 * 130 / 288;
    figure = zoqtest::resizePhoto(cutout, stage.figureWidth, stage.figureHeight);
    const std::vector<uint8_t> graded = gradedBackground(stage);
    double left = 199;
    ASSERT_TRUE(waitForFigure(graded, left)) << "the analysis never found the figure";
    const double speed = 3.0 / (stage.width * zoqtest::kClipFrameInterval);
    int missing = 0;
    for (int pass = 0; pass < 3; ++pass) missing += walk(graded, left, pass % 2 ? -speed : speed, 40);
    std::printf("[ figures ] %s: walk over a graded background: %d of 120 frames without the figure\n",
                zoqtest::pluginUnderTestName().c_str(), missing);
    std::printf("[ figures ]   %s\n", trace.c_str());
    // Without the bridge about 40 frames go without the figure, in runs of 4
    // to 6; a result that finds only part of the figure is filled in too.
    EXPECT_LE(missing, 3);
}

// A walk before a real place without anyone, back and forth (40 frames each
// way, turning at once): the figure, `figureHeight` of the frame's 360 rows
// tall with its feet near the bottom, walks from `startLeft` at `speed`
// frame widths a second, to the right while positive. Where a walk still
// loses its figure in more frames than the goal allows, or goes without any
// mask in some, `missingToday` and `noMaskToday` are what it keeps to.
struct RealWalk {
    const char* place;  // a photograph of the test photos
    int figureHeight;
    int startLeft;
    double speed;
    std::optional<double> missingToday = std::nullopt;
    std::optional<double> noMaskToday = std::nullopt;
};

void PrintTo(const RealWalk& walk, std::ostream* out) {
    *out << walk.place << ", " << walk.figureHeight << " px from " << walk.startLeft << " at " << walk.speed;
}

std::string realWalkName(const testing::TestParamInfo<RealWalk>& info) {
    std::string place = info.param.place;
    place = place.substr(0, place.find('.'));
    place.erase(std::remove(place.begin(), place.end(), '-'), place.end());
    const double speed = info.param.speed;
    return place + "Figure" + std::to_string(info.param.figureHeight) + "From" + std::to_string(info.param.startLeft) +
           (speed < 0.0 ? "Left" : "Right") + std::to_string(static_cast<int>(std::lround(std::fabs(speed) * 100.0))) +
           "Hundredths";
}

class RealPlaceWalk : public StageFigure, public testing::WithParamInterface<RealWalk> {};

TEST_P(RealPlaceWalk, KeepsItsFigure) {
    const RealWalk& c = GetParam();
    zoqtest::Photo photo;
    std::string missingPhoto;
    if (!zoqtest::loadCutout(ZOQ_TEST_PHOTOS_DIR, c.place, photo, missingPhoto)) GTEST_SKIP() << missingPhoto;
    const std::vector<uint8_t> backdrop = zoqtest::photoBackdrop(photo, stage.width, stage.height);
    stage.figureHeight = c.figureHeight;
    stage.figureWidth = c.figureHeight * 180 / 288;
    stage.figureTop = stage.height - 12 - c.figureHeight;
    stage.waist = c.figureHeight * 130 / 288;
    figure = zoqtest::resizePhoto(cutout, stage.figureWidth, stage.figureHeight);
    double left = c.startLeft;
    ASSERT_TRUE(waitForFigure(backdrop, left)) << "the analysis never found the figure";
    int missing = 0;
    for (int pass = 0; pass < 3; ++pass) missing += walk(backdrop, left, pass % 2 ? -c.speed : c.speed, 40);
    std::printf(
        "[ figures ] %s: walk before %s, a figure %d px tall from %d at %.2f widths/s: %d of 120 frames without "
        "the figure\n",
        zoqtest::pluginUnderTestName().c_str(), c.place, c.figureHeight, c.startLeft, c.speed, missing);
    std::printf("[ figures ]   %s\n", trace.c_str());
    const auto withoutMask = static_cast<double>(std::count(trace.begin(), trace.end(), 'X'));
    zoqtest::expectBound(c.place, {"frames without the figure", zoqtest::Better::Lower, 3.0, c.missingToday}, missing);
    zoqtest::expectBound(c.place, {"frames without any mask", zoqtest::Better::Lower, 0.0, c.noMaskToday}, withoutMask);
}

// Figures between a third and two thirds of the frame's height, where the
// analysis changes between a figure's crop and the whole picture. Before a
// figure handed from one to the other was drawn by the one that took it,
// the street's figure at 200 px went without any mask for two frames at a
// time whenever its crop saw it taller than the whole picture did (the
// gable or a window behind joined to it): 15 of 120 frames from 250, 3 from
// 100; and the figures at 160 px before the street and 250 px before the
// flats for a frame or two whenever the whole picture's view of them shrank
// below the height it draws (1 and 3 of 120). On the frame a figure turns
// its mask may lag it (an x in the trace).
//
// Then harder walks: every place, 0.05 to 0.4 widths a second, figures
// from 54 to 324 px, turning by the frame's edges. Before a figure's bridge
// was carried into the crop that follows it, a crop that moved just as the
// network lost its figure let it go; and before a crop kept inside the
// frame looked for its figure by the edge, off its middle, a figure there
// was not confirmed: the flats' figure at 220 px standing at x 40 was never
// drawn (no row could start there), and walking to the left edge at 0.3
// widths a second it went without the figure in 7 frames (6 without any
// mask); the street's at 200 px standing at x 40 was never drawn either,
// and the one at 130 px walking to the right edge went without it in 13
// (12). Still short: at 0.4 widths a second the mask lags the two frames
// after each turn (the lane at 100 px); the palace's figure at 324 px is
// lost for 4 frames at one place of its walk, and the one at 60 px at 0.4
// widths a second is followed by a crop that settles on the palace's front
// while the walker goes on; the street's at 130 px walking to the right
// edge is lost for 4 frames as its crop meets the edge.
INSTANTIATE_TEST_SUITE_P(
    Places, RealPlaceWalk,
    testing::Values(RealWalk{"leuvenA.jpg", 200, 250, 0.2}, RealWalk{"leuvenA.jpg", 200, 100, 0.2},
                    RealWalk{"leuvenA.jpg", 160, 250, 0.2}, RealWalk{"leuvenA.jpg", 130, 100, 0.2},
                    RealWalk{"building.jpg", 250, 250, 0.2}, RealWalk{"building.jpg", 160, 100, 0.2},
                    RealWalk{"building.jpg", 130, 100, 0.2}, RealWalk{"building.jpg", 220, 40, 0.1},
                    RealWalk{"building.jpg", 220, 130, -0.1}, RealWalk{"building.jpg", 220, 300, -0.3, 4, 3},
                    RealWalk{"building.jpg", 290, 400, -0.4}, RealWalk{"building.jpg", 54, 300, 0.05},
                    RealWalk{"leuvenA.jpg", 200, 40, 0.4}, RealWalk{"leuvenA.jpg", 200, 380, -0.4},
                    RealWalk{"leuvenA.jpg", 130, 290, 0.3, 4}, RealWalk{"leuvenB.jpg", 180, 60, 0.2},
                    RealWalk{"leuvenB.jpg", 100, 500, -0.4, 4}, RealWalk{"leuvenB.jpg", 324, 420, -0.05},
                    RealWalk{"home.jpg", 324, 60, 0.1, 4}, RealWalk{"home.jpg", 250, 400, -0.2},
                    RealWalk{"home.jpg", 60, 20, 0.4, 34, 4}, RealWalk{"forest-path.jpg", 200, 100, 0.3}),
    realWalkName);

// A performer walking out across the right edge at 0.35 widths a second, a
// hard cut from a still performer to a picture without anyone, and a cut to
// the same backdrop without the performer, a shade darker (the rest of the
// frame hardly changes): the mask goes as quickly as the analysis can tell.
TEST_F(StageFigure, LosesTheMaskAfterAnExitAndAfterACut) {
    double left = stage.scaled(400);
    ASSERT_TRUE(waitForFigure(textured, left)) << "the analysis never found the figure";
    walk(textured, left, 0.35, 10);
    while (left < stage.width) walk(textured, left, 0.35, 1);
    int afterExit = 0;
    for (int f = 1; f <= 20; ++f)
        if (drawFigure(textured, stage.width).area > 0.0f) afterExit = f;

    left = stage.scaled(220);
    ASSERT_TRUE(waitForFigure(textured, left)) << "the analysis never found the figure again";
    const std::vector<uint8_t> nobody(person.size(), 0);
    const std::vector<uint8_t> graded = gradedBackground(stage);
    int afterCut = 0;
    for (int f = 1; f <= 20; ++f)
        if (draw(graded, nobody).area > 0.0f) afterCut = f;

    ASSERT_TRUE(waitForFigure(graded, left)) << "the analysis never found the figure on the graded backdrop";
    // The backdrop mirrored (its gradient runs top to bottom) and 10 % darker.
    std::vector<uint8_t> darker(graded.size());
    for (size_t i = 0; i < graded.size(); ++i)
        darker[i] = i % 4 == 3 ? graded[i] : static_cast<uint8_t>(graded[i] * 9 / 10);
    int afterSimilarCut = 0;
    for (int f = 1; f <= 20; ++f)
        if (draw(darker, nobody).area > 0.0f) afterSimilarCut = f;
    std::printf(
        "[ figures ] %s: the mask outlives an exit by %d frames, a cut by %d frames, a cut to a similar "
        "picture by %d frames\n",
        zoqtest::pluginUnderTestName().c_str(), afterExit, afterCut, afterSimilarCut);
    // The analysis' own latency: a picture is read back a frame after it is
    // drawn and its result is drawn the frame after it is analysed.
    EXPECT_LE(afterExit, 3);
    EXPECT_LE(afterCut, 3);
    EXPECT_LE(afterSimilarCut, 3);
}

// A performer standing still: once the mask has settled, every frame is the
// same, byte for byte.
TEST_F(StageFigure, StillFigureStaysExactlyStill) {
    const double left = stage.scaled(220);
    ASSERT_TRUE(waitForFigure(textured, left)) << "the analysis never found the figure";
    for (int f = 0; f < 30; ++f) drawFigure(textured, left);
    const std::vector<uint8_t> settled = lastOutput;
    int differing = 0;
    for (int f = 0; f < 30; ++f) {
        drawFigure(textured, left);
        differing += lastOutput != settled;
    }
    uint64_t hash = 1469598103934665603ull;
    for (uint8_t byte : settled) hash = (hash ^ byte) * 1099511628211ull;
    std::printf("[ figures ] %s: still figure's settled frame %016llx, %d of 30 later frames differ\n",
                zoqtest::pluginUnderTestName().c_str(), static_cast<unsigned long long>(hash), differing);
    EXPECT_EQ(differing, 0);
}

// Mix at 0 for 1.4 s while the performer crosses the stage, then back at 1:
// no frame draws the figure where it stood before the rest.
TEST_F(StageFigure, ResumingNeverDrawsTheFigureFromBeforeTheRest) {
    double left = stage.scaled(20);
    ASSERT_TRUE(waitForFigure(textured, left)) << "the analysis never found the figure";
    walk(textured, left, 0.25, 20);
    EXPECT_EQ(host.setParameter(instance, kMix, 0.0f), 0u);
    walk(textured, left, 0.25, 42);
    EXPECT_EQ(host.setParameter(instance, kMix, 1.0f), 0u);
    int stale = 0, firstDrawn = 0;
    for (int f = 1; f <= 15; ++f) {
        left += 0.25 * stage.width * zoqtest::kClipFrameInterval;
        const Shown shown = drawFigure(textured, left);
        stale += shown.area > kAnyMask && shown.iou < 0.1f;
        if (!firstDrawn && shown.recall > kDrawn) firstDrawn = f;
    }
    std::printf("[ figures ] %s: after a rest, %d frames show a stale figure; the figure is drawn from frame %d\n",
                zoqtest::pluginUnderTestName().c_str(), stale, firstDrawn);
    EXPECT_EQ(stale, 0);
    EXPECT_GT(firstDrawn, 0);
}

// How a host drives one frame of the strobe patterns below.
enum class FrameKind {
    Effect,      // Mix 1, AI Person
    Bypass,      // Mix 0: the input drawn through, the analysis at rest
    WholeFrame,  // Mix 1, Whole Frame: no analysis used
};

struct Strobe {
    const char* name;
    std::vector<FrameKind> pattern;  // repeated from the instance's first frame
};

void PrintTo(const Strobe& strobe, std::ostream* out) { *out << strobe.name; }

class StrobedStage : public StageFigure, public testing::WithParamInterface<Strobe> {
  protected:
    FrameKind kindOf(int frameIndex) const {
        const std::vector<FrameKind>& pattern = GetParam().pattern;
        return pattern[static_cast<size_t>(frameIndex) % pattern.size()];
    }

    // Frame `frameIndex` of the pattern with the figure at `left`; what an
    // effect frame shows, nothing for the others.
    bool strobeFrame(int frameIndex, double left, Shown& shown) {
        const FrameKind kind = kindOf(frameIndex);
        EXPECT_EQ(host.setParameter(instance, kMix, kind == FrameKind::Bypass ? 0.0f : 1.0f), 0u);
        EXPECT_EQ(host.setParameter(instance, kPerson, kind == FrameKind::WholeFrame ? kWholeFrame : kAiPerson), 0u);
        shown = drawFigure(textured, left);
        return kind == FrameKind::Effect;
    }

    // From a new instance's first frame, the pattern with the figure walking
    // at `speed` frame widths a second from `left` (still at 0): waits for the
    // first effect frame that draws it and the first rest after it, then
    // plays 48 frames more and counts the effect frames among them that miss
    // the figure or draw most of their mask where it is not.
    void play(double left, double speed, int& effectFrames, int& missing, int& stale) {
        int frameIndex = 0;
        Shown shown{};
        bool found = false;
        for (; frameIndex < 300 && !found; ++frameIndex) {
            left += speed * stage.width * zoqtest::kClipFrameInterval;
            found = strobeFrame(frameIndex, left, shown) && shown.recall > kDrawn;
        }
        ASSERT_TRUE(found) << "no frame with the effect drew the figure in 10 s";
        // The frames up to the first rest after that still show the analysis
        // settling on a new instance (the first velocity comes with the
        // second result); what follows shows the rests.
        for (bool effect = true; effect; ++frameIndex) {
            left += speed * stage.width * zoqtest::kClipFrameInterval;
            effect = strobeFrame(frameIndex, left, shown);
        }
        effectFrames = missing = stale = 0;
        for (int more = 0; more < 48; ++more, ++frameIndex) {
            left += speed * stage.width * zoqtest::kClipFrameInterval;
            if (!strobeFrame(frameIndex, left, shown)) {
                trace += '-';
                continue;
            }
            ++effectFrames;
            missing += shown.recall < kDrawn;
            stale += shown.spill > 0.5f;
            trace += shown.spill > 0.5f ? 's' : (shown.recall < kDrawn ? (shown.area > kAnyMask ? 'x' : 'X') : '.');
        }
    }
};

// A still performer: every frame with the effect draws them.
TEST_P(StrobedStage, EveryFrameWithTheEffectDrawsAStillFigure) {
    int effectFrames = 0, missing = 0, stale = 0;
    play(stage.scaled(220), 0.0, effectFrames, missing, stale);
    std::printf("[ figures ] %s, %s, still: %d of %d effect frames without the figure\n",
                zoqtest::pluginUnderTestName().c_str(), GetParam().name, missing, effectFrames);
    std::printf("[ figures ]   %s\n", trace.c_str());
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(stale, 0);
}

// A performer walking at 0.2 widths a second: no frame with the effect draws
// the figure where it stood before a rest, and hardly any misses it.
TEST_P(StrobedStage, AWalkingFigureIsDrawnWhereItIsNow) {
    int effectFrames = 0, missing = 0, stale = 0;
    play(stage.scaled(60), 0.2, effectFrames, missing, stale);
    std::printf("[ figures ] %s, %s, walking: %d of %d effect frames without the figure, %d drawn where it was\n",
                zoqtest::pluginUnderTestName().c_str(), GetParam().name, missing, effectFrames, stale);
    std::printf("[ figures ]   %s\n", trace.c_str());
    EXPECT_EQ(stale, 0);
    EXPECT_LE(missing, 2);
}

constexpr FrameKind kOn = FrameKind::Effect;
constexpr FrameKind kOff = FrameKind::Bypass;
constexpr FrameKind kWhole = FrameKind::WholeFrame;

INSTANTIATE_TEST_SUITE_P(HostPatterns, StrobedStage,
                         testing::Values(Strobe{"Mix4On4Off", {kOn, kOn, kOn, kOn, kOff, kOff, kOff, kOff}},
                                         Strobe{"Mix1On1Off", {kOn, kOff}},
                                         Strobe{"Mix2On6Off", {kOn, kOn, kOff, kOff, kOff, kOff, kOff, kOff}},
                                         Strobe{"MixOffEveryFourth", {kOn, kOn, kOn, kOff}},
                                         Strobe{"WholeFrameEveryFourth", {kOn, kOn, kOn, kWhole}},
                                         Strobe{"WholeFrameEveryOther", {kOn, kWhole}}),
                         [](const testing::TestParamInfo<Strobe>& info) { return std::string(info.param.name); });

// The network misses a still performer and, meanwhile, the host's clock
// steps 5 s back (a host looping its timeline): the held figure goes when
// the bridge ends, counted from the step, not 5 s later.
TEST_F(StageFigure, HeldFigureAgesOnAClockThatStepsBack) {
    if (otherPluginPath()) GTEST_SKIP() << "needs the fault hooks of the plugin in process";
    const double left = stage.scaled(220);
    hostTime = 100.0;
    ASSERT_TRUE(waitForFigure(textured, left)) << "the analysis never found the figure";

    fx::armFault(fx::Fault::PersonMissed, 1 << 20);
    for (int f = 0; f < 10; ++f) drawFigure(textured, left);
    hostTime -= 5.0;
    int lastDrawn = 0;
    for (int f = 1; f <= 150; ++f)
        if (drawFigure(textured, left).recall > kDrawn) lastDrawn = f;
    fx::armFault(fx::Fault::PersonMissed, 0);
    std::printf("[ figures ] network emptied, host clock 5 s back: the figure held for %d frames after the step\n",
                lastDrawn);
    EXPECT_LE(lastDrawn, static_cast<int>((fx::kBridgeEnd + 0.4) / zoqtest::kClipFrameInterval));
}

// A new instance: how many frames go by before the figure is first drawn.
TEST_F(StageFigure, FirstFramesOfAnInstance) {
    const double left = stage.scaled(220);
    const auto start = std::chrono::steady_clock::now();
    int first = 0;
    double waited = 0.0;  // from the first frame's call to the call of the first frame with the figure
    for (int f = 1; f <= 300 && !first; ++f) {
        const auto called = std::chrono::steady_clock::now();
        if (drawFigure(textured, left).recall > kDrawn) {
            first = f;
            waited = std::chrono::duration<double, std::milli>(called - start).count();
        }
    }
    std::printf("[ figures ] %s: %d frames without the figure before the first, %.0f ms\n",
                zoqtest::pluginUnderTestName().c_str(), first - 1, waited);
    EXPECT_GT(first, 0);
}

// A performer at 0.3 of the height on the dark stage, where the whole
// picture finds no one and only the crop around them does: frames at 30 a
// second on the host's clock, the performer found while standing, then a
// test of what follows.
class FarFigure : public testing::Test {
  protected:
    static constexpr int kWidth = 1280, kHeight = 720;
    // Frames standing before the test: the figure is found within them.
    static constexpr int kFoundBy = 24, kStanding = 30;

    void SetUp() override {
        ASSERT_TRUE(gl().ok()) << gl().error();
        host.plugMain = zoqtest::pluginUnderTest(plugMain);
        ASSERT_NE(host.plugMain, nullptr) << dlerror();
        std::string missing;
        if (!zoqtest::loadCutout(ZOQ_TEST_PHOTOS_DIR, "fireman240a.png", cutout, missing)) GTEST_SKIP() << missing;
        stage = zoqtest::stageBackdrop(zoqtest::Backdrop::DarkStage, kWidth, kHeight);
        frame.create(kWidth, kHeight, kWidth, kHeight, nullptr, kWidth, kHeight);
        pace = zoqtest::enterLockstep();
    }

    void TearDown() override {
        if (!otherPluginPath()) fx::armFault(fx::Fault::PersonMissed, 0);
        zoqtest::leaveLockstep();
        frame.destroy();
    }

    // Plays kStanding frames of the standing performer, then `after` frames
    // in which `change(i, picture)` may alter the picture (i from 0);
    // returns every frame's score.
    std::vector<zoqtest::StageScore> play(int after, const std::function<void(int, zoqtest::StagePicture&)>& change) {
        std::vector<zoqtest::StageScore> scores;
        zoqtest::playStage(
            host, frame, pace, kStanding + after, 0,
            [&](int index, zoqtest::StagePicture& picture) {
                if (index == 0)
                    zoqtest::composeStage(stage, kWidth, kHeight, {{&cutout, 0.3f, 0.4f}}, picture);
                else if (index >= kStanding)
                    change(index - kStanding, picture);
            },
            [&](int, const zoqtest::StageScore& score) { scores.push_back(score); });
        return scores;
    }

    // Frames from `first` to `last` whose mask covers less than kDrawn of the performer.
    static int missing(const std::vector<zoqtest::StageScore>& scores, int first, int last, std::string& trace) {
        int count = 0;
        for (int f = first; f <= last && f < static_cast<int>(scores.size()); ++f) {
            const bool drawn = scores[f].recall[0] >= kDrawn;
            count += !drawn;
            trace += drawn ? '.' : (scores[f].marked > kAnyMask ? 'x' : 'X');
        }
        return count;
    }

    zoqtest::Host host;
    zoqtest::HostFrame frame;
    zoqtest::Photo cutout;
    std::vector<uint8_t> stage;
    zoqtest::FramePace pace;
};

// The network finds no one for 0.3 s of the host's clock (9 frames): the
// crop's figure stays drawn, as the whole picture's does. Before each crop
// figure had a bridge of its own, its map went with the first miss.
TEST_F(FarFigure, StaysDrawnWhileTheNetworkFindsNoOne) {
    if (otherPluginPath()) GTEST_SKIP() << "needs the fault hooks of the plugin in process";
    constexpr int kMissed = 9, kAfter = 20;
    const std::vector<zoqtest::StageScore> scores = play(kMissed + kAfter, [&](int index, zoqtest::StagePicture&) {
        if (index == 0) fx::armFault(fx::Fault::PersonMissed, 1 << 20);
        if (index == kMissed) fx::armFault(fx::Fault::PersonMissed, 0);
    });
    std::string before, during;
    const int missingBefore = missing(scores, kFoundBy, kStanding - 1, before);
    const int missingDuring = missing(scores, kStanding, kStanding + kMissed + kAfter - 1, during);
    std::printf(
        "[ figures ] %s, far figure: %d of %d frames before the misses without it, %d of %d during and after\n"
        "[ figures ]   %s | %s\n",
        zoqtest::pluginUnderTestName().c_str(), missingBefore, kStanding - kFoundBy, missingDuring, kMissed + kAfter,
        before.c_str(), during.c_str());
    ASSERT_EQ(missingBefore, 0) << "the far figure is not drawn steadily before the misses";
    EXPECT_EQ(missingDuring, 0);
}

// A cut to the empty stage: the far figure's mask goes within the
// analysis' own latency, bridge or not.
TEST_F(FarFigure, GoesAfterACutToTheEmptyStage) {
    constexpr int kAfter = 20;
    const std::vector<zoqtest::StageScore> scores = play(kAfter, [&](int index, zoqtest::StagePicture& picture) {
        if (index == 0) zoqtest::composeStage(stage, kWidth, kHeight, {}, picture);
    });
    std::string trace;
    ASSERT_EQ(missing(scores, kFoundBy, kStanding - 1, trace), 0) << "the far figure is not drawn before the cut";
    int lastMarked = 0;
    for (int f = 1; f <= kAfter; ++f)
        if (scores[kStanding + f - 1].marked > 0.0f) lastMarked = f;
    std::printf("[ figures ] %s, far figure: the mask outlives a cut to the empty stage by %d frames\n",
                zoqtest::pluginUnderTestName().c_str(), lastMarked);
    EXPECT_LE(lastMarked, 3);
}

}  // namespace
