#include "fx/subject/face.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace {

TEST(FaceAnchors, TwoGridsRowByRowWithRepeatedCentres) {
    const fx::FaceAnchors anchors = fx::faceAnchors();
    const struct {
        int32_t index;
        float x, y;
    } cases[] = {
        {0, 0.5f / 16, 0.5f / 16},   {1, 0.5f / 16, 0.5f / 16},  {2, 1.5f / 16, 0.5f / 16},
        {31, 15.5f / 16, 0.5f / 16}, {32, 0.5f / 16, 1.5f / 16}, {511, 15.5f / 16, 15.5f / 16},
        {512, 0.5f / 8, 0.5f / 8},   {517, 0.5f / 8, 0.5f / 8},  {518, 1.5f / 8, 0.5f / 8},
        {560, 0.5f / 8, 1.5f / 8},   {895, 7.5f / 8, 7.5f / 8},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(anchors[c.index].x, c.x) << c.index;
        EXPECT_EQ(anchors[c.index].y, c.y) << c.index;
    }
}

TEST(FaceInput, TurnsRowsOverAndScalesToMinusOneToOne) {
    constexpr int32_t kSize = fx::kFaceCropSize;
    std::vector<uint8_t> crop(kSize * kSize * 4);
    const auto byteAt = [](int32_t row, int32_t x, int32_t c) {
        return static_cast<uint8_t>((row * 7 + x * 3 + c * 50) & 255);
    };
    for (int32_t row = 0; row < kSize; ++row)
        for (int32_t x = 0; x < kSize; ++x) {
            for (int32_t c = 0; c < 3; ++c) crop[(row * kSize + x) * 4 + c] = byteAt(row, x, c);
            crop[(row * kSize + x) * 4 + 3] = static_cast<uint8_t>(x);  // alpha, unused
        }
    std::vector<float> input(kSize * kSize * 3, -9.0f);
    fx::fillFaceInput(crop.data(), input.data());

    for (int32_t r = 0; r < kSize; ++r)
        for (int32_t x = 0; x < kSize; ++x)
            for (int32_t c = 0; c < 3; ++c) {
                const float expected = static_cast<float>(byteAt(kSize - 1 - r, x, c)) * 0.007843138f - 1.0f;
                ASSERT_EQ(input[(r * kSize + x) * 3 + c], expected) << r << " " << x << " " << c;
            }

    crop.assign(crop.size(), 0);
    crop[((kSize - 1) * kSize + 5) * 4 + 1] = 255;  // top row as read back: last in the bytes
    fx::fillFaceInput(crop.data(), input.data());
    EXPECT_EQ(input[0], -1.0f);
    EXPECT_FLOAT_EQ(input[5 * 3 + 1], 1.0f);
}

// The face model's two outputs, all anchors far below 0.5 unless set.
struct Outputs {
    std::vector<float> regressors = std::vector<float>(fx::kFaceAnchorCount * fx::kFaceRegressorStride, 0.0f);
    std::vector<float> logits = std::vector<float>(fx::kFaceAnchorCount, -10.0f);

    void setBox(int32_t anchor, float dx, float dy, float dw, float dh) {
        float* r = &regressors[anchor * fx::kFaceRegressorStride];
        r[0] = dx;
        r[1] = dy;
        r[2] = dw;
        r[3] = dh;
    }
};

fx::SubjectInfo decode(const Outputs& outputs, const float region[4]) {
    fx::SubjectInfo info;
    info.hasFace = true;  // must be overwritten
    for (float& v : info.face) v = -7.0f;
    info.faceScore = -7.0f;
    fx::decodeBestFace(outputs.regressors.data(), outputs.logits.data(), fx::faceAnchors(), region, info);
    return info;
}

constexpr float kUnitRegion[4] = {0.0f, 0.0f, 1.0f, 1.0f};

TEST(DecodeBestFace, NothingAboveOneHalfGivesNoFace) {
    for (float logit : {-10.0f, 0.0f, 1e-9f, -std::numeric_limits<float>::infinity()}) {
        // A logit of 0 (or one so small that its score rounds to 0.5) is never accepted.
        Outputs outputs;
        outputs.logits.assign(fx::kFaceAnchorCount, logit);
        const fx::SubjectInfo info = decode(outputs, kUnitRegion);
        EXPECT_FALSE(info.hasFace) << logit;
        EXPECT_EQ(info.faceScore, 0.0f);
        for (float v : info.face) EXPECT_EQ(v, 0.0f);
    }
}

TEST(DecodeBestFace, KeepsTheMostConfidentAnchorAndTheFirstOnEqualScores) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float sigmoid3 = 1.0f / (1.0f + static_cast<float>(std::exp(-3.0)));
    const struct {
        const char* name;
        std::vector<std::pair<int32_t, float>> logits;
        int32_t winner;
        float score;
    } cases[] = {
        {"smallest accepted logit", {{40, 1e-6f}}, 40, 1.0f / (1.0f + static_cast<float>(std::exp(-1e-6)))},
        // A float exponential would give 0.501953065 here.
        {"exponential in double", {{40, 0x1.000016p-7f}}, 40, 0.501953125f},
        {"higher score later", {{10, 2.0f}, {700, 3.0f}}, 700, sigmoid3},
        {"equal logits", {{100, 3.0f}, {700, 3.0f}}, 100, sigmoid3},
        {"scores equal once rounded", {{100, 20.0f}, {700, 25.0f}}, 100, 1.0f},
        {"NaN counts as 100", {{5, 3.0f}, {10, nan}}, 10, 1.0f},
        {"NaN ties with a saturated logit", {{5, 50.0f}, {10, nan}}, 5, 1.0f},
        {"huge logit", {{895, 1e30f}}, 895, 1.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Outputs outputs;
        for (const auto& [anchor, logit] : c.logits) {
            outputs.logits[anchor] = logit;
            outputs.setBox(anchor, static_cast<float>(anchor % 7), 0.0f, 8.0f, 8.0f);
        }
        const fx::FaceAnchors anchors = fx::faceAnchors();
        const fx::SubjectInfo info = decode(outputs, kUnitRegion);
        ASSERT_TRUE(info.hasFace);
        EXPECT_EQ(info.faceScore, c.score);
        const float cx = static_cast<float>(c.winner % 7) * 0.0078125f + anchors[c.winner].x;
        EXPECT_EQ(info.face[0], cx - 8.0f * 0.0078125f * 0.5f);
        EXPECT_EQ(info.face[2], cx + 8.0f * 0.0078125f * 0.5f);
    }
}

TEST(DecodeBestFace, MapsTheBoxThroughTheCropRegionWithYUp) {
    const struct {
        float region[4];
    } cases[] = {
        {{0.2f, 0.4f, 0.5f, 0.25f}}, {{-0.1f, 0.9f, 0.3f, 0.3f}},  // reaching outside the frame: mapped unchanged
    };
    for (const auto& c : cases) {
        Outputs outputs;
        outputs.logits[0] = 4.0f;
        // Anchor 0 sits at (1/32, 1/32): centre (0.28125, 0.15625), half size (0.25, 0.125).
        outputs.setBox(0, 32.0f, 16.0f, 64.0f, 32.0f);
        outputs.regressors[4] = 1000.0f;  // values beyond the first four are not used
        const fx::SubjectInfo info = decode(outputs, c.region);
        ASSERT_TRUE(info.hasFace);
        const float* r = c.region;
        EXPECT_FLOAT_EQ(info.face[0], r[0] + 0.03125f * r[2]);
        EXPECT_FLOAT_EQ(info.face[1], r[1] + (1.0f - 0.28125f) * r[3]);
        EXPECT_FLOAT_EQ(info.face[2], r[0] + 0.53125f * r[2]);
        EXPECT_FLOAT_EQ(info.face[3], r[1] + (1.0f - 0.03125f) * r[3]);
        EXPECT_FLOAT_EQ(info.faceScore, 1.0f / (1.0f + std::exp(-4.0f)));
    }
}

TEST(NextFaceRegion, SquareInOutputPixelsAroundFaceOrHead) {
    const float wide = 16.0f / 9.0f;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        const char* name;
        bool hasFace;
        float face[4];
        float head[3];
        float aspect;
        float cx, cy, side, width;
    } cases[] = {
        {"default head", false, {0, 0, 0, 0}, {0.5f, 0.8f, 0.06f}, wide, 0.5f, 0.8f, 4.2f * 0.06f, 4.2f * 0.06f / wide},
        {"face", true, {0.4f, 0.5f, 0.5f, 0.7f}, {0.1f, 0.1f, 0.2f}, 1.0f, 0.45f, 0.6f, 4.2f * 0.1f, 4.2f * 0.1f},
        {"face 0.015 high",
         true,
         {0.4f, 0.6f, 0.41f, 0.615f},
         {0.5f, 0.8f, 0.06f},
         1.0f,
         0.405f,
         0.6075f,
         0.06f,
         0.06f},
        {"face too large", true, {0.0f, 0.0f, 0.5f, 0.6f}, {0.5f, 0.8f, 0.06f}, 2.0f, 0.25f, 0.3f, 1.0f, 0.5f},
        {"head too large", false, {0, 0, 0, 0}, {0.5f, 0.5f, 0.3f}, 1.0f, 0.5f, 0.5f, 1.0f, 1.0f},
        {"head too small", false, {0, 0, 0, 0}, {0.5f, 0.5f, 0.01f}, 1.0f, 0.5f, 0.5f, 0.06f, 0.06f},
        {"narrow frame", false, {0, 0, 0, 0}, {0.5f, 0.5f, 0.1f}, 0.05f, 0.5f, 0.5f, 0.42f, 0.42f / 0.1f},
        {"no aspect", false, {0, 0, 0, 0}, {0.5f, 0.5f, 0.1f}, nan, 0.5f, 0.5f, 0.42f, 0.42f / 0.1f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fx::SubjectInfo result;
        result.hasFace = c.hasFace;
        std::copy(c.face, c.face + 4, result.face);
        std::copy(c.head, c.head + 3, result.head);
        float region[4] = {};
        fx::nextFaceRegion(result, c.aspect, region);
        EXPECT_FLOAT_EQ(region[3], c.side);
        EXPECT_FLOAT_EQ(region[2], c.width);
        EXPECT_FLOAT_EQ(region[0], c.cx - c.width / 2.0f);
        EXPECT_FLOAT_EQ(region[1], c.cy - c.side / 2.0f);
    }
}

}  // namespace
