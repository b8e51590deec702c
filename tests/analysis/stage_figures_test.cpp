// Performers on a stage at every distance from the camera: the built plugin
// through plugMain on a real headless context, fed real cut-outs of a person
// (true alpha) standing with their feet near the bottom of a 1280x720 frame,
// one or two of them, at heights from 0.9 of the frame down to a tenth, on a
// generated dark stage with coloured spotlights, haze and grain and on a
// brick wall with a window (support/stage_scene.h). "AI Person" over a
// Transparent background, so that the output's alpha is the mask: each
// case's mask is scored against the figures (IoU, each figure's recall)
// over the last frames of a short still shot, and a picture without anyone
// must stay empty. A performer found standing far away then walks across
// the stage: the mask must follow them.
//
// The plugin is linked in process with the test hooks, its analysis in
// lockstep with the frames, so that every case sees the same results on any
// machine; ZOQ_PLUGIN_UNDER_TEST names another build of the plugin to measure
// with the same cases, in real time.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "support/analysis_lockstep.h"
#include "support/ffgl_host.h"
#include "support/headless_gl.h"
#include "support/photo.h"
#include "support/plugin_exports.h"
#include "support/plugin_module.h"
#include "support/stage_run.h"
#include "support/stage_scene.h"
#include "support/walking_clip.h"

namespace {

using zoqtest::Backdrop;
using zoqtest::gl;
using zoqtest::Placement;
using zoqtest::StagePicture;

constexpr int kWidth = 1280, kHeight = 720;
// A shot: frames at 30 a second, the last ones scored. The analysis finds a
// still figure within its first few results.
constexpr int kShotFrames = 24, kCountedFrames = 8;

// One shot: who stands where, and what the mask must at least reach.
struct StageCase {
    Backdrop backdrop;
    int figures;  // 0, 1 or 2
    float height;
    float minIou;
    float minRecall;  // of every figure
    float maxMarked;  // share of the frame, for a picture without anyone
};

std::string caseName(const testing::TestParamInfo<StageCase>& info) {
    const StageCase& c = info.param;
    std::string name = c.backdrop == Backdrop::DarkStage ? "DarkStage" : "BrickWall";
    if (c.figures == 0) return name + "Empty";
    char size[16];
    std::snprintf(size, sizeof size, "%03d", static_cast<int>(c.height * 100.0f + 0.5f));
    return name + (c.figures == 1 ? "OneAt" : "TwoAt") + size;
}

class StageShots : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(gl().ok()) << gl().error();
        host.plugMain = zoqtest::pluginUnderTest(plugMain);
        ASSERT_NE(host.plugMain, nullptr) << dlerror();
        const char* names[2] = {"fireman240a.png", "fireman200b.png"};
        for (int i = 0; i < 2; ++i) {
            std::string missing;
            if (!zoqtest::loadCutout(ZOQ_TEST_PHOTOS_DIR, names[i], cutouts[i], missing)) GTEST_SKIP() << missing;
        }
        frame.create(kWidth, kHeight, kWidth, kHeight, nullptr, kWidth, kHeight);
        pace = zoqtest::enterLockstep();
    }

    void TearDown() override {
        zoqtest::leaveLockstep();
        frame.destroy();
    }

    zoqtest::Host host;
    zoqtest::FramePace pace;
    zoqtest::HostFrame frame;
    zoqtest::Photo cutouts[2];
};

class StageFigures : public StageShots, public testing::WithParamInterface<StageCase> {};

TEST_P(StageFigures, MaskFindsEveryPerformerAndNothingElse) {
    const StageCase& c = GetParam();
    std::vector<Placement> placements;
    if (c.figures == 1) placements = {{&cutouts[0], c.height, 0.4f}};
    if (c.figures == 2) placements = {{&cutouts[0], c.height, 0.3f}, {&cutouts[1], c.height, 0.68f}};
    const std::vector<uint8_t> background = zoqtest::stageBackdrop(c.backdrop, kWidth, kHeight);
    const zoqtest::StageRunScore run =
        zoqtest::playStage(host, frame, pace, kShotFrames, kCountedFrames, [&](int index, StagePicture& picture) {
            if (index == 0) zoqtest::composeStage(background, kWidth, kHeight, placements, picture);
        });
    ASSERT_EQ(run.counted, kCountedFrames) << "the plugin refused the instance";
    const zoqtest::StageScore& score = run.mean;
    std::printf("[ figures ] %s, %d figure(s) at %.2f of the height: IoU %.3f, recall %.3f %.3f, marked %.4f\n",
                zoqtest::backdropName(c.backdrop), c.figures, c.height, score.iou, score.recall[0], score.recall[1],
                score.marked);
    if (c.figures == 0) {
        EXPECT_LE(score.marked, c.maxMarked) << "a picture without anyone is marked as a person";
        return;
    }
    EXPECT_GE(score.iou, c.minIou);
    for (int figure = 0; figure < c.figures; ++figure) {
        SCOPED_TRACE("figure " + std::to_string(figure + 1));
        EXPECT_GE(score.recall[figure], c.minRecall);
    }
}

// Bounds a little below what the plugin measures, so that only a real loss
// fails. What today's main measures is noted where it falls short.
INSTANTIATE_TEST_SUITE_P(Stage, StageFigures,
                         testing::Values(
                             // Nobody on stage: the spotlights and the haze stay unmarked, and so do
                             // the bricks and the window (0.0078 of the frame marked before crops
                             // had to confirm what the whole picture finds).
                             StageCase{Backdrop::DarkStage, 0, 0.0f, 0.0f, 0.0f, 0.002f},
                             StageCase{Backdrop::BrickWall, 0, 0.0f, 0.0f, 0.0f, 0.002f},
                             // Figures the whole frame shows large keep what they had.
                             StageCase{Backdrop::DarkStage, 1, 0.9f, 0.85f, 0.9f, 0.0f},
                             StageCase{Backdrop::DarkStage, 1, 0.6f, 0.85f, 0.9f, 0.0f},
                             StageCase{Backdrop::BrickWall, 1, 0.9f, 0.88f, 0.9f, 0.0f},
                             StageCase{Backdrop::BrickWall, 2, 0.45f, 0.8f, 0.9f, 0.0f},
                             // Farther away, where the whole frame shows a figure too small to cut
                             // out well (0.65-0.76): its crop does.
                             StageCase{Backdrop::BrickWall, 1, 0.3f, 0.85f, 0.9f, 0.0f},
                             StageCase{Backdrop::BrickWall, 2, 0.2f, 0.85f, 0.9f, 0.0f},
                             // On the dark stage the whole frame finds no one below 0.6 of the
                             // height (0.00): the person detector finds them, the crop cuts them out.
                             StageCase{Backdrop::DarkStage, 1, 0.45f, 0.8f, 0.9f, 0.0f},
                             StageCase{Backdrop::DarkStage, 1, 0.2f, 0.8f, 0.9f, 0.0f}),
                         caseName);

}  // namespace

namespace {

// A performer who stands until found, then walks across the stage.
struct WalkCase {
    Backdrop backdrop;
    float height;
    float speed;  // frame widths a second
    float minIou;
};

std::string walkName(const testing::TestParamInfo<WalkCase>& info) {
    const WalkCase& c = info.param;
    char name[64];
    std::snprintf(name, sizeof name, "%sAt%03dWalking%03d",
                  c.backdrop == Backdrop::DarkStage ? "DarkStage" : "BrickWall",
                  static_cast<int>(c.height * 100.0f + 0.5f), static_cast<int>(c.speed * 100.0f + 0.5f));
    return name;
}

class StageWalks : public StageShots, public testing::WithParamInterface<WalkCase> {};

// The figure is found standing (as a still shot finds it), then walks for
// kWalkFrames; the last kWalkCounted are scored, once the walk's first
// results have reached the mask.
TEST_P(StageWalks, MaskFollowsAWalkingPerformer) {
    constexpr int kWalkFrames = 45, kWalkCounted = 30;
    const WalkCase& c = GetParam();
    const std::vector<uint8_t> background = zoqtest::stageBackdrop(c.backdrop, kWidth, kHeight);
    const zoqtest::StageRunScore run = zoqtest::playStage(
        host, frame, pace, kShotFrames + kWalkFrames, kWalkCounted, [&](int index, StagePicture& picture) {
            const int walked = std::max(0, index - kShotFrames);
            const float centreX = 0.3f + c.speed * static_cast<float>(walked * zoqtest::kClipFrameInterval);
            zoqtest::composeStage(background, kWidth, kHeight, {{&cutouts[0], c.height, centreX}}, picture);
        });
    ASSERT_EQ(run.counted, kWalkCounted) << "the plugin refused the instance";
    std::printf("[ figures ] %s, one figure at %.2f of the height walking %.2f widths/s: IoU %.3f, recall %.3f\n",
                zoqtest::backdropName(c.backdrop), c.height, c.speed, run.mean.iou, run.mean.recall[0]);
    EXPECT_GE(run.mean.iou, c.minIou);
}

// Before each figure's crop map was carried by the figure's own motion,
// the mask lagged behind the walker: 0.31-0.40 at 0.3 of the height on the
// dark stage, 0.60 at 0.2 on the brick wall (the plugin measures 0.78-0.90).
INSTANTIATE_TEST_SUITE_P(Stage, StageWalks,
                         testing::Values(WalkCase{Backdrop::DarkStage, 0.3f, 0.15f, 0.8f},
                                         WalkCase{Backdrop::DarkStage, 0.3f, 0.3f, 0.7f},
                                         WalkCase{Backdrop::BrickWall, 0.2f, 0.15f, 0.8f}),
                         walkName);

}  // namespace
