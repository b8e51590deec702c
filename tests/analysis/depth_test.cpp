// The depth analysis service on a real headless context, with the embedded
// depth network (trained when the build found its weights, zeros otherwise).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "fx/gl/target.h"
#include "fx/depth/depth.h"
#include "fx/nn/model.h"
#include "support/headless_gl.h"
#include "support/log_collector.h"
#include "support/npy.h"
#include "fx/log.h"

namespace {

constexpr int kSide = 224;
constexpr int kPixels = kSide * kSide;

// --- mapping -----------------------------------------------------------------

std::vector<uint8_t> map(const std::vector<float>& output, float& low, float& high) {
    // The bounds go in as history and come back updated, so one pair of variables carries both.
    // The tests pass -1 in both for no history.
    std::vector<float> scratch(kPixels);
    std::vector<uint8_t> bytes(kPixels);
    fx::mapDepthToBytes(output.data(), scratch.data(), low, high, bytes.data());
    return bytes;
}

// Recomputes one byte independently of the code under test. With bounds 1 and 4, a value of 2
// gives v = (4 - 2) / 3 = 0.667 and so the byte 170.
uint8_t expectedByte(float u, float low, float high) {
    const float width = high - low;
    const float scale = width < 0.05f ? 20.0f : 1.0f / width;
    const float v = (high - u) * scale;
    // The negated comparison also sends a NaN v to 0. An infinite value ends here too, so minus
    // infinity gives 0 and not 255, although it lies below the low bound.
    if (!std::isfinite(u) || !(v > 0.0f)) return 0;
    if (v >= 1.0f) return 255;
    return static_cast<uint8_t>(std::lround(255.0f * v));
}

TEST(DepthMapping, BoundsComeFromThePercentilesAndNearerIsBrighter) {
    // Values 0, 1, 2, ... in scrambled order: rank r holds r / 1000.
    std::vector<float> output(kPixels);
    // 7919 shares no factor with 50176 (2^10 times 7^2), so the index visits each pixel exactly
    // once and no value is lost or repeated. The largest product, about 397 million, still fits an
    // int.
    for (int i = 0; i < kPixels; ++i) output[(i * 7919) % kPixels] = i / 1000.0f;
    float low = -1.0f, high = -1.0f;
    const std::vector<uint8_t> bytes = map(output, low, high);
    // The ranks lie 2 % and 98 % of the way through the sorted values: 0.02 * 50176 = 1003.52 and
    // 0.98 * 50176 = 49172.48, both rounded down.
    EXPECT_FLOAT_EQ(low, 1003 / 1000.0f);  // no history: the targets themselves
    EXPECT_FLOAT_EQ(high, 49172 / 1000.0f);
    for (int row = 0; row < kSide; ++row)
        for (int x = 0; x < kSide; ++x) {
            // Network rows run from the top, the bytes from the bottom.
            ASSERT_EQ(bytes[(kSide - 1 - row) * kSide + x], expectedByte(output[row * kSide + x], low, high))
                << row << "," << x;
        }
    const auto where = [&](float value) {
        for (int i = 0; i < kPixels; ++i)
            if (output[i] == value) return bytes[(kSide - 1 - i / kSide) * kSide + i % kSide];
        // Returned when no pixel holds the value. It is neither 0 nor 255, so a failed lookup
        // fails both expectations below.
        return uint8_t(123);
    };
    EXPECT_EQ(where(0.0f), 255);   // at or below the low bound
    EXPECT_EQ(where(50.175f), 0);  // at or above the high bound
}

TEST(DepthMapping, BoundsAreSmoothedAndNeverCloserThanAThirdOfAMetre) {
    std::vector<float> output(kPixels, 2.0f);
    float low = 1.0f, high = 3.0f;  // history
    map(output, low, high);
    // Targets 2.0 and max(2.0 + 0.3, 2.0) = 2.3, approached by 30 %.
    EXPECT_FLOAT_EQ(low, 1.0f + (2.0f - 1.0f) * 0.3f);
    // In numbers, low moves from 1.0 to 1.3 and high from 3.0 to 2.79.
    EXPECT_FLOAT_EQ(high, 3.0f + (2.3f - 3.0f) * 0.3f);
}

TEST(DepthMapping, NonFinitePercentilesFallBackToOneAndFourMetres) {
    std::vector<float> output(kPixels, std::nanf(""));
    output[5] = 2.0f;
    float low = -1.0f, high = -1.0f;
    const std::vector<uint8_t> bytes = map(output, low, high);
    EXPECT_FLOAT_EQ(low, 1.0f);
    EXPECT_FLOAT_EQ(high, 4.0f);
    // Index 5 is in the network's top row, which is the last row of the bytes. The expected byte
    // is 170.
    EXPECT_EQ(bytes[(kSide - 1) * kSide + 5], expectedByte(2.0f, 1.0f, 4.0f));
    EXPECT_EQ(bytes[(kSide - 1) * kSide + 6], 0);  // NaN pixel
}

TEST(DepthMapping, BoundsCloserThanFiveCentimetresUseScaleTwenty) {
    std::vector<float> output(kPixels, 0.0f);
    // A single pixel out of 50176 lies beyond the upper percentile's rank, so both percentiles
    // stay at 0.
    output[0] = 2.0f;
    // The targets are 0 and 0.3, so 30 % smoothing gives low 3.5 and high 2.89, still crossed with
    // a width of -0.61. Dividing by that negative width would turn both pixels to 0; the fixed
    // scale of 20 gives 17.8 and 57.8, which both clamp to 255.
    float low = 5.0f, high = 4.0f;  // a history whose bounds cross
    const std::vector<uint8_t> bytes = map(output, low, high);
    ASSERT_LT(high - low, 0.05f);
    EXPECT_EQ(bytes[(kSide - 1) * kSide + 0], expectedByte(2.0f, low, high));
    EXPECT_EQ(bytes[(kSide - 1) * kSide + 1], expectedByte(0.0f, low, high));
}

// --- the service on a GL context ----------------------------------------------

bool depthWeightsPresent() {
    // The mask drops the top bit, so a weight of 0x8000, the negative zero of a 16-bit float,
    // still counts as zero.
    for (int32_t i = 0; i < fx::depthModel.weightCount; ++i)
        if (fx::depthModel.weights[i] & 0x7FFF) return true;
    return false;
}

class DepthService : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(gl.ok()) << gl.error();
        fx::setLogSink(zoqtest::collectLog);
        fx::flushLog();
        host.ensure(64, 64, GL_RGBA8, true, false);
        std::vector<uint8_t> grey(64 * 64 * 4, 128);
        input.create(64, 64, GL_RGBA8, true, false, grey.data());
        ASSERT_TRUE(depth.init());
    }
    // googletest runs this even when an ASSERT in SetUp failed, so the calls here may meet objects
    // that were never created.
    void TearDown() override {
        depth.release();
        input.destroy();
        host.destroy();
    }
    // One frame of the service on the input, into the host's framebuffer.
    void update(double time) {
        fx::FrameContext frame;
        frame.inputTexture = input.id;
        frame.outputFbo = host.fbo;
        depth.update(frame, time);
    }

    // Renders frames until the first result is uploaded (the test may wait
    // for the GPU and the worker; the service never does).
    bool updateUntilDepth(double& time) {
        // Gives up after 2000 frames, at least 10 s of sleeping. The caller's clock moves 0.01 s a
        // frame and keeps its final value, so a test can carry on from there.
        for (int frame = 0; frame < 2000 && !depth.hasDepth(); ++frame) {
            glFinish();
            update(time);
            time += 0.01;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return depth.hasDepth();
    }

    // Updates at a fixed time until the capture in flight has been analysed
    // and uploaded and the worker waits again.
    void waitUntilIdle(double time) {
        // The time must be less than 0.125 s after the last capture, otherwise an update in this
        // loop starts a new one.
        for (int frame = 0; frame < 2000; ++frame) {
            glFinish();
            update(time);
            // These conditions cover the stages a picture passes through: read back, analysed,
            // uploaded. The last one prevents a return before any result has arrived.
            if (!depth.readbackInFlight() && depth.worker().idle() &&
                depth.worker().published() == depth.consumedSerial() && depth.hasDepth())
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // FAIL returns from this helper only; the calling test is marked as failed but continues.
        FAIL() << "the depth worker never finished";
    }

    // Members are destroyed in reverse order, so the context declared first outlives the objects
    // that depend on it.
    zoqtest::HeadlessGl gl;
    fx::Target host;
    fx::Texture input;
    fx::Depth depth;
};

TEST_F(DepthService, CapturesAtOnceThenAtMostEveryEighthOfASecond) {
    update(3.0);
    EXPECT_TRUE(depth.worker().running());
    EXPECT_EQ(depth.lastReadbackTime(), 3.0);
    EXPECT_TRUE(depth.readbackInFlight());
    // The service draws into framebuffers of its own, so the host's binding must be back in place
    // after an update.
    GLint framebuffer = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
    EXPECT_EQ(static_cast<GLuint>(framebuffer), host.fbo);

    // Until that picture is back and analysed nothing new is captured.
    waitUntilIdle(3.05);
    EXPECT_TRUE(depth.hasDepth());
    EXPECT_EQ(depth.lastReadbackTime(), 3.0);
    update(3.1);
    EXPECT_EQ(depth.lastReadbackTime(), 3.0) << "within 0.125 s";
    update(3.13);
    EXPECT_EQ(depth.lastReadbackTime(), 3.13);
    // The capture at 3.13 has to finish first, or the update at 1.0 would be held back by the
    // pending picture and tell nothing about the clock.
    waitUntilIdle(3.13);
    update(1.0);
    EXPECT_EQ(depth.lastReadbackTime(), 1.0) << "the clock went backwards";
}

TEST_F(DepthService, ReleaseThenInitStartsAFreshWorker) {
    double time = 0.0;
    ASSERT_TRUE(updateUntilDepth(time));
    depth.release();
    EXPECT_FALSE(depth.worker().running());
    EXPECT_FALSE(depth.hasDepth());
    ASSERT_TRUE(depth.init());
    EXPECT_FALSE(depth.hasDepth());
    update(time);
    EXPECT_TRUE(depth.worker().running());
    EXPECT_FALSE(depth.hasDepth());
    ASSERT_TRUE(updateUntilDepth(time));
}

TEST_F(DepthService, AResultTheReleasedWorkerLeftIsNeverShown) {
    // One capture handed over and analysed, but never uploaded.
    update(0.0);
    glFinish();
    update(0.0);
    // The worker may already have finished by now, so either a busy worker or a first published
    // result proves the handover.
    ASSERT_TRUE(!depth.worker().idle() || depth.worker().published() == 1) << "the picture was handed over";
    bool published = false;
    // No update runs in this loop, so the result stays published without being uploaded. The limit
    // is at least 120 s.
    for (int i = 0; i < 60000 && !published; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        published = depth.worker().published() == 1 && depth.worker().idle();
    }
    ASSERT_TRUE(published);
    ASSERT_FALSE(depth.hasDepth());

    depth.release();
    ASSERT_TRUE(depth.init());
    update(1.0);
    EXPECT_FALSE(depth.hasDepth()) << "the old worker's picture was uploaded";
    double time = 1.0;
    EXPECT_TRUE(updateUntilDepth(time)) << "the new worker's result arrives";
}

TEST_F(DepthService, AnExceptionInTheWorkerIsLoggedAndEndsIt) {
    // This first update starts the worker that the post below needs.
    update(0.0);
    const std::vector<uint8_t> wrong(16, 0);  // not a 224 x 224 picture
    ASSERT_TRUE(depth.worker().reserve(wrong.size()));
    depth.worker().post(wrong.data(), wrong.size(), [](fx::DepthResult&) {});
    bool logged = false;
    for (int i = 0; i < 5000 && !logged; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // Log lines reach the collector through a flush, so each round flushes before counting.
        fx::flushLog();
        logged = zoqtest::countLogged("depth analysis stopped (exception)") > 0;
    }
    EXPECT_TRUE(logged);
    // A worker ended by an exception must not go on looking busy.
    EXPECT_TRUE(depth.worker().idle());
}

// --- the trained network on its authors' reference picture ----------------------

TEST_F(DepthService, ReferencePictureGivesTheAuthorsDepthThroughTheWholePipeline) {
    if (!depthWeightsPresent()) GTEST_SKIP() << "depth weights were not found at configure time";
    const std::string folder = std::string(getenv("ZOQ_SOURCE_DIR")) + "/../shared/models/depth-reference/";
    const std::vector<float> rgb = zoqtest::readNpy(folder + "rgb.npy");
    const std::vector<float> pred = zoqtest::readNpy(folder + "pred.npy");
    if (rgb.size() != kPixels * 3u || pred.size() != static_cast<size_t>(kPixels))
        GTEST_SKIP() << "reference data not found in " << folder;

    // The picture as a host would hand it: bottom row first, opaque.
    std::vector<uint8_t> pixels(kPixels * 4);
    // The reference has its top row first with values from 0 to 1, so rows are flipped and values
    // scaled to bytes.
    for (int row = 0; row < kSide; ++row)
        for (int x = 0; x < kSide; ++x)
            for (int c = 0; c < 4; ++c)
                pixels[((kSide - 1 - row) * kSide + x) * 4 + c] =
                    c == 3 ? 255 : static_cast<uint8_t>(std::lround(rgb[(row * kSide + x) * 3 + c] * 255.0));
    input.create(kSide, kSide, GL_RGBA8, true, false, pixels.data());
    double time = 0.0;
    ASSERT_TRUE(updateUntilDepth(time));

    std::vector<uint8_t> uploaded(kPixels * 4);
    GLuint fbo = 0;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, depth.texture(), 0);
    zoqtest::readRgba(fbo, kSide, kSide, uploaded.data());
    glDeleteFramebuffers(1, &fbo);

    // The wait above stops at the first upload, so the prediction is likewise mapped without
    // history.
    float low = -1.0f, high = -1.0f;
    const std::vector<uint8_t> expected = map(pred, low, high);
    double sumA = 0, sumB = 0, sumAA = 0, sumBB = 0, sumAB = 0;
    for (int i = 0; i < kPixels; ++i) {
        // Both pictures have the bottom row first, so index i is the same pixel in each; only the
        // red channel is compared.
        const double a = uploaded[i * 4];
        const double b = expected[i];
        sumA += a;
        sumB += b;
        sumAA += a * a;
        sumBB += b * b;
        sumAB += a * b;
    }
    const double n = kPixels;
    // Pearson correlation ignores a constant gain or offset between the pictures. If either were
    // one flat value, this would be 0 / 0, and the NaN fails the expectation below.
    const double correlation =
        (sumAB - sumA * sumB / n) / std::sqrt((sumAA - sumA * sumA / n) * (sumBB - sumB * sumB / n));
    std::printf("[ figures ] depth picture vs the authors' prediction: correlation %.4f\n", correlation);
    EXPECT_GT(correlation, 0.97);
}

}  // namespace
