// Video and picture files through ffmpeg, and the frame sources and sinks of a render.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "host/frame_sink.h"
#include "host/frame_source.h"
#include "host/video.h"
#include "run_host.h"

namespace {

using fx::host::Image;

// Frame k of a test clip: a white bar at a place that moves with k on a grey
// ground, so that frames differ and their order shows.
Image clipFrame(int width, int height, int k) {
    Image image = fx::host::makeImage(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &image.pixels[(static_cast<size_t>(y) * width + x) * 4];
            bool bar = x / 8 == k % (width / 8);
            p[0] = p[1] = p[2] = bar ? 235 : 60;
            p[3] = 255;
        }
    return image;
}

double meanDifference(const Image& a, const Image& b) {
    double total = 0.0;
    for (size_t i = 0; i < a.pixels.size(); ++i) total += std::abs(a.pixels[i] - b.pixels[i]);
    return total / static_cast<double>(a.pixels.size());
}

std::string sourceDir() {
    const char* dir = std::getenv("ZOQ_SOURCE_DIR");
    return dir ? dir : ".";
}

class Video : public ::testing::Test {
  protected:
    void SetUp() override { dir = hosttest::makeTempDir(); }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string dir;
};

TEST_F(Video, EncodeAndDecodeKeepFrameCountSizeRateAndOrder) {
    const int width = 64, height = 48, frames = 12;
    // Names with a space, quotes and a dollar: they reach ffmpeg unchanged.
    for (const char* name : {"clip one.mp4", "it's \"$HOME\".mov", "loop.gif"}) {
        std::string path = dir + "/" + name;
        fx::host::VideoWriter writer;
        std::string error;
        ASSERT_TRUE(fx::host::openVideoWriter(path, width, height, fx::host::FrameRate{10, 1}, writer, error)) << error;
        for (int k = 0; k < frames; ++k)
            ASSERT_TRUE(fx::host::writeVideoFrame(writer, clipFrame(width, height, k), error)) << error;
        ASSERT_TRUE(fx::host::finishVideoWriter(writer, error)) << error;

        fx::host::VideoInfo info;
        ASSERT_TRUE(fx::host::probeVideo(path, info, error)) << name << ": " << error;
        EXPECT_EQ(info.width, width) << name;
        EXPECT_EQ(info.height, height) << name;
        EXPECT_EQ(info.frameCount, frames) << name;
        EXPECT_DOUBLE_EQ(fx::host::framesPerSecond(info.rate), 10.0) << name;

        fx::host::VideoReader reader;
        ASSERT_TRUE(fx::host::openVideoReader(path, width, height, reader, error)) << error;
        Image frame;
        int count = 0;
        while (fx::host::readVideoFrame(reader, frame)) {
            EXPECT_LT(meanDifference(frame, clipFrame(width, height, count)), 6.0) << name << " frame " << count;
            ++count;
        }
        EXPECT_TRUE(fx::host::finishVideoReader(reader, error)) << error;
        EXPECT_EQ(count, frames) << name;
    }
}

TEST_F(Video, ReaderScalesToTheRequestedSize) {
    std::string path = dir + "/small.mp4";
    fx::host::VideoWriter writer;
    std::string error;
    ASSERT_TRUE(fx::host::openVideoWriter(path, 64, 48, fx::host::FrameRate{25, 1}, writer, error));
    for (int k = 0; k < 3; ++k) ASSERT_TRUE(fx::host::writeVideoFrame(writer, clipFrame(64, 48, k), error));
    ASSERT_TRUE(fx::host::finishVideoWriter(writer, error)) << error;
    fx::host::FrameSource source;
    ASSERT_TRUE(fx::host::openFrameSource(path, 32, 20, source, error)) << error;
    EXPECT_TRUE(source.isVideo);
    EXPECT_EQ(source.frameCount, 3);
    EXPECT_EQ(source.rate.numerator, 25);
    Image frame;
    int count = 0;
    while (fx::host::nextFrame(source, frame, error) == fx::host::FrameResult::Frame) {
        EXPECT_EQ(frame.width, 32);
        EXPECT_EQ(frame.height, 20);
        ++count;
    }
    EXPECT_EQ(error, "");
    EXPECT_EQ(count, 3);
    fx::host::closeFrameSource(source);
}

TEST_F(Video, OneFrameFilesArePicturesThatRepeat) {
    std::string error;
    fx::host::FrameSource source;
    ASSERT_TRUE(fx::host::openFrameSource(sourceDir() + "/samples/grace_hopper.jpg", 0, 0, source, error)) << error;
    EXPECT_FALSE(source.isVideo);
    EXPECT_EQ(source.width, 512);
    EXPECT_EQ(source.height, 600);
    Image first, second;
    ASSERT_EQ(fx::host::nextFrame(source, first, error), fx::host::FrameResult::Frame);
    ASSERT_EQ(fx::host::nextFrame(source, second, error), fx::host::FrameResult::Frame);
    EXPECT_EQ(first.pixels, second.pixels);

    ASSERT_TRUE(fx::host::openFrameSource(sourceDir() + "/samples/astronaut.png", 256, 128, source, error)) << error;
    EXPECT_EQ(source.still.width, 256);
    EXPECT_EQ(source.still.height, 128);
    ASSERT_TRUE(fx::host::openFrameSource("pattern:bars", 0, 0, source, error)) << error;
    EXPECT_EQ(source.width, fx::host::kPatternWidth);
    EXPECT_EQ(source.height, fx::host::kPatternHeight);
}

TEST_F(Video, UnreadableInputsFailWithOneLine) {
    std::string notVideo = dir + "/notes.txt";
    FILE* file = std::fopen(notVideo.c_str(), "w");
    std::fputs("plain text, no pictures\n", file);
    std::fclose(file);
    struct Case {
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {dir + "/missing.mp4", "no such file"},
        {dir, "not a file"},
        {notVideo, "cannot read " + notVideo},
        {"pattern:plasma", "unknown pattern \"plasma\" (patterns: pattern:gradient, pattern:checker"},
    };
    for (const Case& c : cases) {
        fx::host::FrameSource source;
        std::string error;
        EXPECT_FALSE(fx::host::openFrameSource(c.input, 0, 0, source, error)) << c.input;
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
}

TEST_F(Video, SinksWriteTheLastFrameOrEveryFrame) {
    std::string error;
    fx::host::SinkKind kind;
    ASSERT_TRUE(fx::host::sinkKindFor(dir, kind, error));
    EXPECT_EQ(kind, fx::host::SinkKind::Folder);
    ASSERT_TRUE(fx::host::sinkKindFor(dir + "/new/", kind, error));
    EXPECT_EQ(kind, fx::host::SinkKind::Folder);
    ASSERT_TRUE(fx::host::sinkKindFor(dir + "/x.PNG", kind, error));
    EXPECT_EQ(kind, fx::host::SinkKind::Png);
    ASSERT_TRUE(fx::host::sinkKindFor(dir + "/x.Mp4", kind, error));
    EXPECT_EQ(kind, fx::host::SinkKind::Video);
    EXPECT_FALSE(fx::host::sinkKindFor(dir + "/x.avi", kind, error));
    EXPECT_NE(error.find(".png, a folder"), std::string::npos) << error;

    fx::host::FrameSink folder, png;
    ASSERT_TRUE(fx::host::openFrameSink(dir + "/frames/", 16, 8, fx::host::FrameRate{30, 1}, folder, error)) << error;
    ASSERT_TRUE(fx::host::openFrameSink(dir + "/last.png", 16, 8, fx::host::FrameRate{30, 1}, png, error)) << error;
    for (int k = 0; k < 3; ++k) {
        ASSERT_TRUE(fx::host::writeFrame(folder, clipFrame(16, 8, k), error)) << error;
        ASSERT_TRUE(fx::host::writeFrame(png, clipFrame(16, 8, k), error)) << error;
    }
    ASSERT_TRUE(fx::host::finishFrameSink(folder, error));
    ASSERT_TRUE(fx::host::finishFrameSink(png, error)) << error;
    for (int k = 0; k < 3; ++k) {
        Image frame;
        ASSERT_TRUE(fx::host::readPng(fx::host::folderFramePath(dir + "/frames/", k), frame, error)) << error;
        EXPECT_EQ(frame.pixels, clipFrame(16, 8, k).pixels);
    }
    struct stat status {};
    EXPECT_NE(stat(fx::host::folderFramePath(dir + "/frames", 3).c_str(), &status), 0);
    Image last;
    ASSERT_TRUE(fx::host::readPng(dir + "/last.png", last, error)) << error;
    EXPECT_EQ(last.pixels, clipFrame(16, 8, 2).pixels);
}

}  // namespace
