/*
 * Checks fx::measureSubject against synthetic pictures whose results can be worked out by hand:
 * person region, head, coverage, motion, luma percentiles, alpha flag and mask bytes. Tests paint
 * probabilities and greys into a Picture, pass it through an Analysis, then read the results from
 * info, mask and previous. An Analysis carries the last map and its size into the next call, so
 * smoothing and motion depend on the order of calls, and a test that wants an unsmoothed result
 * starts with a new one. The call also writes the smoothed map back into the Picture, so a
 * measured Picture no longer holds its input. Pictures are painted in pixels with row 0 at the
 * top, while box and head come back as fractions with y running up.
 */
#include "fx/subject/measure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <limits>
#include <vector>

namespace {

// One analysis picture in network order (row 0 at the top).
struct Picture {
    int32_t width;
    int32_t height;
    // Row by row, one value per pixel. Measuring replaces these values with the smoothed ones if a
    // usable previous map exists.
    std::vector<float> probability;
    // Three interleaved floats per pixel, hence the factor 3 in the constructor and in setGrey.
    std::vector<float> colours;

    // The defaults give a mid-grey picture without foreground. The cast comes first so that the
    // product is formed in size_t rather than in int32_t.
    Picture(int32_t w, int32_t h, float p = 0.0f, float grey = 0.5f)
        : width(w),
          height(h),
          probability(static_cast<size_t>(w) * h, p),
          colours(static_cast<size_t>(w) * h * 3, grey) {}

    // There is no bounds check: an x beyond the width lands in the next row.
    float& at(int32_t x, int32_t y) { return probability[static_cast<size_t>(y) * width + x]; }

    // Columns x0..x1 and rows y0..y1, inclusive.
    void fill(int32_t x0, int32_t y0, int32_t x1, int32_t y1, float p = 0.9f) {
        // Both ends are included, so fill(100, 20, 119, 119) sets 20 columns by 100 rows.
        for (int32_t y = y0; y <= y1; ++y)
            for (int32_t x = x0; x <= x1; ++x) at(x, y) = p;
    }

    // Equal channels make the luma v itself, however the weights are split, as long as they add up
    // to one.
    void setGrey(int32_t x, int32_t y, float v) {
        float* rgb = &colours[(static_cast<size_t>(y) * width + x) * 3];
        rgb[0] = rgb[1] = rgb[2] = v;
    }
};

// What the analysis thread keeps from picture to picture.
struct Analysis {
    // Read as the last map and then rewritten by the call: afterwards it equals the smoothed
    // probabilities of the picture just measured.
    std::vector<float> previous;
    // Zero matches no real picture, so the first measurement has nothing to smooth against and
    // reports no motion.
    int32_t previousWidth = 0;
    int32_t previousHeight = 0;
    // Scratch buffers kept between calls so that pictures of one size need no new allocation.
    fx::MeasureWorkspace work;
    std::vector<uint8_t> mask;
    fx::SubjectInfo info;

    Analysis() {
        // Values no measurement produces, so that every field must be written.
        info.hasPerson = true;
        info.inputHasAlpha = true;
        for (float& v : info.box) v = -7.0f;
        for (float& v : info.head) v = -7.0f;
        info.coverage = info.motion = -7.0f;
        for (float& v : info.personLuma) v = -7.0f;
        for (float& v : info.frameLuma) v = -7.0f;
    }

    // `transparent` is the number of transparent pixels, not a fraction. `followedPrevious` is the
    // previous map carried along the figure's movement; with null, smoothing uses `previous` as it
    // stands.
    void measure(Picture& picture, int32_t transparent = 0, const float* followedPrevious = nullptr) {
        fx::measureSubject(picture.probability.data(), previous, followedPrevious, previousWidth, previousHeight,
                           picture.width, picture.height, picture.colours.data(), transparent, work, info, mask);
        // Must follow the call, which needs the size that `previous` had. Set earlier, a change of
        // size would look like none.
        previousWidth = picture.width;
        previousHeight = picture.height;
    }
};

// The order is left, bottom, right, top, with y running up.
void expectBox(const fx::SubjectInfo& info, float x0, float y0, float x1, float y1) {
    EXPECT_FLOAT_EQ(info.box[0], x0);
    EXPECT_FLOAT_EQ(info.box[1], y0);
    EXPECT_FLOAT_EQ(info.box[2], x1);
    EXPECT_FLOAT_EQ(info.box[3], y1);
}

void expectNoPersonGeometry(const fx::SubjectInfo& info) {
    EXPECT_FALSE(info.hasPerson);
    expectBox(info, 0.3f, 0.1f, 0.7f, 0.9f);
    EXPECT_FLOAT_EQ(info.head[0], 0.5f);
    EXPECT_FLOAT_EQ(info.head[1], 0.8f);
    EXPECT_FLOAT_EQ(info.head[2], 0.06f);
}

// Luma 0..1 is split into 64 bins and a percentile is reported as the middle of its bin: bin 28
// gives 28.5 / 64 = 0.4453125. Such values are exact in a float, so the tests can compare them
// with EXPECT_EQ.
float binCentre(int32_t bin) { return (static_cast<float>(bin) + 0.5f) / 64.0f; }

// 0.4999 is just below the foreground limit; exactly 0.5 counts as foreground in the tests below.
TEST(MeasureSubject, NoForegroundGivesTheNoPersonValues) {
    Picture picture(256, 144, 0.4999f, 0.45f);
    Analysis analysis;
    analysis.measure(picture);
    expectNoPersonGeometry(analysis.info);
    EXPECT_EQ(analysis.info.coverage, 0.0f);
    EXPECT_EQ(analysis.info.motion, 0.0f);
    EXPECT_FALSE(analysis.info.inputHasAlpha);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(analysis.info.frameLuma[c], binCentre(28));  // 0.45 * 64 = 28.8
        // Without enough foreground the person's luma falls back to that of the whole frame.
        EXPECT_EQ(analysis.info.personLuma[c], analysis.info.frameLuma[c]);
    }
}

// Corners in network pixels, inclusive as in Picture::fill.
struct Rect {
    int32_t x0, y0, x1, y1;
};

struct RegionCase {
    const char* name;
    std::vector<Rect> rects;
    Rect expected;  // bounds of the region that must win
};

// Most of the rectangles hold 100 pixels, so order has to decide: the region whose first pixel
// comes earliest, reading rows from the top and each row from the left, wins. Size overrules
// order: the U has 3 * 82 - 8 = 238 pixels and beats a square that starts ten rows above it. The
// diagonal squares touch at a corner; joined, they would give a box of 10..29 both ways.
TEST(MeasureSubject, LargestRegionWinsAndTiesKeepTheFirstInNetworkOrder) {
    const RegionCase cases[] = {
        {"higher region first", {{100, 50, 109, 59}, {200, 10, 209, 19}}, {200, 10, 209, 19}},
        {"further left on the same row", {{150, 30, 159, 39}, {20, 30, 29, 39}}, {20, 30, 29, 39}},
        {"first pixel decides, not the region's extent",
         {{50, 40, 59, 49}, {0, 40, 0, 139}},  // 100 pixels each; the bar starts further left
         {0, 40, 0, 139}},
        {"strictly larger later region", {{10, 10, 19, 19}, {100, 100, 110, 109}}, {100, 100, 110, 109}},
        {"diagonal neighbours are separate regions", {{10, 10, 19, 19}, {20, 20, 29, 29}}, {10, 10, 19, 19}},
        {"U shape needs the fill to turn back",
         {{100, 20, 101, 60}, {100, 59, 140, 60}, {139, 20, 140, 60}, {10, 10, 19, 19}},
         {100, 20, 140, 60}},
        {"whole picture", {{0, 0, 255, 143}}, {0, 0, 255, 143}},
    };
    for (const RegionCase& c : cases) {
        SCOPED_TRACE(c.name);
        Picture picture(256, 144, 0.1f);
        for (const Rect& r : c.rects) picture.fill(r.x0, r.y0, r.x1, r.y1);
        Analysis analysis;
        analysis.measure(picture);
        EXPECT_TRUE(analysis.info.hasPerson);
        // Flipping y swaps the edges: the last row gives the bottom and the first row the top. The
        // + 1 takes in the whole last pixel, so rows 10..19 of 144 become 1 - 20/144 to 1 -
        // 10/144.
        expectBox(analysis.info, c.expected.x0 / 256.0f, 1.0f - (c.expected.y1 + 1) / 144.0f,
                  (c.expected.x1 + 1) / 256.0f, 1.0f - c.expected.y0 / 144.0f);
    }
}

TEST(MeasureSubject, PersonNeedsMoreThanOneFourHundredthOfThePicture) {
    struct Case {
        int32_t width, height, pixels;
        bool hasPerson;
    };
    // 256 * 144 / 400 = 92.16 and 256 * 256 / 400 = 163.84, so the pairs lie directly on either
    // side of the limit.
    const Case cases[] = {{256, 144, 92, false}, {256, 144, 93, true}, {256, 256, 163, false}, {256, 256, 164, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " " << c.pixels);
        Picture picture(c.width, c.height, 0.0f);
        // A snake over two rows, one region.
        for (int32_t i = 0; i < c.pixels; ++i) picture.at(10 + i % 100, 5 + i / 100) = 0.5f;
        Analysis analysis;
        analysis.measure(picture);
        EXPECT_EQ(analysis.info.hasPerson, c.hasPerson);
        // Coverage counts the foreground whether or not it is enough for a person.
        EXPECT_FLOAT_EQ(analysis.info.coverage, c.pixels / static_cast<float>(c.width * c.height));
    }
}

// Compared exactly rather than approximately: a region touching the picture's border must give 0
// or 1 with no rounding residue.
TEST(MeasureSubject, BoxEnclosesWholePixelsWithYUp) {
    Picture picture(256, 144, 0.0f);
    picture.fill(246, 0, 255, 9);  // touches the top and the right edge
    Analysis analysis;
    analysis.measure(picture);
    ASSERT_TRUE(analysis.info.hasPerson);
    EXPECT_EQ(analysis.info.box[0], 246.0f / 256.0f);
    EXPECT_EQ(analysis.info.box[1], 1.0f - 10.0f / 144.0f);
    EXPECT_EQ(analysis.info.box[2], 1.0f);
    EXPECT_EQ(analysis.info.box[3], 1.0f);

    Picture lower(256, 144, 0.0f);
    lower.fill(0, 134, 19, 143);  // touches the bottom and the left edge
    // A new Analysis, because the first one would smooth this map against the upper figure.
    Analysis fresh;
    fresh.measure(lower);
    ASSERT_TRUE(fresh.info.hasPerson);
    EXPECT_EQ(fresh.info.box[0], 0.0f);
    EXPECT_EQ(fresh.info.box[1], 0.0f);
    EXPECT_EQ(fresh.info.box[2], 20.0f / 256.0f);
    EXPECT_EQ(fresh.info.box[3], 1.0f - 134.0f / 144.0f);
}

TEST(MeasureSubject, HeadWorkedExample) {
    // Rows 20..119 (bh = 100, band rows 20..31); the band's widest row spans 30 pixels.
    Picture picture(256, 144, 0.0f);
    // The columns 100..119 add up to 2190 per row, and the wider row 90..119 to 3135. With 11 * 20
    // + 30 = 250 pixels the mean column is 27225 / 250 = 108.9.
    picture.fill(100, 20, 119, 119);
    picture.fill(90, 25, 99, 25);
    Analysis analysis;
    analysis.measure(picture);
    ASSERT_TRUE(analysis.info.hasPerson);
    // Band: 11 rows of columns 100..119 and one of 90..119.
    const double sum = 11.0 * 2190.0 + 3135.0;
    // The + 0.5 moves from the pixel's index to its centre: 109.4 / 256 = 0.427.
    EXPECT_FLOAT_EQ(analysis.info.head[0], static_cast<float>(sum / 250.0 + 0.5) / 256.0f);
    // Half the widest row would be 15 pixels, but the radius stops at 9 for a region 100 rows
    // high, just as it stops at 18 for 200 rows in the next test.
    EXPECT_FLOAT_EQ(analysis.info.head[2], 9.0f / 144.0f);
    // The head's centre lies 1.1 radii below the centre of the top row: 9.9 + 20.5 = 30.4 rows
    // down, which is 0.789 with y up.
    EXPECT_FLOAT_EQ(analysis.info.head[1], 1.0f - (1.1f * 9.0f + 20.0f + 0.5f) / 144.0f);
    EXPECT_NEAR(analysis.info.head[1], 0.789f, 0.0005f);
}

// The radius is half the widest row of the band, 5 for ten pixels and 7 for fourteen, within a
// lower and an upper limit. The drop is 1.1 times the radius until the band's height cuts it off:
// 19.8 becomes 18.
TEST(MeasureSubject, HeadBandAndRadiusLimits) {
    struct Case {
        const char* name;
        int32_t width, height;
        std::vector<Rect> rects;
        float radius;  // pixels
        float drop;    // pixels below the top row's centre
        int32_t top;
    };
    const float smallDrop = 1.1f * 1.5f;
    const Case cases[] = {
        // Rows beyond the band (row 32 here) do not widen it.
        {"row below the band ignored", 256, 144, {{100, 20, 109, 119}, {90, 32, 129, 32}}, 5.0f, 5.5f, 20},
        {"last band row counts", 256, 144, {{100, 20, 109, 119}, {96, 31, 109, 31}}, 7.0f, 7.7f, 20},
        {"one pixel wide: at least 1.5", 256, 144, {{50, 20, 50, 119}}, 1.5f, smallDrop, 20},
        // Square picture: band 0.08 * 200 + 2 = 18 rows; 1.1 * 18 is limited to the band.
        {"drop limited to the band", 256, 256, {{60, 10, 119, 209}}, 18.0f, 18.0f, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Picture picture(c.width, c.height, 0.0f);
        for (const Rect& r : c.rects) picture.fill(r.x0, r.y0, r.x1, r.y1);
        Analysis analysis;
        analysis.measure(picture);
        ASSERT_TRUE(analysis.info.hasPerson);
        const float height = static_cast<float>(c.height);
        // The radius is a fraction of the height, even in pictures that are wider than high.
        EXPECT_FLOAT_EQ(analysis.info.head[2], c.radius / height);
        EXPECT_FLOAT_EQ(analysis.info.head[1], 1.0f - (c.drop + static_cast<float>(c.top) + 0.5f) / height);
    }
    // The float product rounds to the value just above 1.65f; this pins the constant used in the
    // table.
    EXPECT_EQ(smallDrop, 1.6500001f);
}

// The speck lies within the region's bounding columns and within the band's rows, so scanning the
// bounding box for foreground would pick it up. Pixels have to be matched by region label. The
// long row at 100 exists to stretch the bounding columns over the speck.
TEST(MeasureSubject, HeadCountsOnlyTheRegionsOwnPixels) {
    Picture picture(256, 144, 0.0f);
    picture.fill(100, 20, 109, 119);
    picture.fill(60, 100, 99, 100);  // widens the region's columns to 60..109, below the band
    picture.fill(62, 22, 63, 23);    // a separate speck inside the band
    Analysis analysis;
    analysis.measure(picture);
    ASSERT_TRUE(analysis.info.hasPerson);
    // 104.5 is the mean of columns 100..109, undisturbed by the speck.
    EXPECT_FLOAT_EQ(analysis.info.head[0], static_cast<float>(104.5 + 0.5) / 256.0f);
    EXPECT_FLOAT_EQ(analysis.info.head[2], 5.0f / 144.0f);  // the speck would widen the rows to 48
}

// Black falls into bin 0, whose centre 0.5 / 64 is 0.0078125: even here the luma is not zero.
TEST(MeasureSubject, FullyTransparentInput) {
    Picture picture(256, 144, 0.0f, 0.0f);
    Analysis analysis;
    analysis.measure(picture, 256 * 144);
    EXPECT_TRUE(analysis.info.inputHasAlpha);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(analysis.info.frameLuma[c], 0.0078125f);
        EXPECT_EQ(analysis.info.personLuma[c], 0.0078125f);
    }
}

TEST(MeasureSubject, AlphaFlagNeedsMoreThanOneTwoHundredth) {
    // The limits are 36864 / 200 = 184.32 and 65536 / 200 = 327.68, so each pair differs by the
    // one pixel that crosses the limit.
    const struct {
        int32_t width, height, transparent;
        bool expected;
    } cases[] = {{256, 144, 184, false}, {256, 144, 185, true}, {256, 256, 327, false}, {256, 256, 328, true}};
    for (const auto& c : cases) {
        Picture picture(c.width, c.height);
        Analysis analysis;
        analysis.measure(picture, c.transparent);
        EXPECT_EQ(analysis.info.inputHasAlpha, c.expected) << c.height << " " << c.transparent;
    }
}

TEST(MeasureSubject, EvenlySpreadLumaGivesBinCentres) {
    // Luma follows the column: four columns per bin, 576 pixels per bin.
    Picture picture(256, 144, 0.0f);
    // The half added to x keeps the values clear of the bin borders, so rounding cannot move a
    // column into the neighbouring bin.
    for (int32_t y = 0; y < 144; ++y)
        for (int32_t x = 0; x < 256; ++x) picture.setGrey(x, y, (x + 0.5f) / 256.0f);
    picture.fill(192, 0, 255, 143);  // the person is the brightest quarter
    Analysis analysis;
    analysis.measure(picture);
    // The target is 10 % of 36864, cut to 3686. The answer is the first bin at which the running
    // count reaches it: 3456 after bin 5, 4032 after bin 6.
    EXPECT_EQ(analysis.info.frameLuma[0], binCentre(6));   // 3686 reached in bin 6
    // Reaching the target is enough; if the count had to exceed it, the result would be bin 32.
    EXPECT_EQ(analysis.info.frameLuma[1], binCentre(31));  // 18432 exactly at the end of bin 31
    EXPECT_EQ(analysis.info.frameLuma[2], binCentre(57));  // 33177
    EXPECT_NEAR(analysis.info.frameLuma[0], 0.1f, 0.01f);
    EXPECT_NEAR(analysis.info.frameLuma[1], 0.5f, 0.01f);
    EXPECT_NEAR(analysis.info.frameLuma[2], 0.9f, 0.01f);
    // The person fills bins 48..63 with 576 pixels each. Counting starts at bin 48, so 921 is
    // reached in the second of them.
    EXPECT_EQ(analysis.info.personLuma[0], binCentre(49));  // 921 of 9216
    EXPECT_EQ(analysis.info.personLuma[1], binCentre(55));  // 4608
    EXPECT_EQ(analysis.info.personLuma[2], binCentre(62));  // 8294
}

// 1.0 * 64 would already index one past the last bin. NaN and infinity have no defined conversion
// to an integer in C++, so the limits have to apply before the cast.
TEST(MeasureSubject, LumaOutsideTheRangeFallsIntoTheEndBins) {
    const struct {
        float value;
        int32_t bin;
    } cases[] = {{-0.5f, 0},
                 {2.0f, 63},
                 {1.0f, 63},
                 {std::numeric_limits<float>::quiet_NaN(), 0},
                 {std::numeric_limits<float>::infinity(), 63}};
    for (const auto& c : cases) {
        Picture picture(16, 16, 0.0f, c.value);
        Analysis analysis;
        analysis.measure(picture);
        EXPECT_EQ(analysis.info.frameLuma[1], binCentre(c.bin)) << c.value;
    }
}

TEST(MeasureSubject, SpecksAreNoPersonButGivePersonLuma) {
    // Bright 3 x 3 specks on a 6-pixel grid: 9 pixels each, a quarter of the picture together.
    Picture picture(256, 144, 0.0f, 0.05f);
    // Comes to 43 by 24 specks, or 9288 pixels of 36864. That is far above the limit for a person,
    // but no single speck comes near it.
    int32_t count = 0;
    for (int32_t y = 0; y + 2 < 144; y += 6) {
        for (int32_t x = 0; x + 2 < 256; x += 6) {
            picture.fill(x, y, x + 2, y + 2);
            for (int32_t dy = 0; dy < 3; ++dy)
                for (int32_t dx = 0; dx < 3; ++dx) picture.setGrey(x + dx, y + dy, 0.95f);
            count += 9;
        }
    }
    Analysis analysis;
    analysis.measure(picture);
    expectNoPersonGeometry(analysis.info);
    EXPECT_FLOAT_EQ(analysis.info.coverage, count / (256.0f * 144.0f));
    // Person luma is taken from the foreground as a whole, not from a winning region; 0.95 * 64 =
    // 60.8 gives bin 60.
    for (int c = 0; c < 3; ++c) EXPECT_EQ(analysis.info.personLuma[c], binCentre(60));
    // About three quarters of the frame are dark, so the 10 % and 50 % marks fall into bin 3 and
    // the 90 % mark into the specks' bin.
    EXPECT_EQ(analysis.info.frameLuma[0], binCentre(3));
    EXPECT_EQ(analysis.info.frameLuma[1], binCentre(3));
    EXPECT_EQ(analysis.info.frameLuma[2], binCentre(60));
}

// The limit is the same 92.16 pixels as for a person, but applied to the sum of the foreground
// instead of one region.
TEST(MeasureSubject, PersonLumaNeedsMoreThanOneFourHundredthOfThePicture) {
    for (int32_t pixels : {92, 93}) {
        // Single pixels two apart: each its own region.
        Picture picture(256, 144, 0.0f, 0.05f);
        for (int32_t i = 0; i < pixels; ++i) {
            // For these counts i * 2 stays below 256, so the pixels all lie in row 0 on even
            // columns, with a gap between neighbours.
            const int32_t x = (i * 2) % 256;
            const int32_t y = (i * 2) / 256 * 2;
            picture.at(x, y) = 0.8f;
            picture.setGrey(x, y, 0.95f);
        }
        Analysis analysis;
        analysis.measure(picture);
        EXPECT_FALSE(analysis.info.hasPerson);
        // At 92 pixels the frame's luma stands in: 0.05 * 64 = 3.2, bin 3.
        const float expected = pixels > 92 ? binCentre(60) : binCentre(3);
        for (int c = 0; c < 3; ++c) EXPECT_EQ(analysis.info.personLuma[c], expected) << pixels;
    }
}

// The further a new value is from 0.5, the more it counts against the old one. The expected
// numbers here and in the next test fit a weight of 0.35 + 0.65 * |2p - 1|: 0.35 at 0.5, 0.48 at
// 0.6 and 1 at 0 or 1. So 0.5 against 0 becomes 0.175.
TEST(MeasureSubject, TemporalSmoothingWeighsByConfidence) {
    Analysis analysis;
    Picture first(256, 144, 0.0f);
    analysis.measure(first);
    EXPECT_EQ(analysis.info.motion, 0.0f);

    Picture second(256, 144, 0.0f);
    second.fill(0, 0, 127, 143, 0.5f);
    second.fill(128, 0, 255, 143, 1.0f);
    second.at(3, 3) = 0.0f;  // a confident 0 against 0 stays
    analysis.measure(second);
    EXPECT_FLOAT_EQ(second.at(0, 0), 0.175f);
    EXPECT_EQ(second.at(200, 100), 1.0f);
    EXPECT_EQ(second.at(3, 3), 0.0f);
    // Motion is the mean absolute change of the raw map: 0.5 enters, not the smoothed 0.175. The -
    // 1 is the pixel at (3, 3), which did not change.
    EXPECT_FLOAT_EQ(analysis.info.motion, (0.5f * (128 * 144 - 1) + 1.0f * 128 * 144) / (256.0f * 144.0f));
    EXPECT_EQ(analysis.previous, second.probability);
    // The mask is the smoothed map: 0.175 * 255 = 44.6.
    EXPECT_EQ(analysis.mask[0], 45);

    // Copied after the measurement, so it holds the smoothed map and equals `previous`. The raw
    // input would have been smoothed a second time and shown motion.
    Picture same = second;
    analysis.measure(same);
    EXPECT_EQ(analysis.info.motion, 0.0f);
    EXPECT_EQ(same.probability, second.probability);
}

// A walking figure: the previous map carried along its walk is what the new
// one is steadied against, and the motion figure is still the change from
// where it stood.
TEST(MeasureSubject, SmoothingSteadiesAgainstThePreviousMapCarriedAlong) {
    Picture before(256, 144, 0.0f);
    before.fill(100, 20, 139, 119, 1.0f);
    Picture carried(256, 144, 0.0f);
    carried.fill(106, 20, 145, 119, 1.0f);
    // The new map: the figure where it was carried to, its edge columns undecided.
    Picture now(256, 144, 0.0f);
    now.fill(106, 20, 145, 119, 1.0f);
    now.fill(106, 20, 107, 119, 0.6f);
    now.fill(144, 20, 145, 119, 0.6f);

    Analysis followed, againstCarried, asItStood;
    // Both start from the figure where it stood; `againstCarried` starts from the carried map
    // instead, as the reference for what smoothing should give.
    for (Analysis* analysis : {&followed, &asItStood}) analysis->measure(before);
    againstCarried.measure(carried);
    // One copy per run, since measuring overwrites the probabilities.
    Picture a = now, b = now, c = now;
    followed.measure(a, 0, carried.probability.data());
    againstCarried.measure(b);
    asItStood.measure(c);

    EXPECT_EQ(followed.mask, againstCarried.mask);
    EXPECT_EQ(a.probability, b.probability);
    // The carried map affects smoothing alone; motion is still taken against `previous`, so a
    // walking figure does not read as still.
    EXPECT_EQ(followed.info.motion, asItStood.info.motion);
    EXPECT_GT(followed.info.motion, 0.0f);
    // Against the map as it stood, the undecided leading edge is pulled back to nothing.
    EXPECT_FLOAT_EQ(a.at(144, 50), 1.0f - 0.4f * 0.48f);
    // The weight at 0.6 is 0.48. The carried map holds 1 here, giving 0.808; the old one ended at
    // column 139 and holds 0, giving 0.288, which is below the foreground limit.
    EXPECT_FLOAT_EQ(c.at(144, 50), 0.6f * 0.48f);
    EXPECT_NE(followed.mask, asItStood.mask);
}

// With another size there is no pixel to compare with, so the map passes unsmoothed, motion is 0
// and the new map becomes the previous one.
TEST(MeasureSubject, ChangeOfSizeStartsAfresh) {
    Analysis analysis;
    Picture wide(256, 144, 0.0f);
    analysis.measure(wide);

    Picture square(256, 256, 0.5f);
    analysis.measure(square);
    EXPECT_EQ(analysis.info.motion, 0.0f);
    EXPECT_EQ(square.at(10, 10), 0.5f);
    EXPECT_EQ(analysis.previous, square.probability);

    // The first wide map is gone by now, as `previous` holds the square one, so going back starts
    // afresh too.
    Picture back(256, 144, 0.5f);
    analysis.measure(back);
    EXPECT_EQ(analysis.info.motion, 0.0f);
    EXPECT_EQ(back.at(10, 10), 0.5f);
}

TEST(MeasureSubject, PreviousMapOfAnotherLengthIsNotUsed) {
    // The caller remembers 256 x 144 but holds a map of another picture.
    Analysis analysis;
    // The sizes agree but the vector holds 100 values instead of 36864; going by the sizes alone
    // would read past its end.
    analysis.previous.assign(100, 0.0f);
    analysis.previousWidth = 256;
    analysis.previousHeight = 144;
    Picture picture(256, 144, 0.5f);
    analysis.measure(picture);
    EXPECT_EQ(analysis.info.motion, 0.0f);
    // The last pixel is the one furthest beyond the short map; smoothing against 0 would have made
    // it 0.175.
    EXPECT_EQ(picture.at(255, 143), 0.5f);
    EXPECT_EQ(analysis.previous.size(), 256u * 144u);
}

// The hexadecimal pairs are neighbouring floats on either side of a rounding step. 0x1.0101p-9f *
// 255 is 0.5 - 2^-25; adding 0.5 in float arithmetic rounds that up to 1, so plain
// add-and-truncate would give byte 1 instead of 0.
TEST(MeasureSubject, MaskBytesRoundHalvesAwayFromZero) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float p;
        uint8_t byte;
    } cases[] = {
        {0.0f, 0},
        {-0.0f, 0},
        {-0.2f, 0},
        {nan, 0},
        {-inf, 0},
        {0x1.0101p-9f, 0},    // 0.49999997 * 255
        {0x1.010102p-9f, 1},  // exactly 0.5 * 255
        {0x1.81818p-8f, 1},
        {0x1.818182p-8f, 2},  // around 1.5
        {0x1.fffffep-2f, 127},
        {0.5f, 128},  // around 127.5
        {0x1.fefefcp-1f, 254},
        {0x1.fefefep-1f, 255},  // around 254.5
        {1.0f, 255},
        {1.5f, 255},
        {inf, 255},
    };
    // A single row, so the bottom-up order of the mask leaves the indices as they are, and a first
    // picture, so nothing is smoothed.
    Picture picture(static_cast<int32_t>(std::size(cases)), 1);
    for (size_t i = 0; i < std::size(cases); ++i) picture.probability[i] = cases[i].p;
    Analysis analysis;
    analysis.measure(picture);
    ASSERT_EQ(analysis.mask.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(analysis.mask[i], cases[i].byte) << cases[i].p;
}

TEST(MeasureSubject, MaskRowsRunFromTheBottom) {
    Picture picture(2, 3);
    picture.probability = {0.0f, 0.2f,   // top row
                           0.4f, 0.6f,   //
                           0.8f, 1.0f};  // bottom row
    Analysis analysis;
    analysis.measure(picture);
    // Rows are reversed but columns are not: 0.8 and 1.0 come first as 204 and 255, and the top
    // row's 0 and 51 come last.
    const std::vector<uint8_t> expected = {204, 255, 102, 153, 0, 51};
    EXPECT_EQ(analysis.mask, expected);
}

// With no pixels the averages would be 0 / 0, so coverage and motion must come out as 0 and not as
// NaN.
TEST(MeasureSubject, EmptyPictureMeasuresAsNothing) {
    Analysis analysis;
    Picture picture(0, 0);
    analysis.measure(picture);
    analysis.measure(picture);  // previous size now equals the picture's
    expectNoPersonGeometry(analysis.info);
    EXPECT_EQ(analysis.info.motion, 0.0f);
    EXPECT_EQ(analysis.info.coverage, 0.0f);
    EXPECT_FALSE(analysis.info.inputHasAlpha);
    EXPECT_TRUE(analysis.mask.empty());
}

TEST(MeasureSubject, SteadyStateReusesItsStorage) {
    Analysis analysis;
    Picture picture(256, 144, 0.0f);
    picture.fill(50, 20, 120, 140);
    analysis.measure(picture);
    // Taken after the first picture, when the buffers have reached their size. A later
    // reallocation, or handing over a different buffer, would show as a changed address.
    const float* previous = analysis.previous.data();
    const int32_t* labels = analysis.work.labels.data();
    const int32_t* stack = analysis.work.stack.data();
    const uint8_t* mask = analysis.mask.data();
    for (int i = 0; i < 3; ++i) {
        Picture next(256, 144, 0.0f);
        // These figures are larger than the first, 71 * 134 = 9514 pixels against 71 * 121 = 8591,
        // so the stack must already have room for more than the first picture filled.
        next.fill(60 + i, 10, 130, 143);
        analysis.measure(next);
    }
    EXPECT_EQ(analysis.previous.data(), previous);
    EXPECT_EQ(analysis.work.labels.data(), labels);
    EXPECT_EQ(analysis.work.stack.data(), stack);
    EXPECT_EQ(analysis.mask.data(), mask);
}

// `info` is filled in place and also carries face results that this measurement does not produce;
// resetting the whole struct would wipe them.
TEST(MeasureSubject, LeavesTheFaceFieldsAlone) {
    Analysis analysis;
    analysis.info.hasFace = true;
    analysis.info.face[2] = 0.25f;
    analysis.info.faceScore = 0.75f;
    Picture picture(256, 144, 0.0f);
    picture.fill(50, 20, 120, 140);
    analysis.measure(picture);
    EXPECT_TRUE(analysis.info.hasFace);
    EXPECT_EQ(analysis.info.face[2], 0.25f);
    EXPECT_EQ(analysis.info.faceScore, 0.75f);
}

}  // namespace
