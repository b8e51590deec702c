// The performer's own outline, before real places and under any light: the
// subject analysis on a real headless context and its real analysis thread,
// fed 1280x720 pictures (support/stage_scene.h) in lockstep, each picture
// analysed before the next frame, so that nothing depends on the machine's
// load. Real full-body cut-outs (true alpha) stand with their feet near the
// bottom of the frame, one or two of them, at heights from 0.9 of the frame
// down to a tenth:
//
// - before real photographs of places without anyone (a cobbled street
//   between old brick houses with gables and an urn on a pillar; a block of
//   flats behind a lawn and trees): the mask covers each figure and nothing
//   that the network joins to it, and a place without anyone stays empty;
// - around the height where the analysis stops cropping a figure and takes
//   the whole picture's view of it, one and two figures: no figure is cut by
//   a straight line that is not in the picture;
// - on the dark stage under seven colours of light and a dim one.
//
// Each case scores the mask over the last frames of a still shot: IoU
// against the figures, each figure's recall, the share of the frame marked,
// and the longest straight edge of the mask that the figures do not have.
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
using zoqtest::Placement;
using zoqtest::StagePicture;
using zoqtest::StageScore;

constexpr int kWidth = 1280, kHeight = 720;
// A still shot in lockstep: the analysis finds a far figure within about ten
// results; the last frames are scored.
constexpr int kShotFrames = 28, kCountedFrames = 6;
// A straight edge longer than this (pixels of the 720-line mask) that the
// figures do not have is a seam. The mask's own outline snaps to the
// picture's contours, and where it spills a little onto a door frame or a
// window's edge it may run straight along it for a few tens of pixels; a
// crop's edge across a figure, or a block of a pillar, runs for 50 to 100.
constexpr int kLongestStraightEdge = 40;

enum class Place { Street, Flats, DarkStage };

const char* placeName(Place place) {
    switch (place) {
        case Place::Street:
            return "Street";
        case Place::Flats:
            return "Flats";
        case Place::DarkStage:
            return "DarkStage";
    }
    return "";
}

// What a shot scored over its counted frames.
struct ShotScore {
    StageScore mean;
    int seam = 0;  // the longest straight edge of any counted frame's mask
};

class PerformerOutline : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(gl.ok()) << gl.error();
        const char* names[2] = {"fireman240a.png", "fireman200b.png"};
        for (int i = 0; i < 2; ++i) {
            std::string missing;
            if (!zoqtest::loadCutout(ZOQ_TEST_PHOTOS_DIR, names[i], cutouts[i], missing)) GTEST_SKIP() << missing;
        }
        ASSERT_TRUE(output.ensure(kWidth, kHeight, GL_RGBA8, true, false));
        ASSERT_TRUE(subject.init());
    }
    void TearDown() override {
        subject.release();
        output.destroy();
        input.destroy();
    }

    // The place without anyone; skips the test when its photograph is missing.
    bool backdrop(Place place, std::vector<uint8_t>& pixels) {
        if (place == Place::DarkStage) {
            pixels = zoqtest::stageBackdrop(Backdrop::DarkStage, kWidth, kHeight);
            return true;
        }
        zoqtest::Photo photo;
        std::string missing;
        const char* name = place == Place::Street ? "leuvenA.jpg" : "building.jpg";
        if (!zoqtest::loadCutout(ZOQ_TEST_PHOTOS_DIR, name, photo, missing)) return false;
        pixels = zoqtest::photoBackdrop(photo, kWidth, kHeight);
        return true;
    }

    // A still shot of `picture`, each frame's picture analysed before the next.
    ShotScore shoot(const StagePicture& picture) {
        ShotScore shot;
        EXPECT_TRUE(input.create(kWidth, kHeight, GL_RGBA8, true, false, picture.texels.data()));
        const fx::FrameContext frame = zoqtest::subjectFrame(kWidth, kHeight, input.id, output.fbo);
        fx::SubjectSettings settings;
        settings.mode = fx::PersonMode::AiPerson;
        const fx::MaskSize size = fx::maskSizeFor(kWidth, kHeight);
        std::vector<uint8_t> red(static_cast<size_t>(size.width) * size.height * 4), mask(red.size());
        for (int index = 0; index < kShotFrames; ++index) {
            subject.update(frame, settings, index / 30.0);
            if (!zoqtest::waitUntilAnalysed(subject)) {
                ADD_FAILURE() << "the analysis thread hangs";
                return shot;
            }
            if (index < kShotFrames - kCountedFrames) continue;
            // The mask is R8: its red is the performer, which scoreMask reads as alpha.
            zoqtest::readRgba(subject.mask().framebuffer(), size.width, size.height, red.data());
            for (size_t i = 0; i < mask.size(); i += 4) mask[i + 3] = red[i];
            const StageScore score = zoqtest::scoreMask(picture, mask);
            shot.mean.iou += score.iou / kCountedFrames;
            shot.mean.marked += score.marked / kCountedFrames;
            for (int figure = 0; figure < 4; ++figure)
                shot.mean.recall[figure] += score.recall[figure] / kCountedFrames;
            shot.seam = std::max(shot.seam, zoqtest::longestStraightSeam(picture, mask));
        }
        return shot;
    }

    zoqtest::HeadlessGl gl;
    zoqtest::Photo cutouts[2];
    fx::Target output;
    fx::Texture input;
    fx::Subject subject;
};

// One shot: the place, who stands where, and what the mask must reach.
struct OutlineCase {
    Place place;
    float heights[2];  // frame heights of the first and second figure; 0 = no one
    float minIou;
    float minRecall[2];  // of each figure
    int maxSeam = kLongestStraightEdge;
};

std::string outlineName(const testing::TestParamInfo<OutlineCase>& info) {
    const OutlineCase& c = info.param;
    std::string name = placeName(c.place);
    if (c.heights[0] == 0.0f) return name + "Empty";
    for (float height : c.heights) {
        if (height == 0.0f) break;
        char size[16];
        std::snprintf(size, sizeof size, "At%03d", static_cast<int>(height * 100.0f + 0.5f));
        name += size;
    }
    return name;
}

class PlacesAndHeights : public PerformerOutline, public testing::WithParamInterface<OutlineCase> {};

TEST_P(PlacesAndHeights, MaskIsEachPerformerWithoutGhostOrSeam) {
    const OutlineCase& c = GetParam();
    std::vector<uint8_t> pixels;
    if (!backdrop(c.place, pixels)) GTEST_SKIP() << "the photograph of the place is not in " << ZOQ_TEST_PHOTOS_DIR;
    std::vector<Placement> placements;
    if (c.heights[0] > 0.0f) placements.push_back({&cutouts[0], c.heights[0], c.heights[1] > 0.0f ? 0.3f : 0.45f});
    if (c.heights[1] > 0.0f) placements.push_back({&cutouts[1], c.heights[1], 0.68f});
    StagePicture picture;
    zoqtest::composeStage(pixels, kWidth, kHeight, placements, picture);
    const ShotScore shot = shoot(picture);
    std::printf("[ outline ] %s, figures at %.2f %.2f: IoU %.3f, recall %.3f %.3f, marked %.4f, seam %d px\n",
                placeName(c.place), c.heights[0], c.heights[1], shot.mean.iou, shot.mean.recall[0], shot.mean.recall[1],
                shot.mean.marked, shot.seam);
    EXPECT_LE(shot.seam, c.maxSeam) << "the mask has a straight edge that no figure has";
    if (placements.empty()) {
        EXPECT_LE(shot.mean.marked, 0.002f) << "a place without anyone is marked as a person";
        return;
    }
    EXPECT_GE(shot.mean.iou, c.minIou);
    for (size_t figure = 0; figure < placements.size(); ++figure) {
        SCOPED_TRACE("figure " + std::to_string(figure + 1));
        EXPECT_GE(shot.mean.recall[figure], c.minRecall[figure]);
    }
}

// The goal is IoU and every figure's recall 0.85 or more everywhere. The
// bounds are a little below what the analysis measures; where that falls
// short of the goal, the comment says why.
INSTANTIATE_TEST_SUITE_P(Places, PlacesAndHeights,
                         testing::Values(
                             // Before the person detector decided who is a person, the urn on
                             // its pillar was confirmed by its crop and drawn as a block (0.1 %
                             // of the frame, a straight edge of 48 px); nothing is marked now.
                             OutlineCase{Place::Street, {0.0f, 0.0f}, 0.0f, {0.0f, 0.0f}},
                             OutlineCase{Place::Flats, {0.0f, 0.0f}, 0.0f, {0.0f, 0.0f}},
                             OutlineCase{Place::Street, {0.9f, 0.0f}, 0.85f, {0.9f, 0.9f}},
                             // Short: at 0.6 the figure is tall enough for the whole picture to
                             // draw it, with what it joins to it beside the head (0.815; 0.69
                             // with the gable above the head, before the whole picture's map
                             // was kept within the reach of the detector's box). At 0.45 the
                             // detector's box makes it a figure with a crop, and the gable is
                             // not drawn (0.82; 0.44 before).
                             OutlineCase{Place::Street, {0.6f, 0.0f}, 0.8f, {0.9f, 0.9f}},
                             OutlineCase{Place::Street, {0.45f, 0.0f}, 0.8f, {0.9f, 0.9f}},
                             OutlineCase{Place::Street, {0.3f, 0.0f}, 0.88f, {0.9f, 0.9f}},
                             OutlineCase{Place::Street, {0.2f, 0.0f}, 0.88f, {0.9f, 0.9f}},
                             OutlineCase{Place::Street, {0.15f, 0.0f}, 0.88f, {0.9f, 0.9f}},
                             OutlineCase{Place::Street, {0.1f, 0.0f}, 0.88f, {0.9f, 0.9f}},
                             // Before the person detector, the urn's pillar, the urn and a doorway
                             // down the street were confirmed as figures by their crops and drawn
                             // (0.48 and 0.16).
                             OutlineCase{Place::Street, {0.2f, 0.2f}, 0.88f, {0.9f, 0.9f}},
                             OutlineCase{Place::Street, {0.1f, 0.1f}, 0.88f, {0.9f, 0.9f}},
                             // Short: more than the figures is marked (0.84 and 0.81).
                             OutlineCase{Place::Flats, {0.45f, 0.0f}, 0.78f, {0.9f, 0.9f}},
                             OutlineCase{Place::Flats, {0.15f, 0.15f}, 0.8f, {0.9f, 0.9f}}),
                         outlineName);

// Around the height where a figure's crop gives way to the whole picture.
// Before each figure was drawn from one map, the taller dark-stage figure at
// 0.64 was cut by the other's crop (recall 0.61, a straight edge of 57 px)
// and the street's figure at 0.58 by the crop of the one at 0.45 (a
// straight edge of 94 px). Before the person detector, the dark stage's
// second figure at 0.54 to 0.56 was found by neither the whole picture nor
// the search's tiles (recall 0.04 and 0.21); the detector finds it (0.68
// and 0.99). The first figure at 0.6 was cut to its chest by the crop the
// detector's box gave it (0.82 of the frame; recall 0.28) until a crop
// whose map shows part of the person tried other scales. Short: the whole
// picture sees neither dark-stage figure of 0.6 and 0.54, and the second's
// crop map loses its legs at the scale it keeps and shows nothing at the
// other two (0.67). The street's figure at 0.62 is drawn with what the whole
// picture joins to it beside its head (0.82; 0.72 with the gable above it).
INSTANTIATE_TEST_SUITE_P(RuleChange, PlacesAndHeights,
                         testing::Values(OutlineCase{Place::DarkStage, {0.6f, 0.54f}, 0.8f, {0.93f, 0.63f}},
                                         OutlineCase{Place::DarkStage, {0.64f, 0.56f}, 0.72f, {0.9f, 0.9f}},
                                         OutlineCase{Place::DarkStage, {0.58f, 0.0f}, 0.88f, {0.9f, 0.9f}},
                                         OutlineCase{Place::DarkStage, {0.62f, 0.0f}, 0.85f, {0.9f, 0.9f}},
                                         OutlineCase{Place::Street, {0.58f, 0.45f}, 0.83f, {0.85f, 0.9f}},
                                         OutlineCase{Place::Street, {0.62f, 0.0f}, 0.8f, {0.9f, 0.9f}}),
                         outlineName);

// One figure on the dark stage under a coloured light.
struct LightCase {
    const char* name;
    float light[3];
    float height;
};

// IoU and the figure's recall in every light.
constexpr float kLeastUnderAnyLight = 0.85f;

std::string lightName(const testing::TestParamInfo<LightCase>& info) {
    char size[16];
    std::snprintf(size, sizeof size, "At%03d", static_cast<int>(info.param.height * 100.0f + 0.5f));
    return std::string(info.param.name) + size;
}

class Lights : public PerformerOutline, public testing::WithParamInterface<LightCase> {};

TEST_P(Lights, MaskIsThePerformerUnderAnyLight) {
    const LightCase& c = GetParam();
    std::vector<uint8_t> pixels;
    ASSERT_TRUE(backdrop(Place::DarkStage, pixels));
    StagePicture picture;
    zoqtest::composeStage(pixels, kWidth, kHeight, {{&cutouts[0], c.height, 0.45f}}, picture);
    zoqtest::lightStage(picture, c.light);
    const ShotScore shot = shoot(picture);
    std::printf("[ outline ] dark stage in %s light, a figure at %.2f: IoU %.3f, recall %.3f, seam %d px\n", c.name,
                c.height, shot.mean.iou, shot.mean.recall[0], shot.seam);
    EXPECT_GE(shot.mean.iou, kLeastUnderAnyLight);
    EXPECT_GE(shot.mean.recall[0], kLeastUnderAnyLight);
    EXPECT_LE(shot.seam, kLongestStraightEdge);
}

// Seven colours of stage light and a dim white, each at three heights.
// Before the crops were prepared (crop_preparation.h) the mask spilled
// around the figure in most colours (0.75 to 0.85 in red, magenta, blue,
// green, cyan and dim light); with each crop balanced to its grey mean it
// still missed at 0.45 of the height in magenta, blue and green light, at
// 0.25 in red and at 0.12 in green (0.81, 0.81, 0.76 with a recall of 0.79,
// 0.85, 0.81).
std::vector<LightCase> lightCases() {
    struct Light {
        const char* name;
        float rgb[3];
    };
    const Light lights[] = {{"White", {1.0f, 1.0f, 1.0f}}, {"Amber", {1.0f, 0.7f, 0.25f}},
                            {"Red", {1.0f, 0.15f, 0.1f}},  {"Magenta", {1.0f, 0.15f, 0.85f}},
                            {"Blue", {0.15f, 0.3f, 1.0f}}, {"Green", {0.2f, 1.0f, 0.25f}},
                            {"Cyan", {0.15f, 0.9f, 1.0f}}, {"Dim", {0.35f, 0.35f, 0.35f}}};
    std::vector<LightCase> cases;
    for (const Light& light : lights)
        for (float height : {0.45f, 0.25f, 0.12f})
            cases.push_back({light.name, {light.rgb[0], light.rgb[1], light.rgb[2]}, height});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Stage, Lights, testing::ValuesIn(lightCases()), lightName);

}  // namespace
