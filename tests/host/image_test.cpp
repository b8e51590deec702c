// Pictures in memory and as PNG files; alpha conversions; scaling; patterns.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>

#include "host/image.h"
#include "host/pattern.h"
#include "run_host.h"

namespace {

using fx::host::Image;

uint8_t* pixel(Image& image, int x, int y) { return &image.pixels[(static_cast<size_t>(y) * image.width + x) * 4]; }

std::array<int, 4> rgba(const Image& image, size_t index) {
    const uint8_t* p = &image.pixels[index * 4];
    return {p[0], p[1], p[2], p[3]};
}

Image pixels(int width, int height, std::initializer_list<std::array<uint8_t, 4>> values) {
    Image image = fx::host::makeImage(width, height);
    size_t i = 0;
    for (const auto& value : values)
        for (uint8_t channel : value) image.pixels[i++] = channel;
    return image;
}

TEST(Png, RoundTripKeepsEveryByteIncludingAlpha) {
    Image image = fx::host::makeImage(7, 5);  // odd sizes: no row padding hides a bug
    for (size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = static_cast<uint8_t>(i * 37 + 11);
    std::string dir = hosttest::makeTempDir();
    std::string path = dir + "/round trip's.png";
    std::string error;
    ASSERT_TRUE(fx::host::writePng(path, image, error)) << error;
    Image read;
    ASSERT_TRUE(fx::host::readPng(path, read, error)) << error;
    EXPECT_EQ(read.width, 7);
    EXPECT_EQ(read.height, 5);
    EXPECT_EQ(read.pixels, image.pixels);
    std::remove(path.c_str());
    std::remove(dir.c_str());
}

TEST(Png, ReadingSomethingElseFailsWithTheFileName) {
    std::string dir = hosttest::makeTempDir();
    std::string path = dir + "/not.png";
    std::ofstream(path) << "not a picture";
    Image image;
    std::string error;
    EXPECT_FALSE(fx::host::readPng(path, image, error));
    EXPECT_NE(error.find("cannot read " + path), std::string::npos) << error;
    EXPECT_FALSE(fx::host::readPng(dir + "/missing.png", image, error));
    EXPECT_FALSE(fx::host::writePng(dir + "/no such folder/out.png", image, error));
    std::remove(path.c_str());
    std::remove(dir.c_str());
}

TEST(Alpha, PremultiplyRoundsAndClearsTransparentPixels) {
    Image image = pixels(4, 1, {{200, 100, 50, 255}, {200, 100, 50, 128}, {255, 1, 0, 1}, {90, 90, 90, 0}});
    fx::host::premultiply(image);
    EXPECT_EQ(image.pixels, pixels(4, 1, {{200, 100, 50, 255}, {100, 50, 25, 128}, {1, 0, 0, 1}, {0, 0, 0, 0}}).pixels);
    fx::host::unpremultiply(image);
    EXPECT_EQ(image.pixels,
              pixels(4, 1, {{200, 100, 50, 255}, {199, 100, 50, 128}, {255, 0, 0, 1}, {0, 0, 0, 0}}).pixels);
}

TEST(Alpha, RoundTripsAreAsCloseAsEightBitsAllow) {
    // Every straight value at every alpha: straight -> premultiplied -> straight
    // loses at most half a premultiplied step; premultiplied -> straight ->
    // premultiplied loses nothing.
    Image straight = fx::host::makeImage(256, 256);
    for (int alpha = 0; alpha < 256; ++alpha)
        for (int value = 0; value < 256; ++value) {
            uint8_t* p = pixel(straight, value, alpha);
            p[0] = p[1] = p[2] = static_cast<uint8_t>(value);
            p[3] = static_cast<uint8_t>(alpha);
        }
    Image premultiplied = straight;
    fx::host::premultiply(premultiplied);
    Image back = premultiplied;
    fx::host::unpremultiply(back);
    Image again = back;
    fx::host::premultiply(again);
    EXPECT_EQ(again.pixels, premultiplied.pixels);
    for (int alpha = 1; alpha < 256; ++alpha)
        for (int value = 0; value < 256; ++value) {
            int difference = std::abs(pixel(back, value, alpha)[0] - value);
            ASSERT_LE(difference, 128 / alpha + 1) << "value " << value << " alpha " << alpha;
            if (alpha == 255) {
                ASSERT_EQ(difference, 0);
            }
        }
}

TEST(Resize, KeepsSizeIdentityAndFlatColour) {
    Image image = fx::host::makeImage(9, 7);
    for (size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = static_cast<uint8_t>(i * 13);
    EXPECT_EQ(fx::host::resizeImage(image, 9, 7).pixels, image.pixels);

    Image flat = fx::host::makeImage(33, 17);
    for (size_t i = 0; i < flat.pixels.size(); i += 4) {
        flat.pixels[i] = 10;
        flat.pixels[i + 1] = 200;
        flat.pixels[i + 2] = 77;
        flat.pixels[i + 3] = 255;
    }
    for (auto size : {std::pair{5, 3}, std::pair{100, 40}, std::pair{33, 1}}) {
        Image scaled = fx::host::resizeImage(flat, size.first, size.second);
        ASSERT_EQ(scaled.width, size.first);
        ASSERT_EQ(scaled.height, size.second);
        for (size_t i = 0; i < scaled.pixels.size(); i += 4)
            ASSERT_EQ(rgba(scaled, i / 4), (std::array<int, 4>{10, 200, 77, 255}));
    }
}

TEST(Resize, TransparentPixelsLendNoColour) {
    // Opaque red next to transparent green: edges fade out in alpha but stay red.
    Image image = fx::host::makeImage(8, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            uint8_t* p = pixel(image, x, y);
            if (x < 4)
                p[0] = 255, p[3] = 255;
            else
                p[1] = 255;
        }
    for (int width : {3, 5, 13}) {
        Image scaled = fx::host::resizeImage(image, width, 4);
        bool sawPartial = false;
        for (size_t i = 0; i < scaled.pixels.size(); i += 4) {
            if (scaled.pixels[i + 3] == 0) continue;
            EXPECT_EQ(scaled.pixels[i], 255);
            EXPECT_EQ(scaled.pixels[i + 1], 0);
            sawPartial = sawPartial || scaled.pixels[i + 3] < 255;
        }
        EXPECT_TRUE(sawPartial) << width;
    }
}

TEST(SideBySide, PutsTheFirstPictureLeft) {
    Image left = pixels(1, 2, {{1, 1, 1, 255}, {2, 2, 2, 255}});
    Image right = pixels(2, 1, {{3, 3, 3, 255}, {4, 4, 4, 255}});
    Image both;
    fx::host::sideBySide(left, right, both);
    EXPECT_EQ(both.pixels,
              pixels(3, 2, {{1, 1, 1, 255}, {3, 3, 3, 255}, {4, 4, 4, 255}, {2, 2, 2, 255}, {0, 0, 0, 0}, {0, 0, 0, 0}})
                  .pixels);
}

TEST(Pattern, GradientRunsCornerToCornerAndUnknownNamesFail) {
    Image image;
    ASSERT_TRUE(fx::host::makePattern("gradient", 64, 32, image));
    EXPECT_EQ(rgba(image, 0), (std::array<int, 4>{0, 0, 255, 255}));
    EXPECT_EQ(rgba(image, 64 * 32 - 1), (std::array<int, 4>{255, 255, 0, 255}));
    for (const std::string& name : fx::host::patternNames()) {
        ASSERT_TRUE(fx::host::makePattern(name, 17, 9, image)) << name;
        for (size_t i = 3; i < image.pixels.size(); i += 4) ASSERT_EQ(image.pixels[i], 255) << name;
    }
    EXPECT_FALSE(fx::host::makePattern("plasma", 8, 8, image));
}

}  // namespace
