// The real plugin on the host's timeline: a host that sets the time of every
// frame (code 20) gets the same pictures for the same times, however fast or
// slowly it draws them, as a host exporting a clip offline needs. Where the
// person analysis is not involved (Whole Frame, Input Alpha) the pictures must
// be identical to the bit, with every matrix, Noise included.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "host/console.h"
#include "host/gl_context.h"
#include "host/gl_frame.h"
#include "host/image.h"
#include "host/plugin.h"
#include "run_host.h"

namespace {

using fx::host::Image;

constexpr int kWidth = 320;
constexpr int kHeight = 180;
constexpr int kFrames = 6;
constexpr double kFrameRate = 30.0;
// Longer than one step of Noise (1/12 s): a clock that ran on wall time would
// see new thresholds on every slow frame and none on the fast ones.
constexpr auto kSlowFrame = std::chrono::milliseconds(100);

// The sample photograph, scaled to the frame, cut out to an ellipse: opaque
// inside, transparent outside, premultiplied as a host uploads it.
Image cutOutPicture() {
    Image photo;
    std::string error;
    EXPECT_TRUE(fx::host::readPng(ZOQ_SAMPLE_PICTURE, photo, error)) << error;
    Image picture = fx::host::resizeImage(photo, kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const double u = (x + 0.5) / kWidth - 0.5, v = (y + 0.5) / kHeight - 0.5;
            const bool inside = u * u / 0.16 + v * v / 0.2 < 1.0;
            picture.pixels[(static_cast<size_t>(y) * kWidth + x) * 4 + 3] = inside ? 255 : 0;
        }
    fx::host::premultiply(picture);
    return picture;
}

class HostTime : public testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(fx::host::createGlContext(gl, error)) << error;
        ASSERT_TRUE(fx::host::createInputTexture(input, kWidth, kHeight, false, error)) << error;
        ASSERT_TRUE(fx::host::createOutputTarget(output, kWidth, kHeight, error)) << error;
        ASSERT_TRUE(fx::host::loadPlugin(PLUGIN_PATH, fx::host::pluginLogSink, plugin, error)) << error;
        ASSERT_EQ(plugin.description.supportsSetTime, 1u);
        picture = cutOutPicture();
        fx::host::uploadInput(input, picture);
    }

    void TearDown() override {
        fx::host::unloadPlugin(plugin);
        if (gl.context) {
            fx::host::destroyInputTexture(input);
            fx::host::destroyOutputTarget(output);
            fx::host::destroyGlContext(gl);
        }
    }

    uint32_t parameterIndex(const std::string& name) const {
        for (const fx::host::ParameterInfo& parameter : plugin.description.parameters)
            if (parameter.name == name) return parameter.index;
        ADD_FAILURE() << "no parameter " << name;
        return 0;
    }

    // A fresh instance draws kFrames frames, frame i at host time i / 30 s,
    // waiting `pause` before each; what it drew, frame by frame.
    std::vector<Image> render(float matrix, float person, std::chrono::milliseconds pause) {
        std::vector<Image> frames;
        std::string error;
        void* instance = nullptr;
        EXPECT_TRUE(fx::host::instantiate(plugin, kWidth, kHeight, instance, error)) << error;
        if (!instance) return frames;
        EXPECT_TRUE(fx::host::setParameter(plugin, instance, parameterIndex("Matrix"), matrix, error)) << error;
        EXPECT_TRUE(fx::host::setParameter(plugin, instance, parameterIndex("Person"), person, error)) << error;
        for (int frame = 0; frame < kFrames; ++frame) {
            std::this_thread::sleep_for(pause);
            EXPECT_TRUE(fx::host::setHostTime(plugin, instance, frame / kFrameRate, error)) << error;
            fx::host::beginFrame(output);
            EXPECT_TRUE(
                fx::host::processFrame(plugin, instance, fx::host::textureRecord(input), output.framebuffer, error))
                << error;
            frames.emplace_back();
            fx::host::readOutput(output, frames.back());
        }
        fx::host::deinstantiate(plugin, instance);
        return frames;
    }

    fx::host::GlContext gl;
    fx::host::InputTexture input;
    fx::host::OutputTarget output;
    fx::host::Plugin plugin;
    Image picture;
};

size_t differingPixels(const Image& a, const Image& b) {
    size_t count = 0;
    for (size_t i = 0; i + 3 < a.pixels.size() && i + 3 < b.pixels.size(); i += 4)
        count += a.pixels[i] != b.pixels[i] || a.pixels[i + 1] != b.pixels[i + 1] ||
                 a.pixels[i + 2] != b.pixels[i + 2] || a.pixels[i + 3] != b.pixels[i + 3];
    return count;
}

TEST_F(HostTime, SameHostTimesGiveTheSamePicturesHoweverFastTheHostDraws) {
    const struct {
        const char* name;
        float value;
    } matrices[] = {{"Bayer 2x2", 0.0f}, {"Bayer 4x4", 1.0f}, {"Bayer 8x8", 2.0f}, {"Noise", 3.0f}},
      persons[] = {{"Whole Frame", 3.0f}, {"Input Alpha", 2.0f}};
    for (const auto& person : persons)
        for (const auto& matrix : matrices) {
            SCOPED_TRACE(std::string(matrix.name) + ", " + person.name);
            const std::vector<Image> fast = render(matrix.value, person.value, std::chrono::milliseconds(0));
            const std::vector<Image> slow = render(matrix.value, person.value, kSlowFrame);
            ASSERT_EQ(fast.size(), size_t{kFrames});
            ASSERT_EQ(slow.size(), size_t{kFrames});
            for (int frame = 0; frame < kFrames; ++frame)
                EXPECT_EQ(differingPixels(fast[frame], slow[frame]), 0u) << "frame " << frame;
            // The look is drawn, not the input passed through.
            EXPECT_GT(differingPixels(fast[0], picture), size_t{kWidth * kHeight / 4});
            // Noise still moves, on the host's time: its thresholds change
            // twelve times a host second, so the still picture changes by
            // the last frame (at 5/30 s); ordered dithers stay as they are.
            const size_t changed = differingPixels(fast.front(), fast.back());
            if (std::string(matrix.name) == "Noise") {
                EXPECT_GT(changed, size_t{kWidth * kHeight / 20});
            } else {
                EXPECT_EQ(changed, 0u);
            }
        }
}

// What a user does: export a clip offline, as fast as the machine draws, and
// get what a live run shows.
TEST_F(HostTime, OfflineExportMatchesTheLiveRun) {
    const std::string dir = hosttest::makeTempDir();
    std::vector<std::vector<Image>> runs;
    for (bool offline : {false, true}) {
        const std::string out = dir + (offline ? "/offline/" : "/live/");
        std::vector<std::string> arguments = {"render", PLUGIN_PATH,    "--in",    ZOQ_SAMPLE_PICTURE,  "--out",
                                              out,      "--size",       "320x180", "--frames",          "8",
                                              "--set",  "Matrix=Noise", "--set",   "Person=Whole Frame"};
        if (offline) arguments.push_back("--offline");
        const hosttest::HostRun run = hosttest::runHost(arguments);
        ASSERT_EQ(run.status, 0) << run.err;
        runs.emplace_back();
        for (int frame = 0; frame < 8; ++frame) {
            char name[32];
            std::snprintf(name, sizeof name, "frame_%05d.png", frame);
            std::string error;
            runs.back().emplace_back();
            ASSERT_TRUE(fx::host::readPng(out + name, runs.back().back(), error)) << error;
        }
    }
    for (int frame = 0; frame < 8; ++frame)
        EXPECT_EQ(differingPixels(runs[0][frame], runs[1][frame]), 0u) << "frame " << frame;
    std::filesystem::remove_all(dir);
}

}  // namespace
