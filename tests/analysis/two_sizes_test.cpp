// One instance drawn at two sizes in turn, as a host that shows a layer in a
// preview and in its output in the same frame: the same 1920x1080 picture
// drawn into 1920x1080 and into 480x270, the host resizing the instance
// before each draw and handing both draws its frame's time, "AI Person" on
// the walking figure. The instance keeps one analysis (one thread, and the
// figure, once found, kept in every frame at both sizes while it walks), its
// GL objects and memory do not grow with the switching, and each output draws
// the figure as well as a run at that size alone does.
//
// The frames are few: llvmpipe draws 1920x1080 slowly. The analysis runs in
// lockstep with the host's frames (support/analysis_lockstep.h), so that the
// comparison of the runs does not depend on how busy the machine is.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "robust/gl_census.h"
#include "support/analysis_lockstep.h"
#include "support/ffgl_host.h"
#include "support/headless_gl.h"
#include "support/photo.h"
#include "support/plugin_exports.h"
#include "support/plugin_params.h"
#include "support/walking_clip.h"

namespace {

using zoqtest::kAiPerson;
using zoqtest::kBackground;
using zoqtest::kMix;
using zoqtest::kPerson;
using zoqtest::kPixelSize;
using zoqtest::kTransparent;

using zoqtest::gl;

// The figure stands here (640-pixel layout) until the analysis has found it,
// then walks right at 0.3 frame widths a second for a few clip frames.
constexpr double kStart = 180.0;
constexpr double kStep = 640.0 * 0.3 / 30.0;
constexpr int kWalkFrames = 12;
constexpr int kMostWaitFrames = 300;
// The analysis has found the figure when the output's alpha and the true
// person overlap by this much (intersection over union); a frame that keeps
// less than kKept has lost it (a restarted analysis shows no one: near 0).
constexpr float kDrawn = 0.5f;
constexpr float kKept = 0.3f;
// How much worse than a run at its size alone an output of the two-size run may draw.
constexpr float kSlack = 0.05f;
// Growth of the resident memory over the walk beyond which it counts as growing.
constexpr long kMemorySlackBytes = 32L << 20;

long residentBytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * 4096L;
}

// The clip as the host receives it, and what each output is judged against.
constexpr int kInputWidth = 1920;
constexpr int kInputHeight = 1080;

// One of the host's outputs: the host's frame (the input picture at its own
// size, the output at this one) and the clip laid out at the output's size,
// whose true person the output is judged against.
struct Output {
    zoqtest::Stage stage{};
    zoqtest::Photo figure;
    std::vector<uint8_t> background;
    zoqtest::HostFrame frame;
    std::vector<uint8_t> texels;
    std::vector<uint8_t> person;

    void create(int width, int height, const zoqtest::Photo& cutout) {
        stage = zoqtest::stageOf(width, height);
        figure = zoqtest::resizePhoto(cutout, stage.figureWidth, stage.figureHeight);
        background = zoqtest::texturedBackground(stage);
        frame.create(kInputWidth, kInputHeight, kInputWidth, kInputHeight, nullptr, width, height);
    }

    // The clip frame with the figure at `left` (layout pixels), at this size.
    void compose(double left) {
        const int at = stage.scaled(left);
        zoqtest::composeFrame(stage, figure, background, at, at, texels, person);
    }

    // `picture` (the input, kInputWidth x kInputHeight) drawn by `instance`
    // resized to this output at the host's time `seconds`; the IoU of the
    // output's alpha against the truth.
    float draw(const zoqtest::Host& host, void* instance, const std::vector<uint8_t>& picture, double seconds) {
        glBindTexture(GL_TEXTURE_2D, frame.inputTexture);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kInputWidth, kInputHeight, GL_RGBA, GL_UNSIGNED_BYTE, picture.data());
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glBindTexture(GL_TEXTURE_2D, 0);
        zoqtest::enterHostDefaults(frame.outputFbo);
        const ffgl::Viewport viewport{0, 0, static_cast<uint32_t>(stage.width), static_cast<uint32_t>(stage.height)};
        EXPECT_EQ(zoqtest::rawResult(host.callPointer(ffgl::Resize, &viewport, instance)), 0u);
        EXPECT_EQ(zoqtest::rawResult(host.callPointer(ffgl::SetTime, &seconds, instance)), 0u);
        EXPECT_EQ(zoqtest::rawResult(host.callPointer(ffgl::ProcessOpenGL, &frame.record, instance)), 0u);
        return zoqtest::intersectionOverUnion(stage, frame.readOutput(), person);
    }
};

// What one run drew at each of its outputs while the figure walked, and what
// it left behind.
struct Walk {
    bool found = false;
    std::vector<std::vector<float>> iou;  // per output, per walking frame
    int analysisThreads = 0;              // while the instance draws
    zoqtest::GlCensus afterFound, afterWalk;
    long memoryAfterFound = 0, memoryAfterWalk = 0;

    float mean(size_t output) const {
        double sum = 0.0;
        for (float value : iou[output]) sum += value;
        return iou[output].empty() ? 0.0f : static_cast<float>(sum / static_cast<double>(iou[output].size()));
    }
    float worst(size_t output) const {
        return iou[output].empty() ? 0.0f : *std::min_element(iou[output].begin(), iou[output].end());
    }
};

class TwoSizes : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(gl().ok()) << gl().error();
        std::string missing;
        if (!zoqtest::loadCutout(ZOQ_TEST_PHOTOS_DIR, "fireman240a.png", cutout, missing)) GTEST_SKIP() << missing;
        large.create(1920, 1080, cutout);
        small.create(480, 270, cutout);
        threadsBefore = zoqtest::pluginThreadCount();
    }
    void TearDown() override {
        large.frame.destroy();
        small.frame.destroy();
    }

    // One instance draws every clip frame into each of `outputs` in turn.
    Walk walk(const std::vector<Output*>& outputs) {
        Walk result;
        result.iou.resize(outputs.size());
        void* instance = host.instantiate(static_cast<uint32_t>(outputs[0]->stage.width),
                                          static_cast<uint32_t>(outputs[0]->stage.height));
        if (!instance) {
            ADD_FAILURE() << "instantiation failed";
            return result;
        }
        EXPECT_EQ(host.setParameter(instance, kPixelSize, 0.0f), 0u);
        EXPECT_EQ(host.setParameter(instance, kBackground, kTransparent), 0u);
        EXPECT_EQ(host.setParameter(instance, kMix, 1.0f), 0u);
        EXPECT_EQ(host.setParameter(instance, kPerson, kAiPerson), 0u);

        // One frame of the host: the clip frame (at the input's size, the
        // large output's layout) into each output, all at the clip frame's
        // time, as a host hands its frame time to every draw of the frame.
        int clipFrame = 0;
        const auto drawAll = [&](double left, std::vector<float>* iou) {
            large.compose(left);
            const double seconds = zoqtest::kClipFrameInterval * clipFrame++;
            bool drawn = true;
            for (size_t i = 0; i < outputs.size(); ++i) {
                if (outputs[i] != &large) outputs[i]->compose(left);
                const float overlap = outputs[i]->draw(host, instance, large.texels, seconds);
                drawn = drawn && overlap > kDrawn;
                if (iou) iou[i].push_back(overlap);
            }
            return drawn;
        };
        zoqtest::FramePace pace = zoqtest::enterLockstep();
        for (int frame = 0; frame < kMostWaitFrames && !result.found; ++frame) {
            result.found = drawAll(kStart, nullptr);
            pace.afterFrame();
        }
        if (result.found) {
            glFinish();
            result.afterFound = zoqtest::takeGlCensus();
            result.memoryAfterFound = residentBytes();
            pace.restart();
            for (int frame = 1; frame <= kWalkFrames; ++frame) {
                drawAll(kStart + kStep * frame, result.iou.data());
                pace.afterFrame();
            }
            glFinish();
            result.afterWalk = zoqtest::takeGlCensus();
            result.memoryAfterWalk = residentBytes();
        }
        result.analysisThreads = zoqtest::pluginThreadCount() - threadsBefore;
        zoqtest::leaveLockstep();
        EXPECT_EQ(host.deinstantiate(instance), 0u);
        return result;
    }

    zoqtest::Host host{plugMain};
    zoqtest::Photo cutout;
    Output large, small;
    int threadsBefore = 0;
};

TEST_F(TwoSizes, OneInstanceKeepsOneAnalysisAndDrawsEachSizeAsAlone) {
    const Walk alternating = walk({&large, &small});
    const Walk largeAlone = walk({&large});
    const Walk smallAlone = walk({&small});
    ASSERT_TRUE(alternating.found && largeAlone.found && smallAlone.found) << "the analysis never found the figure";

    std::printf(
        "[ figures ] mean (worst) IoU while walking: 1920x1080 %.3f (%.3f) alternating, %.3f alone; "
        "480x270 %.3f (%.3f) alternating, %.3f alone; resident memory %+.1f MB over the alternating walk\n",
        alternating.mean(0), alternating.worst(0), largeAlone.mean(0), alternating.mean(1), alternating.worst(1),
        smallAlone.mean(0),
        static_cast<double>(alternating.memoryAfterWalk - alternating.memoryAfterFound) / (1 << 20));

    // One analysis: one thread, and the figure never lost at either size.
    EXPECT_EQ(alternating.analysisThreads, 1);
    EXPECT_GT(alternating.worst(0), kKept);
    EXPECT_GT(alternating.worst(1), kKept);
    // Switching sizes makes no more of anything.
    EXPECT_EQ(alternating.afterWalk, alternating.afterFound);
    EXPECT_LT(alternating.memoryAfterWalk - alternating.memoryAfterFound, kMemorySlackBytes);
    // Each output as a run at its size alone draws it.
    EXPECT_GE(alternating.mean(0), largeAlone.mean(0) - kSlack);
    EXPECT_GE(alternating.mean(1), smallAlone.mean(0) - kSlack);
}

}  // namespace
