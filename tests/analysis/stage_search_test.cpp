// How soon the analysis finds a performer far away on a stage, counted in
// results rather than in time: the subject analysis on a real headless
// context and its real analysis thread, fed a 1280x720 stage picture
// (support/stage_scene.h) in lockstep, each picture analysed before the next
// frame, so that the count does not depend on the machine's load. A
// performer stands far away from the first frame on, or walks on to an empty
// stage that the analysis has been searching for a while; they are found
// when the mask covers most of them.
//
// A VJ's machine reaches 3 to 30 results a second: a performer who walks on
// or stands far away must show within about a second of results.
#include <GL/glew.h>
#include <gtest/gtest.h>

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
// No case needs more frames than this after the performer comes on (two a
// result, in lockstep).
constexpr int kMaxFrames = 80;

struct SearchCase {
    Backdrop backdrop;
    float height;  // frame heights
    float centreX;
    int comesOnAfter;   // frames of the empty stage first
    int withinResults;  // of the performer's coming on
};

std::string caseName(const testing::TestParamInfo<SearchCase>& info) {
    const SearchCase& c = info.param;
    char name[64];
    std::snprintf(name, sizeof name, "%sAt%03dX%03d%s", c.backdrop == Backdrop::DarkStage ? "DarkStage" : "BrickWall",
                  static_cast<int>(c.height * 100.0f + 0.5f), static_cast<int>(c.centreX * 100.0f + 0.5f),
                  c.comesOnAfter > 0 ? "ComingOn" : "");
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

TEST_P(StageSearch, FindsAFarPerformerWithinAboutASecondOfResults) {
    const SearchCase& c = GetParam();
    const std::vector<uint8_t> backdrop = zoqtest::stageBackdrop(c.backdrop, kWidth, kHeight);
    zoqtest::StagePicture empty, picture;
    zoqtest::composeStage(backdrop, kWidth, kHeight, {}, empty);
    zoqtest::composeStage(backdrop, kWidth, kHeight, {{&cutout, c.height, c.centreX}}, picture);
    ASSERT_TRUE(input.create(kWidth, kHeight, GL_RGBA8, true, false, empty.texels.data()));
    const fx::FrameContext frame = zoqtest::subjectFrame(kWidth, kHeight, input.id, output.fbo);
    fx::SubjectSettings settings;
    settings.mode = fx::PersonMode::AiPerson;
    uint64_t comeOn = 0, foundAfter = 0;
    for (int index = 0; index < c.comesOnAfter + kMaxFrames && foundAfter == 0; ++index) {
        if (index == c.comesOnAfter) {
            glBindTexture(GL_TEXTURE_2D, input.id);
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, picture.texels.data());
            glBindTexture(GL_TEXTURE_2D, 0);
            comeOn = subject.worker().published();
        }
        subject.update(frame, settings, index / 30.0);
        ASSERT_TRUE(zoqtest::waitUntilAnalysed(subject)) << "the analysis thread hangs";
        if (index >= c.comesOnAfter && recall(picture, 1) >= kFound) foundAfter = subject.worker().published() - comeOn;
    }
    std::printf(
        "[ figures ] %s, a figure at %.2f of the height at x %.2f coming on after %d frames: found after %d "
        "results\n",
        zoqtest::backdropName(c.backdrop), c.height, c.centreX, c.comesOnAfter, static_cast<int>(foundAfter));
    ASSERT_GT(foundAfter, 0u) << "not found within " << kMaxFrames << " frames";
    EXPECT_LE(foundAfter, static_cast<uint64_t>(c.withinResults));
}

// Before the search returned to where performers stand every other tile,
// had tiles small enough for a figure at 0.1 and searched with every crop
// while no one was followed, the figure at 0.2 standing from the start took
// 10 results, and the figures at 0.1 and the one coming on at 0.2 were not
// found within 40.
INSTANTIATE_TEST_SUITE_P(Stage, StageSearch,
                         testing::Values(SearchCase{Backdrop::DarkStage, 0.3f, 0.4f, 0, 9},
                                         SearchCase{Backdrop::DarkStage, 0.2f, 0.7f, 0, 9},
                                         SearchCase{Backdrop::DarkStage, 0.1f, 0.4f, 0, 9},
                                         SearchCase{Backdrop::BrickWall, 0.1f, 0.15f, 0, 9},
                                         SearchCase{Backdrop::DarkStage, 0.2f, 0.85f, 30, 10},
                                         SearchCase{Backdrop::DarkStage, 0.1f, 0.6f, 50, 10}),
                         caseName);

}  // namespace
