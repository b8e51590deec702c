// How soon the analysis finds a performer far away on a stage, in the host's
// time: the subject analysis on a real headless context and its real
// analysis thread, fed a 1280x720 stage picture (support/stage_scene.h) at
// 30 frames a second in lockstep, each picture analysed before the next
// frame, so that the verdict does not depend on the machine's load. A
// performer stands far away from the first frame on, appears on a stage the
// analysis has been looking at empty for a while, or walks on from the
// side; they are found when the mask covers most of them.
//
// Who is a person is the person detector's call, on its own schedule of a
// few pictures a second: a performer who walks on or stands far away must
// show within half a second of the host's time.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "fx/gl/target.h"
#include "fx/gl/texture.h"
#include "fx/subject/subject.h"
#include "support/headless_gl.h"
#include "support/photo.h"
#include "support/stage_scene.h"
#include "support/subject_lockstep.h"

namespace {

using zoqtest::Backdrop;

constexpr int kWidth = 1280, kHeight = 720;
// The mask covers this share of the performer once they are found.
constexpr float kFound = 0.5f;
// The host's frames a second, and how long after coming on a performer
// must be found.
constexpr double kFrameRate = 30.0;
constexpr double kFoundWithin = 0.5;
// Frames played after the performer comes on before the test gives up.
constexpr int kMaxFrames = 80;

struct SearchCase {
    Backdrop backdrop;
    float height;            // frame heights
    float centreX;           // where the performer stands, or stops after walking on
    int comesOnAfter;        // frames of the empty stage first
    float walksFrom = 0.0f;  // where they walk on from (0: they stand from the start), at 0.2 frame widths a second
};

std::string caseName(const testing::TestParamInfo<SearchCase>& info) {
    const SearchCase& c = info.param;
    char name[64];
    std::snprintf(name, sizeof name, "%sAt%03dX%03d%s", c.backdrop == Backdrop::DarkStage ? "DarkStage" : "BrickWall",
                  static_cast<int>(c.height * 100.0f + 0.5f), static_cast<int>(c.centreX * 100.0f + 0.5f),
                  c.walksFrom != 0.0f ? "WalkingOn" : (c.comesOnAfter > 0 ? "ComingOn" : ""));
    return name;
}

class StageSearch : public testing::TestWithParam<SearchCase> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(gl.ok()) << gl.error();
        std::string missing;
        if (!zoqtest::loadCutout(ZOQ_TEST_PHOTOS_DIR, "fireman240a.png", cutout, missing)) GTEST_SKIP() << missing;
        ASSERT_TRUE(output.ensure(kWidth, kHeight, GL_RGBA8, true, false));
        ASSERT_TRUE(subject.init());
    }
    void TearDown() override {
        subject.release();
        output.destroy();
        input.destroy();
    }

    // Share of the picture's figure `figure` that the mask covers.
    float recall(const zoqtest::StagePicture& picture, int figure) {
        const fx::MaskSize size = fx::maskSizeFor(kWidth, kHeight);
        std::vector<uint8_t> rgba(static_cast<size_t>(size.width) * size.height * 4);
        zoqtest::readRgba(subject.mask().framebuffer(), size.width, size.height, rgba.data());
        size_t covered = 0, total = 0;
        for (size_t i = 0; i < picture.figureOf.size(); ++i) {
            if (picture.figureOf[i] != figure) continue;
            ++total;
            covered += rgba[i * 4] > 127;
        }
        return total ? static_cast<float>(covered) / static_cast<float>(total) : 0.0f;
    }

    zoqtest::HeadlessGl gl;
    zoqtest::Photo cutout;
    fx::Target output;
    fx::Texture input;
    fx::Subject subject;
};

TEST_P(StageSearch, FindsAFarPerformerWithinHalfASecond) {
    const SearchCase& c = GetParam();
    const std::vector<uint8_t> backdrop = zoqtest::stageBackdrop(c.backdrop, kWidth, kHeight);
    zoqtest::StagePicture empty, picture;
    zoqtest::composeStage(backdrop, kWidth, kHeight, {}, empty);
    ASSERT_TRUE(input.create(kWidth, kHeight, GL_RGBA8, true, false, empty.texels.data()));
    const fx::FrameContext frame = zoqtest::subjectFrame(kWidth, kHeight, input.id, output.fbo);
    fx::SubjectSettings settings;
    settings.mode = fx::PersonMode::AiPerson;
    double foundAfter = -1.0;
    for (int index = 0; index < c.comesOnAfter + kMaxFrames && foundAfter < 0.0; ++index) {
        const double time = index / kFrameRate;
        if (index >= c.comesOnAfter) {
            const double on = time - c.comesOnAfter / kFrameRate;
            float x = c.centreX;
            if (c.walksFrom != 0.0f) {
                const float walked = 0.2f * static_cast<float>(on);
                x = c.walksFrom < c.centreX ? std::min(c.centreX, c.walksFrom + walked)
                                            : std::max(c.centreX, c.walksFrom - walked);
            }
            // A still performer is drawn once; a walking one on every frame.
            if (index == c.comesOnAfter || c.walksFrom != 0.0f) {
                zoqtest::composeStage(backdrop, kWidth, kHeight, {{&cutout, c.height, x}}, picture);
                glBindTexture(GL_TEXTURE_2D, input.id);
                glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE,
                                picture.texels.data());
                glBindTexture(GL_TEXTURE_2D, 0);
            }
        }
        subject.update(frame, settings, time);
        ASSERT_TRUE(zoqtest::waitUntilAnalysed(subject)) << "the analysis thread hangs";
        // The mask drawn on this frame; the performer as the input shows them now.
        if (index >= c.comesOnAfter && recall(picture, 1) >= kFound) foundAfter = time - c.comesOnAfter / kFrameRate;
    }
    std::printf("[ figures ] %s, a figure at %.2f of the height %s x %.2f after %d frames: found after %.3f s\n",
                zoqtest::backdropName(c.backdrop), c.height, c.walksFrom != 0.0f ? "walking on to" : "at", c.centreX,
                c.comesOnAfter, foundAfter);
    ASSERT_GE(foundAfter, 0.0) << "not found within " << kMaxFrames << " frames";
    EXPECT_LE(foundAfter, kFoundWithin);
}

// Before the person detector, when a search over the frame with the person
// segmentation network found performers, the figure at 0.2 standing from
// the start took 10 results to find, and the figures at 0.1 and the one
// coming on at 0.2 were not found within 40 at first.
INSTANTIATE_TEST_SUITE_P(
    Stage, StageSearch,
    testing::Values(SearchCase{Backdrop::DarkStage, 0.3f, 0.4f, 0}, SearchCase{Backdrop::DarkStage, 0.2f, 0.7f, 0},
                    SearchCase{Backdrop::DarkStage, 0.1f, 0.4f, 0}, SearchCase{Backdrop::BrickWall, 0.1f, 0.15f, 0},
                    SearchCase{Backdrop::DarkStage, 0.2f, 0.85f, 30}, SearchCase{Backdrop::DarkStage, 0.1f, 0.6f, 50},
                    SearchCase{Backdrop::DarkStage, 0.2f, 0.8f, 30, 0.96f},
                    SearchCase{Backdrop::BrickWall, 0.15f, 0.2f, 30, 0.04f}),
    caseName);

}  // namespace
