// The crop preparation on a real photograph of a person: under a strongly
// coloured or a dim stage light the prepared picture is nearly the one in
// white light, where the light alone leaves it far from it; a picture in
// white light, balanced and spanning its tones, is left as it is.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "fx/subject/crop_preparation.h"
#include "support/photo.h"

namespace {

// The photo as the network's floats (0 to 1, RGB interleaved), each channel
// multiplied by `light`.
std::vector<float> underLight(const zoqtest::Photo& photo, const float (&light)[3]) {
    std::vector<float> rgb(static_cast<size_t>(photo.width) * photo.height * 3);
    for (size_t i = 0; i < rgb.size() / 3; ++i)
        for (int c = 0; c < 3; ++c)
            rgb[i * 3 + c] = std::round(photo.pixels[i * photo.channels + c] * light[c]) * 0.003921569f;
    return rgb;
}

float meanDifference(const std::vector<float>& a, const std::vector<float>& b) {
    double sum = 0.0;
    for (size_t i = 0; i < a.size(); ++i) sum += std::fabs(a[i] - b[i]);
    return static_cast<float>(sum / static_cast<double>(a.size()));
}

struct LightCase {
    const char* name;
    float light[3];
    // The prepared picture is at least this many times closer to the white-light one.
    float closer;
};

class CropPreparation : public testing::TestWithParam<LightCase> {
  protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(zoqtest::loadSample("grace_hopper.jpg", 3, photo, error)) << error;
        photo = zoqtest::resizePhoto(photo, 256, 144);
        const float white[3] = {1.0f, 1.0f, 1.0f};
        inWhite = underLight(photo, white);
        fx::prepareCrop(inWhite.data(), photo.width * photo.height);
    }

    zoqtest::Photo photo;
    std::vector<float> inWhite;  // prepared
};

TEST_P(CropPreparation, ColouredLightGivesTheNetworkTheWhiteLightPicture) {
    const LightCase& c = GetParam();
    std::vector<float> lit = underLight(photo, c.light);
    const float before = meanDifference(lit, inWhite);
    fx::prepareCrop(lit.data(), photo.width * photo.height);
    const float after = meanDifference(lit, inWhite);
    std::printf("[ prepare ] %s light: %.3f from the white-light picture, %.3f prepared\n", c.name, before, after);
    EXPECT_GT(before, 0.15f);
    EXPECT_LT(after, before / c.closer);
}

// Under a coloured light the balance divides the light's colour out as the
// brightest surfaces show it: the picture comes back to within a hundredth
// of its white-light self (balanced to its grey mean instead, the
// photograph stays tinted, 0.046 to 0.049 from it). A dim light loses tones
// that the stretch cannot bring back.
INSTANTIATE_TEST_SUITE_P(Lights, CropPreparation,
                         testing::Values(LightCase{"Red", {1.0f, 0.15f, 0.1f}, 10.0f},
                                         LightCase{"Green", {0.2f, 1.0f, 0.25f}, 10.0f},
                                         LightCase{"DeepBlue", {0.1f, 0.15f, 1.0f}, 10.0f},
                                         LightCase{"Dim", {0.35f, 0.35f, 0.35f}, 3.0f}),
                         [](const testing::TestParamInfo<LightCase>& info) { return std::string(info.param.name); });

// A picture dark in white light too (a stage, its performer the only bright
// surface, the 99th luma percentile some 0.6) is left as it is; under a dim
// light it is lifted back near that, not past it to the full range of
// tones, brighter than the light ever showed it (stretched to the full
// range it was 0.10 from it, unprepared 0.13).
TEST(CropPreparationAlone, DarkPictureUnderDimLightIsNotLiftedPastItsWhiteLightSelf) {
    zoqtest::Photo photo;
    std::string error;
    ASSERT_TRUE(zoqtest::loadSample("grace_hopper.jpg", 3, photo, error)) << error;
    photo = zoqtest::resizePhoto(photo, 256, 144);
    const int32_t pixels = photo.width * photo.height;
    const float darkInWhite[3] = {0.65f, 0.65f, 0.65f};
    std::vector<float> inWhite = underLight(photo, darkInWhite);
    const std::vector<float> original = inWhite;
    fx::prepareCrop(inWhite.data(), pixels);
    EXPECT_EQ(inWhite, original);
    const float dim[3] = {0.65f * 0.35f, 0.65f * 0.35f, 0.65f * 0.35f};
    std::vector<float> lit = underLight(photo, dim);
    const float before = meanDifference(lit, inWhite);
    fx::prepareCrop(lit.data(), pixels);
    const float after = meanDifference(lit, inWhite);
    std::printf("[ prepare ] dark picture in dim light: %.3f from its white-light self, %.3f prepared\n", before,
                after);
    EXPECT_LT(after, before / 3.0f);
}

TEST(CropPreparationAlone, WhiteLightPictureStaysAsItIs) {
    // A ramp over the whole range: grey, then one band each with red, green
    // and blue ahead, so that every channel has the same mean.
    constexpr int kWidth = 64, kHeight = 32;
    std::vector<float> rgb(kWidth * kHeight * 3);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const float tone = static_cast<float>(x) / (kWidth - 1);
            float* pixel = &rgb[(y * kWidth + x) * 3];
            const int patch = (y / 8) % 3;
            for (int c = 0; c < 3; ++c) pixel[c] = y < 8 ? tone : (c == patch ? tone : 0.5f * tone);
        }
    const std::vector<float> original = rgb;
    fx::prepareCrop(rgb.data(), kWidth * kHeight);
    EXPECT_EQ(rgb, original);
}

}  // namespace
