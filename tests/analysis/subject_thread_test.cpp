// The hand-off between the render thread and a real analysis thread running
// the embedded networks.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fx/subject/subject.h"
#include "plugin/log.h"
#include "support/log_collector.h"

namespace {

int countLines(const std::string& text) {
    fx::flushLog();
    return zoqtest::countLogged(text);
}

// A plausible analysis picture: a bright figure in the middle of a dark room,
// bottom row first, as the read-back delivers it.
std::vector<uint8_t> makePicture(int width, int height) {
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * 4];
            const bool figure = std::abs(x - width / 2) < width / 8 && y < height * 3 / 4;
            p[0] = figure ? 220 : 30;
            p[1] = figure ? 180 : 30;
            p[2] = figure ? 150 : 40;
            p[3] = 255;
        }
    return pixels;
}

void handOver(fx::Subject& subject, std::vector<uint8_t> pixels, int width, int height) {
    {
        std::lock_guard<std::mutex> lock(subject.mutex);
        subject.framePixels = std::move(pixels);
        subject.frameWidth = width;
        subject.frameHeight = height;
        subject.frameHasFace = false;
        subject.framePending = true;
    }
    subject.wake.notify_one();
}

template <typename Condition>
bool waitFor(fx::Subject& subject, Condition condition, int seconds = 120) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard<std::mutex> lock(subject.mutex);
            if (condition()) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

class AnalysisThread : public testing::Test {
  protected:
    void SetUp() override {
        fx::setLogSink(zoqtest::collectLog);
        fx::flushLog();  // this thread plays the GL thread
    }
    void start(fx::Subject& subject) { subject.thread = std::thread(&fx::Subject::threadMain, &subject); }
};

TEST_F(AnalysisThread, PublishesAMaskAndMeasurementsForEachPicture) {
    fx::Subject subject;
    start(subject);
    handOver(subject, makePicture(256, 144), 256, 144);
    ASSERT_TRUE(waitFor(subject, [&] { return subject.resultSerial == 1 && !subject.busy; }));
    {
        std::lock_guard<std::mutex> lock(subject.mutex);
        EXPECT_EQ(subject.resultWidth, 256);
        EXPECT_EQ(subject.resultHeight, 144);
        EXPECT_EQ(subject.resultMask.size(), 256u * 144u);
        EXPECT_EQ(subject.latest.motion, 0.0f);  // first picture: nothing to compare with
        EXPECT_FALSE(subject.latest.hasFace);
    }
    // A square picture goes to the other net and starts the smoothing afresh.
    handOver(subject, makePicture(256, 256), 256, 256);
    ASSERT_TRUE(waitFor(subject, [&] { return subject.resultSerial == 2 && !subject.busy; }));
    {
        std::lock_guard<std::mutex> lock(subject.mutex);
        EXPECT_EQ(subject.resultHeight, 256);
        EXPECT_EQ(subject.resultMask.size(), 256u * 256u);
        EXPECT_EQ(subject.latest.motion, 0.0f);
    }
    subject.stop();
    EXPECT_FALSE(subject.thread.joinable());
}

TEST_F(AnalysisThread, StopWhileBusyPublishesThePictureFirst) {
    fx::Subject subject;
    start(subject);
    handOver(subject, makePicture(256, 144), 256, 144);
    ASSERT_TRUE(waitFor(subject, [&] { return subject.busy; }));
    subject.stop();
    EXPECT_EQ(subject.resultSerial, 1u);
    EXPECT_EQ(subject.resultMask.size(), 256u * 144u);
    EXPECT_FALSE(subject.busy);
    EXPECT_FALSE(subject.framePending);
}

TEST_F(AnalysisThread, StopWhilePendingDropsThePicture) {
    fx::Subject subject;
    start(subject);
    {
        std::lock_guard<std::mutex> lock(subject.mutex);
        subject.framePixels = makePicture(256, 144);
        subject.frameWidth = 256;
        subject.frameHeight = 144;
        subject.framePending = true;
        subject.stopRequested = true;  // seen before the picture
    }
    subject.stop();
    EXPECT_EQ(subject.resultSerial, 0u);
    EXPECT_FALSE(subject.framePending);
    EXPECT_FALSE(subject.stopRequested);
    // The object can start a new thread afterwards.
    start(subject);
    handOver(subject, makePicture(256, 144), 256, 144);
    ASSERT_TRUE(waitFor(subject, [&] { return subject.resultSerial == 1; }));
    subject.stop();
}

TEST_F(AnalysisThread, AFailedPictureIsLoggedOncePerProcessAndTheNextIsProcessed) {
    fx::Subject first;
    fx::Subject second;
    start(first);
    start(second);
    EXPECT_NE(first.thread.get_id(), second.thread.get_id());
    // A picture too short for its size cannot be analysed.
    handOver(first, std::vector<uint8_t>(16), 256, 144);
    ASSERT_TRUE(waitFor(first, [&] { return !first.framePending && !first.busy; }));
    handOver(second, std::vector<uint8_t>(16), 256, 256);
    ASSERT_TRUE(waitFor(second, [&] { return !second.framePending && !second.busy; }));
    EXPECT_EQ(first.resultSerial, 0u);
    EXPECT_EQ(countLines("analysis frame skipped (exception)"), 1);

    handOver(first, makePicture(256, 144), 256, 144);
    ASSERT_TRUE(waitFor(first, [&] { return first.resultSerial == 1 && !first.busy; }));
    EXPECT_EQ(countLines("analysis frame skipped (exception)"), 1);
    first.stop();
    second.stop();
}

}  // namespace
