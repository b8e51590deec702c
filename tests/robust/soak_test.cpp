// A long evening on stage, compressed: four instances take frames in turn,
// one of them is destroyed and made anew every 500 frames, and the Person
// mode, Mix (through passthrough and back) and the viewport keep changing.
// Afterwards nothing may be left: no GL object, no fence, no thread (and, in
// the sanitizer build, no memory: LeakSanitizer checks at exit).
//
// ZOQ_SOAK_FRAMES sets the number of frames (default kShortRun, what CI
// runs); `make soak` runs 100,000. Frames are small so that the run measures
// churn rather than fill rate; the figures are printed, not judged.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "gl_census.h"
#include "support/ffgl_host.h"
#include "support/headless_gl.h"
#include "support/plugin_exports.h"
#include "support/plugin_params.h"

namespace {

using zoqtest::kFailureResult;
using zoqtest::rawResult;

constexpr int kShortRun = 2000;
constexpr int kInstances = 4;
constexpr int kRenewEvery = 500;
using zoqtest::kMix;
using zoqtest::kPerson;

struct Size {
    uint32_t width;
    uint32_t height;
};
constexpr Size kViewports[] = {{32, 18}, {16, 16}, {8, 24}, {1, 1}, {31, 7}, {64, 36}};
constexpr float kMixes[] = {1.0f, 0.0f, 0.6f, 0.002f, 0.003f};
constexpr float kModes[] = {0.0f, 1.0f, 2.0f, 3.0f};

int frameCount() {
    const char* text = std::getenv("ZOQ_SOAK_FRAMES");
    const int frames = text ? std::atoi(text) : 0;
    return frames > 0 ? frames : kShortRun;
}

// A figure on a transparent background, so that Auto finds alpha to use.
std::vector<uint8_t> figurePicture(int width, int height) {
    std::vector<uint8_t> texels(static_cast<size_t>(width) * height * 4, 0);
    for (int y = 0; y < height * 3 / 4; ++y)
        for (int x = width / 3; x < width * 2 / 3; ++x) {
            uint8_t* texel = &texels[(static_cast<size_t>(y) * width + x) * 4];
            texel[0] = 200;
            texel[1] = 170;
            texel[2] = 140;
            texel[3] = 255;
        }
    return texels;
}

TEST(Soak, InstancesComeAndGoAndLeaveNothingBehind) {
    zoqtest::HeadlessGl gl;
    ASSERT_TRUE(gl.ok()) << gl.error();
    zoqtest::Host host{plugMain};
    const std::vector<uint8_t> picture = figurePicture(32, 18);
    zoqtest::HostFrame frame;
    frame.create(32, 18, 32, 18, picture.data(), 64, 36);

    // The first instantiation loads GL entry points; count from after it.
    ASSERT_EQ(host.deinstantiate(host.instantiate(32, 18)), 0u);
    zoqtest::countSyncObjects();
    const zoqtest::GlCensus before = zoqtest::takeGlCensus();
    const int threadsBefore = zoqtest::pluginThreadCount();

    std::array<void*, kInstances> instances{};
    for (void*& instance : instances) {
        instance = host.instantiate(32, 18);
        ASSERT_NE(instance, nullptr);
    }

    const int frames = frameCount();
    int renewed = 0;
    int failures = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int f = 0; f < frames; ++f) {
        const int slot = f % kInstances;
        if (f > 0 && f % kRenewEvery == 0) {
            const int victim = (f / kRenewEvery) % kInstances;
            ASSERT_EQ(host.deinstantiate(instances[victim]), 0u);
            instances[victim] = host.instantiate(32, 18);
            ASSERT_NE(instances[victim], nullptr) << "frame " << f;
            ++renewed;
        }
        void* instance = instances[slot];
        if (f % 97 == slot) host.setParameter(instance, kPerson, kModes[(f / 97) % 4]);
        if (f % 61 == slot) host.setParameter(instance, kMix, kMixes[(f / 61) % 5]);
        if (f % 37 == slot) {
            const Size size = kViewports[(f / 37) % 6];
            host.resize(instance, size.width, size.height);
        }
        zoqtest::enterHostDefaults(frame.outputFbo);
        failures += rawResult(host.callPointer(ffgl::ProcessOpenGL, &frame.record, instance)) != 0u;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (void* instance : instances) EXPECT_EQ(host.deinstantiate(instance), 0u);
    std::printf("soak: %d frames, %d instances renewed, %.1f s (%.0f frames/s)\n", frames, renewed, seconds,
                frames / seconds);

    EXPECT_EQ(failures, 0);
    EXPECT_EQ(zoqtest::takeGlCensus(), before);
    EXPECT_EQ(zoqtest::liveSyncObjects(), 0);
    EXPECT_EQ(zoqtest::settledPluginThreadCount(threadsBefore), threadsBefore) << "every analysis thread has ended";
    EXPECT_EQ(rawResult(host.call(ffgl::Deinitialise)), 0u);
    frame.destroy();
}

}  // namespace
