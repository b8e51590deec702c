// The low-resolution blur map on a real context.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fx/effect/low_blur.h"
#include "pass_rig.h"

namespace {

using zoqtest::PassRig;

class LowBlurTest : public zoqtest::GlTest {
  protected:
    // The base fixture comes first because init() needs the GL context. A failed ASSERT in SetUp
    // keeps the test body from running.
    void SetUp() override {
        zoqtest::GlTest::SetUp();
        ASSERT_TRUE(blur.init());
    }
    void TearDown() override {
        blur.release();
        rig.destroy();
    }

    // The map as floats, bottom row first.
    std::vector<float> readMap() const {
        // run() leaves its result in targetA, whatever the number of passes, so this is the one to
        // read. Reading as GL_FLOAT avoids rounding to 8 bits, which the 1e-3 tolerances could not
        // absorb.
        const fx::Target& map = blur.targetA;
        std::vector<float> texels(size_t(map.color.width) * map.color.height * 4);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, map.fbo);
        glReadPixels(0, 0, map.color.width, map.color.height, GL_RGBA, GL_FLOAT, texels.data());
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        return texels;
    }

    fx::LowBlur blur;
    PassRig rig;
};

// Left half opaque white, right half transparent; mask white in the top half.
void halfAndHalf(int width, int height, std::vector<uint8_t>& rgba, std::vector<uint8_t>& mask) {
    // Row 0 is the bottom, so y >= height / 2 is the top half. The picture's edge is vertical and
    // the mask's horizontal, so a mix-up of picture and mask shows in two of the four quadrants.
    rgba.assign(size_t(width) * height * 4, 0);
    mask.assign(size_t(width) * height, 0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (x < width / 2) {
                for (int c = 0; c < 4; ++c) rgba[(size_t(y) * width + x) * 4 + c] = 255;
            }
            if (y >= height / 2) mask[size_t(y) * width + x] = 255;
        }
    }
}

TEST_F(LowBlurTest, MapSizeFollowsDivisor) {
    struct Case {
        int divisor;
        int width, height;
    };
    // 1920x1080 divided by 4 is 480x270. Divided by 200 it would be 9x5, so both sides are raised
    // to the minimum of 16. Zero and negative divisors act as 1 and give the full size.
    const Case cases[] = {{4, 480, 270}, {200, 16, 16}, {0, 1920, 1080}, {-3, 1920, 1080}, {1, 1920, 1080}};
    const uint8_t black[4] = {0, 0, 0, 255};
    // The picture is a single texel while the output is 1920x1080, so the expected sizes can only
    // come from the output.
    ASSERT_TRUE(rig.create(1, 1, black, 0, 0, nullptr, 1920, 1080));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.divisor);
        const uint32_t texture = blur.run(rig.frame, c.divisor, 2.0f, 1);
        EXPECT_EQ(texture, blur.targetA.color.id);
        EXPECT_EQ(blur.targetA.color.width, c.width);
        EXPECT_EQ(blur.targetA.color.height, c.height);
        EXPECT_EQ(blur.targetB.color.width, c.width);
        EXPECT_EQ(blur.targetB.color.height, c.height);
        // Asks GL for the allocated size as well, since the recorded width and height could differ
        // from the real texture.
        GLint width = 0, height = 0;
        glBindTexture(GL_TEXTURE_2D, texture);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
        glBindTexture(GL_TEXTURE_2D, 0);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
    }
}

TEST_F(LowBlurTest, ReducedMapHoldsLumaMaskAndAlpha) {
    std::vector<uint8_t> rgba, mask;
    halfAndHalf(256, 128, rgba, mask);
    ASSERT_TRUE(rig.create(256, 128, rgba.data(), 256, 128, mask.data(), 256, 128));
    // Switched on so that the check below can show that run() turns it off.
    glEnable(GL_BLEND);
    // With no passes the radius of 3 has no effect, and the map holds the reduction alone.
    blur.run(rig.frame, 4, 3.0f, 0);
    const std::vector<float> map = readMap();
    // 256 / 4 and 128 / 4, both above the minimum size.
    const int w = 64, h = 32;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const float* t = &map[(size_t(y) * w + x) * 4];
            // Map texels lie wholly inside one half: the taps span 2/3 of a texel.
            const float inside = x < w / 2 ? 1.0f : 0.0f;
            // The picture's edge at column 128 falls between map texels 31 (columns 124 to 127)
            // and 32 (128 to 131). Red and blue both follow the picture, because opaque white has
            // luma 1 and alpha 1; green follows the mask.
            ASSERT_NEAR(t[0], inside, 1e-3f) << x << "," << y;
            ASSERT_NEAR(t[1], y >= h / 2 ? 1.0f : 0.0f, 1e-3f) << x << "," << y;
            ASSERT_NEAR(t[2], inside, 1e-3f) << x << "," << y;
            ASSERT_EQ(t[3], 1.0f);
        }
    }
    // The caller gets its framebuffer and viewport back; the blur program stays in use.
    GLint value[4] = {};
    // This holds even with zero passes, so code drawing after run() has to bind its own program,
    // and enable blending again if it needs it.
    glGetIntegerv(GL_CURRENT_PROGRAM, value);
    EXPECT_EQ(GLuint(value[0]), blur.blurProgram.id);
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, value);
    EXPECT_EQ(GLuint(value[0]), rig.frame.outputFbo);
    glGetIntegerv(GL_VIEWPORT, value);
    EXPECT_EQ(value[2], 256);
    EXPECT_EQ(value[3], 128);
}

TEST_F(LowBlurTest, TransparentInputAndWhiteMask) {
    const uint8_t clear[4] = {0, 0, 0, 0};
    ASSERT_TRUE(rig.create(1, 1, clear, 0, 0, nullptr, 320, 180));  // null mask: 1x1 white
    // Zero passes checks the reduction, two the blur. A uniform map must come through both
    // unchanged, which fails if the blur weights do not add up to 1. Sums of zeros stay exactly 0,
    // hence the strict comparison for red and blue.
    for (int passes : {0, 2}) {
        SCOPED_TRACE(passes);
        blur.run(rig.frame, 4, 4.0f, passes);
        const std::vector<float> map = readMap();
        for (size_t i = 0; i < map.size(); i += 4) {
            ASSERT_EQ(map[i + 0], 0.0f);
            ASSERT_NEAR(map[i + 1], 1.0f, 1e-3f);
            ASSERT_EQ(map[i + 2], 0.0f);
            ASSERT_NEAR(map[i + 3], 1.0f, 1e-3f);
        }
    }
}

TEST_F(LowBlurTest, RadiusZeroKeepsTheMapAndAPositiveRadiusBlurs) {
    std::vector<uint8_t> rgba, mask;
    halfAndHalf(256, 128, rgba, mask);
    ASSERT_TRUE(rig.create(256, 128, rgba.data(), 256, 128, mask.data(), 256, 128));
    blur.run(rig.frame, 4, 0.0f, 0);
    const std::vector<float> reduced = readMap();
    // Three passes at radius 0 must give back the reduced map, so any drift from repeated passes
    // would show here.
    blur.run(rig.frame, 4, 0.0f, 3);
    const std::vector<float> unblurred = readMap();
    ASSERT_EQ(reduced.size(), unblurred.size());
    for (size_t i = 0; i < reduced.size(); ++i) ASSERT_NEAR(unblurred[i], reduced[i], 1e-3f) << i;

    blur.run(rig.frame, 4, 4.0f, 1);
    const std::vector<float> blurred = readMap();
    // Any row would do for red, since the picture is the same in each of them.
    const int w = 64, h = 32, row = h / 4;
    // Across the vertical edge between x = 31 and 32, red spreads over the
    // taps' reach (4 texels) on both sides and keeps its total.
    float total = 0.0f;
    // Before the blur the row holds 32 texels of 1 and 32 of 0. A total still at 32 means that the
    // blur only moves red across the edge, and that the map's borders add or lose none.
    for (int x = 0; x < w; ++x) total += blurred[(size_t(row) * w + x) * 4];
    EXPECT_NEAR(total, 32.0f, 0.05f);
    EXPECT_GT(blurred[(size_t(row) * w + 32) * 4], 0.1f);
    EXPECT_LT(blurred[(size_t(row) * w + 31) * 4], 0.9f);
    // Texel 26 reaches to 30 and texel 37 back to 33, so neither touches the edge and both keep
    // their values.
    EXPECT_NEAR(blurred[(size_t(row) * w + 26) * 4], 1.0f, 1e-3f);
    EXPECT_NEAR(blurred[(size_t(row) * w + 37) * 4], 0.0f, 1e-3f);
    // Starts at 3 to visit the alpha of each texel, which the blur must leave at 1.
    for (size_t i = 3; i < blurred.size(); i += 4) ASSERT_NEAR(blurred[i], 1.0f, 1e-3f);
}

TEST_F(LowBlurTest, SameSizeKeepsTheTargets) {
    const uint8_t grey[4] = {128, 128, 128, 255};
    ASSERT_TRUE(rig.create(1, 1, grey, 0, 0, nullptr, 640, 360));
    blur.run(rig.frame, 4, 2.0f, 2);
    // Copied by value, so the ids from the first run are still there to compare after the second.
    const fx::Target a = blur.targetA, b = blur.targetB;
    blur.run(rig.frame, 4, 2.0f, 2);
    EXPECT_EQ(blur.targetA.fbo, a.fbo);
    EXPECT_EQ(blur.targetA.color.id, a.color.id);
    EXPECT_EQ(blur.targetB.fbo, b.fbo);
    EXPECT_EQ(blur.targetB.color.id, b.color.id);
    EXPECT_TRUE(glIsTexture(a.color.id));
    EXPECT_TRUE(glIsFramebuffer(a.fbo));

    // A new divisor is a new size: both targets are rebuilt.
    blur.run(rig.frame, 8, 2.0f, 2);
    // 640 / 8 and 360 / 8, down from 160x90 at divisor 4.
    EXPECT_EQ(blur.targetA.color.width, 80);
    EXPECT_EQ(blur.targetA.color.height, 45);
    EXPECT_EQ(blur.targetB.color.width, 80);
    EXPECT_EQ(blur.targetB.color.height, 45);
}

}  // namespace
