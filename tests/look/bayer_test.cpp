// The Bayer look on a real context, against its CPU model and its edge cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "bayer_model.h"
#include "fx/effect/effect.h"
#include "looks/bayer.h"
#include "pass_rig.h"
#include "fx/effect/effect_info.h"
#include "test_pictures.h"

namespace {

using zoqtest::BayerFrame;
using zoqtest::PassRig;
using zoqtest::Picture;

enum class Input { Gradient, Photo, Noise };

Picture makeInput(Input input, int width, int height) {
    switch (input) {
        case Input::Gradient:
            return zoqtest::gradientPicture(width, height);
        case Input::Photo:
            return zoqtest::photoPicture(width, height);
        case Input::Noise:
            break;
    }
    // Standing after the switch, this return also covers a value outside the enum.
    return zoqtest::noisePicture(width, height, 7);
}

// Low, middle and high luma of the figure. They differ from the fixed 0.05, 0.5 and 0.95, so a
// look that ignored them would not match the model.
const float kPersonLuma[3] = {0.2f, 0.5f, 0.75f};

class BayerTest : public zoqtest::GlTest {
  protected:
    void SetUp() override {
        zoqtest::GlTest::SetUp();
        // The test owns the effect through the unique_ptr, but its GL resources are given back
        // separately by release() in TearDown.
        look.reset(fx::createBayer());
        ASSERT_TRUE(look);
        ASSERT_TRUE(look->init());
    }
    void TearDown() override {
        // TearDown runs even when SetUp failed an assertion, so there may be no effect to release.
        if (look) look->release();
        rig.destroy();
    }

    // Input and figure mask of the output's size; the look's parameters.
    void prepare(const Picture& input, const std::vector<uint8_t>& mask, const float params[7], bool personActive) {
        // Tests call prepare repeatedly within one test, so the earlier rig is torn down before a
        // new one is created.
        rig.destroy();
        ASSERT_TRUE(rig.create(input.width, input.height, input.rgba.data(), input.width, input.height, mask.data(),
                               input.width, input.height));
        std::copy(params, params + 7, rig.params.begin());
        // The plugin's own values follow the look's; the look must never see them.
        for (size_t i = 7; i < rig.params.size(); ++i) rig.params[i] = 0.77f;
        rig.frame.personActive = personActive;
        std::copy(kPersonLuma, kPersonLuma + 3, rig.subject.personLuma);
    }

    std::vector<uint8_t> render() {
        // Draws with whatever rig.frame holds now. A test may change time or mix and render again
        // without another prepare.
        look->render(rig.frame);
        return rig.readBytes();
    }

    std::unique_ptr<fx::Effect> look;
    PassRig rig;
};

struct LookCase {
    const char* name;
    int width, height;
    Input input;
    // Raw host values: options are floats too and are rounded by the look, which lets a case ask
    // for 1.4 or 7.
    float params[7];  // Pixel Size, Matrix, Level, Contrast, BG Color, Background, Scanlines
    bool person;
    float time;
    float mix;
};

// Beyond the ordinary settings, the cases cover option rounding on both sides of one half, a
// colour index past the last one, a clock at 72 hours, a partial mix, and the smallest and largest
// cells. Pixel Size 1 gives 20-pixel cells at 1080 lines and 40-pixel cells at 2160. Names become
// test names, so they must be unique and made of letters, digits and underscores; "p" stands in
// for the decimal point.
const LookCase kLookCases[] = {
    {"Defaults_Gradient", 960, 540, Input::Gradient, {0.3f, 1, 0.5f, 0.5f, 0, 0, 0.55f}, false, 0.0f, 1.0f},
    {"Bayer2_Photo_Person", 960, 540, Input::Photo, {0.3f, 0, 0.5f, 0.5f, 0, 0, 0.55f}, true, 0.0f, 1.0f},
    {"Bayer8_Noise_Blue", 960, 540, Input::Noise, {0.15f, 2, 0.5f, 0.5f, 1, 0, 0.0f}, true, 0.0f, 1.0f},
    {"Noise_Photo_GreenDitherToo", 960, 540, Input::Photo, {0.5f, 3, 0.5f, 0.5f, 2, 1, 0.3f}, true, 1.3f, 1.0f},
    {"Matrix1p4Is4x4_Yellow", 960, 540, Input::Gradient, {0.2f, 1.4f, 0.7f, 0.8f, 3, 1, 1.0f}, false, 0.0f, 1.0f},
    {"Matrix1p5Is8x8_BlackTransparent", 960, 540, Input::Photo, {0.4f, 1.5f, 0.2f, 0.1f, 4, 2, 0.0f}, true, 0.0f, 1.0f},
    {"White_DitherToo_Scan1", 960, 540, Input::Photo, {0.3f, 0, 0.5f, 1.0f, 5, 1, 1.0f}, true, 0.0f, 1.0f},
    {"UnknownColourIsRed", 960, 540, Input::Photo, {0.3f, 1, 0.5f, 0.5f, 7, 0, 0.55f}, true, 0.0f, 1.0f},
    {"LevelContrast0", 960, 540, Input::Gradient, {0.3f, 2, 0.0f, 0.0f, 1, 0, 0.0f}, false, 0.0f, 1.0f},
    {"LevelContrast1_Noise", 960, 540, Input::Noise, {0.3f, 1, 1.0f, 1.0f, 2, 1, 0.0f}, true, 0.0f, 1.0f},
    {"NoiseMatrix_Gradient", 960, 540, Input::Gradient, {0.1f, 3, 0.5f, 0.5f, 0, 0, 0.55f}, false, 7.9f, 1.0f},
    {"NoiseMatrix_72Hours", 960, 540, Input::Photo, {0.3f, 3, 0.5f, 0.5f, 0, 0, 0.55f}, true, 259200.25f, 1.0f},
    {"HalfMix_Photo", 960, 540, Input::Photo, {0.3f, 1, 0.5f, 0.5f, 0, 0, 0.55f}, true, 0.0f, 0.6f},
    {"Size0_1080", 1920, 1080, Input::Photo, {0.0f, 1, 0.5f, 0.5f, 0, 0, 0.55f}, true, 0.0f, 1.0f},
    {"Size0p3_1080", 1920, 1080, Input::Photo, {0.3f, 2, 0.5f, 0.5f, 1, 1, 1.0f}, true, 0.0f, 1.0f},
    {"Size1_1080", 1920, 1080, Input::Gradient, {1.0f, 0, 0.5f, 0.5f, 0, 0, 0.0f}, false, 0.0f, 1.0f},
    {"Size0_2160", 3840, 2160, Input::Photo, {0.0f, 2, 0.5f, 0.5f, 0, 2, 1.0f}, true, 0.0f, 1.0f},
    {"Size0p3_2160", 3840, 2160, Input::Noise, {0.3f, 1, 0.5f, 0.5f, 5, 0, 0.55f}, true, 0.0f, 1.0f},
    {"Size1_2160", 3840, 2160, Input::Photo, {1.0f, 3, 0.5f, 0.5f, 0, 1, 0.0f}, true, 2.5f, 1.0f},
};

// GoogleTest finds this by argument type and prints the case name in a failure instead of the raw
// bytes of the struct.
void PrintTo(const LookCase& c, std::ostream* os) { *os << c.name; }

class BayerModelTest : public BayerTest, public ::testing::WithParamInterface<LookCase> {};

TEST_P(BayerModelTest, MatchesTheCpuModel) {
    const LookCase& c = GetParam();
    const Picture input = makeInput(c.input, c.width, c.height);
    const std::vector<uint8_t> mask = zoqtest::figureMask(c.width, c.height);
    prepare(input, mask, c.params, c.person);
    rig.frame.time = c.time;
    rig.frame.mix = c.mix;
    const std::vector<uint8_t> out = render();

    BayerFrame model;
    model.input = &input;
    model.mask = &mask;
    // The model gets the same unrounded parameters as the look, so both have to round the options
    // alike.
    std::copy(c.params, c.params + 7, model.params);
    model.personActive = c.person;
    std::copy(kPersonLuma, kPersonLuma + 3, model.personLuma);
    model.time = float(c.time);
    model.mix = c.mix;
    const zoqtest::Comparison result = zoqtest::compareBayer(model, out.data());

    const long pixels = long(c.width) * c.height;
    std::printf("[ figures  ] %s: %ld exact, %ld within tolerance\n", c.name, result.exact, result.allowed);
    EXPECT_EQ(result.failed, 0) << result.firstFailure;
    // Every pixel must have been sorted into one of the three counts.
    EXPECT_EQ(result.exact + result.allowed + result.failed, pixels);
    // The tolerances cover rare edge cases, never a systematic difference.
    const bool noise = int(c.params[1] + 0.5f) == 3;
    // At 960x540 this allows fewer than 2592 of the 518400 pixels, or 10368 with the Noise matrix,
    // whose bit tolerance is a hundred times wider.
    EXPECT_LT(result.allowed, noise ? pixels / 50 : pixels / 200);
}

INSTANTIATE_TEST_SUITE_P(Cases, BayerModelTest, ::testing::ValuesIn(kLookCases),
                         [](const ::testing::TestParamInfo<LookCase>& info) { return std::string(info.param.name); });

// The model is checked on its own, without a GL context, since an error in its tiles would
// otherwise look like an error in the shader.
TEST(BayerMatrices, ModelTilesAreTheClassicOnes) {
    const int rows4[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(zoqtest::bayer4(x, y), rows4[y][x]) << x << "," << y;
    const int bottom8[8] = {0, 32, 8, 40, 2, 34, 10, 42};
    for (int x = 0; x < 8; ++x) EXPECT_EQ(zoqtest::bayer8(x, 0), bottom8[x]);
    // Counting over a tile shifted by (8, 16) shows two things at once: the pattern repeats every
    // 8 cells, and each threshold from 0 to 63 occurs exactly once.
    std::vector<int> seen(64, 0);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) ++seen[zoqtest::bayer8(x + 8, y + 16)];
    for (int n : seen) EXPECT_EQ(n, 1);
}

TEST_F(BayerTest, MixZeroWritesTheInputAndOutOfRangeMixClamps) {
    // The host's texture is twice the picture: only its lower-left quarter is read.
    const int w = 320, h = 180;
    const Picture texture = zoqtest::noisePicture(2 * w, 2 * h, 3);
    const std::vector<uint8_t> mask = zoqtest::figureMask(w, h);
    const float params[7] = {0.3f, 1, 0.5f, 0.5f, 0, 0, 0.55f};
    rig.destroy();
    // Created directly, because prepare assumes a texture of the output's size and here it is
    // twice as wide and high.
    ASSERT_TRUE(rig.create(2 * w, 2 * h, texture.rgba.data(), w, h, mask.data(), w, h));
    std::copy(params, params + 7, rig.params.begin());
    rig.frame.personActive = true;
    rig.frame.maxUV[0] = 0.5f;
    rig.frame.maxUV[1] = 0.5f;

    // Cuts the expected picture out of the larger texture. Rows run bottom first and are 2 * w
    // texels apart, of which the first w are copied.
    std::vector<uint8_t> picture;
    for (int y = 0; y < h; ++y)
        picture.insert(picture.end(), &texture.rgba[size_t(y) * 2 * w * 4], &texture.rgba[(size_t(y) * 2 * w + w) * 4]);

    for (float mix : {0.0f, -0.4f}) {
        rig.frame.mix = mix;
        EXPECT_EQ(render(), picture) << "mix " << mix;
    }
    rig.frame.mix = 1.0f;
    const std::vector<uint8_t> full = render();
    // Shows that the full effect really alters this input; otherwise the clamp check below could
    // pass with a look that does nothing.
    EXPECT_NE(full, picture);
    rig.frame.mix = 1.7f;
    EXPECT_EQ(render(), full);
}

TEST_F(BayerTest, ZeroInputAlphaIsTransparentInEveryMode) {
    const Picture input = zoqtest::noisePicture(480, 270, 11);
    const std::vector<uint8_t> mask = zoqtest::figureMask(480, 270);
    long transparent = 0;
    for (float background : {0.0f, 1.0f, 2.0f}) {
        for (bool person : {false, true}) {
            const float params[7] = {0.3f, 1, 0.5f, 0.5f, 3, background, 0.55f};
            prepare(input, mask, params, person);
            const std::vector<uint8_t> out = render();
            // Reset for each combination, so the final check counts the last pass alone. The input
            // is the same in all six, and so is the count.
            transparent = 0;
            for (size_t i = 0; i < out.size(); i += 4) {
                if (input.rgba[i + 3] != 0) continue;
                ++transparent;
                // The four bytes ORed together are 0 only if each of them is 0. Premultiplied
                // output allows no colour where alpha is zero.
                ASSERT_EQ(out[i] | out[i + 1] | out[i + 2] | out[i + 3], 0)
                    << "pixel " << i / 4 << " background " << background << " person " << person;
            }
        }
    }
    // Makes sure the input had enough transparent pixels for the loop to have tested something.
    EXPECT_GT(transparent, 1000);
}

// 540 lines with Pixel Size 0: half-pixel cells, so every pixel reads the
// mask at its own texel. The figure is the left half.
class BayerBackgroundTest : public BayerTest {
  protected:
    static constexpr int kWidth = 960, kHeight = 540;
    // With cells of 0.5 pixels, pixel x falls in cell 2x + 1, whose centre lies at x + 0.75 and so
    // in texel x. The neighbouring cell 2x, which rounding may pick instead, is centred at x +
    // 0.25 in the same texel. The figure's edge at column 480 is therefore sharp.
    void prepareHalfFigure(float colour, float background) {
        input = zoqtest::gradientPicture(kWidth, kHeight);
        mask.assign(size_t(kWidth) * kHeight, 0);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth / 2; ++x) mask[size_t(y) * kWidth + x] = 255;
        const float params[7] = {0.0f, 1, 0.5f, 0.5f, colour, background, 0.0f};
        prepare(input, mask, params, true);
    }
    Picture input;
    std::vector<uint8_t> mask;
};

TEST_F(BayerBackgroundTest, TransparentLeavesOnlyTheFigure) {
    prepareHalfFigure(0, 2);
    const std::vector<uint8_t> out = render();
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const uint8_t* p = &out[(size_t(y) * kWidth + x) * 4];
            if (x < kWidth / 2) {
                ASSERT_EQ(p[3], 255) << x << "," << y;
            } else {
                // Colour must be cleared along with alpha; a background colour left behind under
                // zero alpha would fail here.
                ASSERT_EQ(p[0] | p[1] | p[2] | p[3], 0) << x << "," << y;
            }
        }
    }
}

TEST_F(BayerBackgroundTest, DitherTooShowsColourAndItsShade) {
    struct Case {
        float colour;
        float rgb[3];
    };
    // The colours are written out again here and not taken from the model, so this test stands
    // without it. Indices 0, 1 and 3 are red, blue and yellow.
    const Case cases[] = {{0, {0.882f, 0.004f, 0.012f}}, {1, {0.05f, 0.20f, 0.85f}}, {3, {0.98f, 0.85f, 0.05f}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.colour);
        prepareHalfFigure(c.colour, 1);
        const std::vector<uint8_t> out = render();
        long full = 0, shade = 0;
        for (int y = 0; y < kHeight; ++y) {
            for (int x = kWidth / 2; x < kWidth; ++x) {
                const uint8_t* p = &out[(size_t(y) * kWidth + x) * 4];
                bool isFull = true, isShade = true;
                // All three channels must fit the same tone. For red, the green channel is about 1
                // for the full colour and 0.2 for the shade, so it fits both; the red channel, 225
                // against 40, tells them apart.
                for (int k = 0; k < 3; ++k) {
                    isFull = isFull && std::fabs(p[k] - c.rgb[k] * 255.0f) <= 1.0f;
                    isShade = isShade && std::fabs(p[k] - 0.18f * c.rgb[k] * 255.0f) <= 1.0f;
                }
                ASSERT_TRUE(isFull || isShade) << x << "," << y;
                ASSERT_EQ(p[3], 255);
                (isFull ? full : shade) += 1;
            }
        }
        // The gradient runs dark to light: both tones show in quantity.
        EXPECT_GT(full, kWidth * kHeight / 20);
        EXPECT_GT(shade, kWidth * kHeight / 20);
    }
}

// A white picture, Whole Frame, Pixel Size 0, Scanlines 1: every pixel is the
// light tone times the stripe factor of its column, the same on every row.
// Periods: 2 pixels up to 1280 lines (columns alternate 0.78 and 1), 3 at
// 1920, 3.375 at 2160.
TEST_F(BayerTest, ScanlinesStripeEveryColumnAtCommonSizes) {
    const struct { int width, height; } sizes[] = {{1280, 720}, {1920, 1080}, {1080, 1920}, {3840, 2160}};
    const float lightTone[3] = {0.878f, 0.871f, 0.855f};
    for (const auto& size : sizes) {
        SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
        // White keeps the dither out of the result: its levelled value clamps to 1, above the
        // highest 4x4 threshold of 0.96875, so every cell is light.
        const Picture white{size.width, size.height, std::vector<uint8_t>(size_t(size.width) * size.height * 4, 255)};
        const std::vector<uint8_t> mask(size_t(size.width) * size.height, 255);
        const float params[7] = {0.0f, 1, 0.5f, 0.5f, 0, 0, 1.0f};
        prepare(white, mask, params, false);
        const std::vector<uint8_t> out = render();

        // The period follows the height, not the shorter side as the cell size does, so 1080x1920
        // gets 3 pixels while 1920x1080 stays at 2.
        const float period = std::max(2.0f, float(size.height) / 640.0f);
        float darkest = 1.0f;
        for (int x = 0; x < size.width; ++x) {
            const float factor = 1.0f - 0.22f * (0.5f + 0.5f * std::cos(6.2831853f * float(x) / period));
            darkest = std::min(darkest, factor);
            if (period == 2.0f) {
                // The small tolerance holds even at high column numbers, because these columns sit
                // on the cosine's peaks and troughs, where a small error in the angle hardly
                // changes the value.
                ASSERT_NEAR(factor, x % 2 == 0 ? 0.78f : 1.0f, 1e-5f);
            }
            for (int y = 0; y < size.height; ++y) {
                const uint8_t* p = &out[(size_t(y) * size.width + x) * 4];
                for (int c = 0; c < 3; ++c)
                    ASSERT_NEAR(p[c], lightTone[c] * factor * 255.0f, 1.0f) << "column " << x << " row " << y;
                ASSERT_EQ(p[3], 255);
            }
        }
        // The darkest stripe reaches the full 22 %.
        EXPECT_NEAR(darkest, 0.78f, 1e-5f);
    }
}

TEST_F(BayerTest, NoiseMatrixChangesTwelveTimesASecond) {
    Picture grey{256, 144, std::vector<uint8_t>(256 * 144 * 4)};
    for (size_t i = 0; i < grey.rgba.size(); i += 4) {
        grey.rgba[i] = grey.rgba[i + 1] = grey.rgba[i + 2] = 120;
        grey.rgba[i + 3] = 255;
    }
    const std::vector<uint8_t> mask(256 * 144, 255);

    // Comparing red alone is enough: without scanlines a pixel is either the light or the dark
    // tone, and their reds are far apart.
    auto differing = [](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
        long n = 0;
        for (size_t i = 0; i < a.size(); i += 4) n += a[i] != b[i];
        return n;
    };
    // The 4x4 matrix is the control: its picture must not depend on time at all, while the Noise
    // matrix must change between steps and only there.
    for (float matrix : {3.0f, 1.0f}) {
        const float params[7] = {0.0f, matrix, 0.5f, 0.5f, 0, 0, 0.0f};
        prepare(grey, mask, params, false);
        // Steps are 1/12 s: 2.001 and 2.080 share step 24, 2.0843 is in step 25.
        rig.frame.time = 2.001;
        const std::vector<uint8_t> early = render();
        rig.frame.time = 2.080;
        const std::vector<uint8_t> late = render();
        rig.frame.time = 2.0843;
        const std::vector<uint8_t> next = render();
        EXPECT_EQ(differing(early, late), 0) << "matrix " << matrix;
        if (matrix == 3.0f) {
            // The grey levels to about 0.46, so two independent draws differ in roughly half of
            // the pixels. A quarter, 9216 pixels, leaves room for chance.
            EXPECT_GT(differing(late, next), 256 * 144 / 4);
        } else {
            EXPECT_EQ(differing(late, next), 0);
        }
    }
}

// The Noise matrix's thresholds, read off rendered frames: a flat grey picture
// is rendered at 32 evenly spaced levels (through Level, Contrast 1), and each
// cell's threshold falls in the bin between the last level that left it dark
// and the first that made it light. Even noise puts 1/32 of the cells in each
// inner bin and, from one cell to its neighbour, picks bins independently. A
// seed that has lost its precision repeats a few thresholds everywhere.
TEST_F(BayerTest, NoiseThresholdsStayEvenAfterHours) {
    // Pixel Size 0 at 270 lines makes cells a quarter of a pixel wide. Pixel x reads cell 4x + 2,
    // so every pixel samples a cell of its own and the frame gives 129600 thresholds.
    constexpr int kWidth = 480, kHeight = 270, kLevels = 32;
    Picture input{kWidth, kHeight, std::vector<uint8_t>(size_t(kWidth) * kHeight * 4, 255)};
    for (size_t i = 0; i < input.rgba.size(); i += 4) input.rgba[i] = input.rgba[i + 1] = input.rgba[i + 2] = 128;
    const std::vector<uint8_t> mask(size_t(kWidth) * kHeight, 255);
    // Without a person the luma range is fixed at 0.05..0.95; Contrast 1 doubles.
    const float autoLevel = (128.0f / 255.0f - 0.05f) / 0.9f;

    const struct {
        const char* name;
        double time;
    } clocks[] = {{"half a second", 0.5}, {"72 hours", 72.0 * 3600.0 + 0.5}};
    for (const auto& clock : clocks) {
        SCOPED_TRACE(clock.name);
        std::vector<int> bin(size_t(kWidth) * kHeight, 0);  // levels that made the cell light
        for (int k = 0; k < kLevels; ++k) {
            const float v = (float(k) + 0.5f) / float(kLevels);
            // Solves the levelling formula for Level, so that the grey comes out at exactly v. For
            // k = 0, v is 0.0156 and Level about 0.093; for k = 31, v is 0.984 and Level about
            // 0.9. All 32 settings therefore stay inside 0 to 1.
            const float level = ((v - 0.5f) / 2.0f + 0.5f - autoLevel) / 0.6f + 0.5f;
            const float params[7] = {0.0f, 3, level, 1.0f, 0, 0, 0.0f};
            prepare(input, mask, params, false);
            rig.frame.time = clock.time;
            const std::vector<uint8_t> out = render();
            // The light tone's red is about 224 and the dark tone's about 9, so 128 separates
            // them. As the levels rise, a cell once light stays light, and the count alone locates
            // its threshold: a count of 1 means only the top level reached it.
            for (size_t i = 0; i < bin.size(); ++i) bin[i] += out[i * 4] > 128;
        }
        // Counts run from 0 to 32, hence one entry more than there are levels.
        std::vector<long> counts(kLevels + 1, 0);
        long sameAsRight = 0;
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                const int b = bin[size_t(y) * kWidth + x];
                ++counts[size_t(b)];
                // The last column has no right neighbour, so each row contributes 479 pairs.
                if (x + 1 < kWidth) sameAsRight += b == bin[size_t(y) * kWidth + x + 1];
            }
        }
        const double cells = double(kWidth) * kHeight;
        std::printf("[ figures  ] %s: inner bins %ld..%ld of %.0f expected; right neighbour in the same bin %.4f\n",
                    clock.name, *std::min_element(counts.begin() + 1, counts.end() - 1),
                    *std::max_element(counts.begin() + 1, counts.end() - 1), cells / kLevels,
                    double(sameAsRight) / (double(kWidth - 1) * kHeight));
        // Bins 0 and 32 are left out because the levels start and end half a step from 0 and 1,
        // which makes those two half as wide. The others should hold 4050 cells each, and 3645 to
        // 4455 is accepted.
        for (int b = 1; b < kLevels; ++b)
            EXPECT_NEAR(double(counts[size_t(b)]), cells / kLevels, 0.1 * cells / kLevels) << "bin " << b;
        // Independent neighbours share a bin once in 32 pairs, about 0.031, with 0.008 allowed
        // either way. This catches a repeating pattern that still fills the bins evenly.
        EXPECT_NEAR(double(sameAsRight) / (double(kWidth - 1) * kHeight), 1.0 / kLevels, 0.25 / kLevels);
    }
}

}  // namespace
