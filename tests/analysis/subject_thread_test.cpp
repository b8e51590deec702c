// The hand-off between the render thread and a real analysis thread running
// the embedded networks.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fx/subject/subject.h"
#include "fx/log.h"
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

// Hands a picture over as the read-back does, to an idle thread.
void handOver(fx::Subject& subject, const std::vector<uint8_t>& pixels, int width, int height) {
    ASSERT_TRUE(subject.worker().reserve(pixels.size()));
    subject.worker().post(pixels.data(), pixels.size(), [&](fx::AnalysisExchange& shared) {
        shared.picture.width = width;
        shared.picture.height = height;
        shared.picture.hasFaceCrop = false;
    });
}

// Waits until the thread has published `results` results and is idle.
bool waitFor(fx::Subject& subject, uint64_t results, int seconds = 120) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (subject.worker().published() == results && subject.worker().idle()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// The newest result the thread published.
fx::AnalysisResult published(fx::Subject& subject) {
    return subject.worker().withShared([](const fx::AnalysisExchange& shared) { return shared.result; });
}

class AnalysisThread : public testing::Test {
  protected:
    void SetUp() override {
        fx::setLogSink(zoqtest::collectLog);
        fx::flushLog();  // this thread plays the GL thread
    }
    void start(fx::Subject& subject) { subject.startAnalysis(fx::kWideAnalysisHeight); }
};

TEST_F(AnalysisThread, PublishesAMaskAndMeasurementsForEachPicture) {
    fx::Subject subject;
    start(subject);
    handOver(subject, makePicture(256, 144), 256, 144);
    ASSERT_TRUE(waitFor(subject, 1));
    fx::AnalysisResult result = published(subject);
    EXPECT_EQ(result.width, 256);
    EXPECT_EQ(result.height, 144);
    EXPECT_EQ(result.mask.size(), 256u * 144u);
    EXPECT_EQ(result.measured.motion, 0.0f);  // first picture: nothing to compare with
    EXPECT_FALSE(result.measured.hasFace);
    // A square picture goes to the other net and starts the smoothing afresh.
    handOver(subject, makePicture(256, 256), 256, 256);
    ASSERT_TRUE(waitFor(subject, 2));
    result = published(subject);
    EXPECT_EQ(result.height, 256);
    EXPECT_EQ(result.mask.size(), 256u * 256u);
    EXPECT_EQ(result.measured.motion, 0.0f);
    subject.stop();
    EXPECT_FALSE(subject.worker().running());
}

TEST_F(AnalysisThread, StopWhileBusyPublishesThePictureFirst) {
    fx::Subject subject;
    start(subject);
    const std::vector<uint8_t> picture = makePicture(256, 144);
    // The thread is done with a picture within milliseconds; on a busy machine
    // this thread may not run again before then, so pictures are handed over
    // until one is seen in the thread's hands.
    uint64_t handed = 0;
    bool busy = false;
    for (int attempt = 0; attempt < 200 && !busy; ++attempt) {
        ASSERT_TRUE(waitFor(subject, handed));
        handOver(subject, picture, 256, 144);
        ++handed;
        while (!(busy = subject.worker().working()) && !subject.worker().idle())
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    ASSERT_TRUE(busy);
    subject.stop();
    EXPECT_EQ(subject.worker().published(), handed);
    EXPECT_EQ(published(subject).mask.size(), 256u * 144u);
    EXPECT_TRUE(subject.worker().idle());
}

TEST_F(AnalysisThread, StopWhilePendingDropsThePicture) {
    fx::Subject subject;
    // The thread is asked to end before it looks at the picture.
    handOver(subject, makePicture(256, 144), 256, 144);
    subject.worker().requestStop();
    start(subject);
    subject.stop();
    EXPECT_EQ(subject.worker().published(), 0u);
    EXPECT_TRUE(subject.worker().idle());
    // The object can start a new thread afterwards.
    start(subject);
    handOver(subject, makePicture(256, 144), 256, 144);
    ASSERT_TRUE(waitFor(subject, 1));
    subject.stop();
}

TEST_F(AnalysisThread, AFailedPictureIsLoggedOncePerProcessAndTheNextIsProcessed) {
    fx::Subject first;
    fx::Subject second;
    start(first);
    start(second);
    // A picture too short for its size cannot be analysed.
    handOver(first, std::vector<uint8_t>(16), 256, 144);
    ASSERT_TRUE(waitFor(first, 0));
    handOver(second, std::vector<uint8_t>(16), 256, 256);
    ASSERT_TRUE(waitFor(second, 0));
    EXPECT_EQ(first.worker().published(), 0u);
    EXPECT_EQ(countLines("analysis frame skipped (exception)"), 1);

    handOver(first, makePicture(256, 144), 256, 144);
    ASSERT_TRUE(waitFor(first, 1));
    EXPECT_EQ(countLines("analysis frame skipped (exception)"), 1);
    first.stop();
    second.stop();
}

}  // namespace
