// Failures that a healthy machine never shows, provoked through the test-only
// hooks of fx/fault_injection.h and driven through plugMain as a host would:
// each must give its one log line, no crash, and frames that work afterwards.
#include <gtest/gtest.h>

#include <cstdlib>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fx/fault_injection.h"
#include "gl_census.h"
#include "support/ffgl_host.h"
#include "support/headless_gl.h"
#include "support/log_collector.h"
#include "support/photo.h"
#include "support/plugin_exports.h"
#include "support/plugin_params.h"

namespace {

using zoqtest::rawResult;

constexpr int kSide = 32;
using zoqtest::kPerson;

using zoqtest::gl;

// Left half transparent, right half an opaque grey. Until a result is in,
// Auto clears the mask and the right half shows the red background; once one
// is in, Auto takes the input's alpha as the mask and the right half shows
// the figure's grey dither tones.
std::vector<uint8_t> halfTransparent() {
    std::vector<uint8_t> texels(kSide * kSide * 4, 0);
    for (int y = 0; y < kSide; ++y)
        for (int x = kSide / 2; x < kSide; ++x) {
            uint8_t* texel = &texels[(y * kSide + x) * 4];
            texel[0] = texel[1] = texel[2] = 128;
            texel[3] = 255;
        }
    return texels;
}

class Faults : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(gl().ok()) << gl().error();
        SetLogCallback(zoqtest::collectLog);
        zoqtest::clearLog();
        const std::vector<uint8_t> picture = halfTransparent();
        frame.create(kSide, kSide, kSide, kSide, picture.data(), kSide, kSide);
        // GL entry points are loaded by the first instantiation of the process.
        ASSERT_EQ(host.deinstantiate(host.instantiate(kSide, kSide)), 0u);
        zoqtest::countSyncObjects();
        before = zoqtest::takeGlCensus();
        threadsBefore = zoqtest::pluginThreadCount();
        zoqtest::clearLog();
    }
    void TearDown() override {
        frame.destroy();
        EXPECT_EQ(zoqtest::settledPluginThreadCount(threadsBefore), threadsBefore);
        SetLogCallback(nullptr);
    }

    uint64_t drawFrame(void* instance) {
        frame.clearOutput(0, 0, 0, 0);
        zoqtest::enterHostDefaults(frame.outputFbo);
        const uint64_t result = rawResult(host.callPointer(ffgl::ProcessOpenGL, &frame.record, instance));
        zoqtest::expectHostDefaults(frame.outputFbo);
        return result;
    }

    // True once the right half shows grey figure tones instead of the red
    // background: the alpha mask of an analysis result has arrived.
    bool maskArrived() const {
        const std::vector<uint8_t> pixels = frame.readOutput();
        const uint8_t* right = &pixels[(kSide / 2 * kSide + kSide - 3) * 4];
        return std::abs(right[0] - right[1]) < 40;
    }

    // Frames until `done` or a deadline; every frame must succeed.
    template <typename Condition>
    bool framesUntil(void* instance, Condition done, int seconds = 240) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            if (drawFrame(instance) != 0u) return false;
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    zoqtest::Host host{plugMain};
    zoqtest::HostFrame frame;
    zoqtest::GlCensus before;
    int threadsBefore = 0;
};

// Each frame tries again; the log gets the first failure and the recovery,
// not a line per frame.
TEST_F(Faults, AnalysisThreadThatCannotStartIsTriedAgain) {
    void* instance = host.instantiate(kSide, kSide);
    ASSERT_NE(instance, nullptr);
    constexpr int kFailedStarts = 5;
    fx::armFault(fx::Fault::ThreadStart, kFailedStarts);
    EXPECT_EQ(drawFrame(instance), 0u);
    EXPECT_EQ(zoqtest::countLogged("cannot start analysis thread"), 1);
    EXPECT_EQ(zoqtest::pluginThreadCount(), threadsBefore) << "no thread yet";

    EXPECT_TRUE(framesUntil(instance, [&] { return maskArrived(); })) << "a later frame starts the thread";
    EXPECT_EQ(fx::faultsArmed[static_cast<int>(fx::Fault::ThreadStart)].load(), 0) << "every armed start failed";
    EXPECT_EQ(zoqtest::pluginThreadCount(), threadsBefore + 1);
    EXPECT_EQ(zoqtest::loggedTexts(), (std::vector<std::string>{"cannot start analysis thread",
                                                                "analysis thread started after " +
                                                                    std::to_string(kFailedStarts) + " failed tries"}));
    EXPECT_EQ(host.deinstantiate(instance), 0u);
}

// A host whose log sink ends the instance a message is about. The frame that
// logs calls the sink on its own thread, inside the instance: ending it there
// could never wait for that frame to leave, so the call fails at once, the
// frame finishes, and the host can end the instance afterwards.
struct EndingSink {
    static zoqtest::Host* host;
    static void* instance;
    static uint64_t result;
    static void sink(char* text) {
        zoqtest::collectLog(text);
        if (!instance) return;
        result = host->deinstantiate(instance);
        instance = nullptr;
    }
};
zoqtest::Host* EndingSink::host = nullptr;
void* EndingSink::instance = nullptr;
uint64_t EndingSink::result = 0;

TEST_F(Faults, LogSinkThatEndsTheInstanceDuringAFrame) {
    void* instance = host.instantiate(kSide, kSide);
    ASSERT_NE(instance, nullptr);
    EndingSink::host = &host;
    EndingSink::instance = instance;
    SetLogCallback(EndingSink::sink);
    fx::armFault(fx::Fault::ThreadStart);
    EXPECT_EQ(drawFrame(instance), 0u);
    SetLogCallback(zoqtest::collectLog);
    EXPECT_EQ(EndingSink::instance, nullptr) << "the sink was called";
    EXPECT_EQ(EndingSink::result, zoqtest::kFailureResult);
    EXPECT_EQ(zoqtest::countLogged("cannot start analysis thread"), 1);
    EXPECT_EQ(drawFrame(instance), 0u) << "the instance lives on";
    EXPECT_EQ(host.deinstantiate(instance), 0u);
}

TEST_F(Faults, AllocationFailureOnTheAnalysisThreadSkipsOnePicture) {
    void* instance = host.instantiate(kSide, kSide);
    ASSERT_NE(instance, nullptr);
    fx::armFault(fx::Fault::AnalysisAllocation);
    const std::string skipped = "analysis frame skipped (exception)";
    ASSERT_TRUE(framesUntil(instance, [&] { return zoqtest::countLogged(skipped) > 0; }));
    EXPECT_TRUE(framesUntil(instance, [&] { return maskArrived(); })) << "the next picture is analysed";

    // Once per process: a second failure goes unreported.
    fx::armFault(fx::Fault::AnalysisAllocation);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    while (fx::faultsArmed[static_cast<int>(fx::Fault::AnalysisAllocation)].load() > 0 &&
           std::chrono::steady_clock::now() < deadline) {
        ASSERT_EQ(drawFrame(instance), 0u);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(fx::faultsArmed[static_cast<int>(fx::Fault::AnalysisAllocation)].load(), 0) << "the fault struck";
    EXPECT_EQ(drawFrame(instance), 0u);
    EXPECT_EQ(zoqtest::countLogged(skipped), 1);
    EXPECT_EQ(zoqtest::loggedTexts().size(), 1u);
    EXPECT_EQ(host.deinstantiate(instance), 0u);
}

// The host draws its layer into a region of its framebuffer: the viewport's
// origin is not (0, 0), so it differs from the viewport of each of our own
// targets (the analysis picture's, the mask's) that the frame may have set
// when the fault strikes. The right half of the region still holds the pixel
// maskArrived reads.
TEST_F(Faults, FrameThatThrowsHandsTheContextBackClean) {
    const ffgl::Viewport region{6, 4, 24, 24};
    void* instance = reinterpret_cast<void*>(rawResult(host.callPointer(ffgl::InstantiateGL, &region)));
    ASSERT_NE(reinterpret_cast<uint64_t>(instance), zoqtest::kFailureResult);
    // Input Alpha: the frame's first uniform lookup is the mask pass's, made
    // with the mask's framebuffer, viewport and program in place.
    ASSERT_EQ(host.setParameter(instance, kPerson, 2.0f), 0u);
    fx::armFault(fx::Fault::RenderThrow);
    // The interface's defaults are back, and settings of the host's own that
    // the frame changes go back as the host had them.
    frame.clearOutput(0, 0, 0, 0);
    zoqtest::enterHostDefaults(frame.outputFbo);
    glViewport(region.x, region.y, region.width, region.height);
    glClearColor(0.25f, 0.5f, 0.75f, 1.0f);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 1000);
    glPixelStorei(GL_PACK_ALIGNMENT, 8);
    glEnable(GL_CULL_FACE);
    EXPECT_EQ(rawResult(host.callPointer(ffgl::ProcessOpenGL, &frame.record, instance)), zoqtest::kFailureResult);
    zoqtest::expectHostDefaults(frame.outputFbo);
    GLint rowLength = 0, packAlignment = 0, viewport[4] = {};
    GLfloat clearColour[4] = {};
    glGetIntegerv(GL_UNPACK_ROW_LENGTH, &rowLength);
    glGetIntegerv(GL_PACK_ALIGNMENT, &packAlignment);
    glGetIntegerv(GL_VIEWPORT, viewport);
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clearColour);
    EXPECT_EQ(rowLength, 1000);
    EXPECT_EQ(packAlignment, 8);
    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
    EXPECT_EQ(std::vector<GLint>(viewport, viewport + 4), (std::vector<GLint>{6, 4, 24, 24}));
    EXPECT_EQ(std::vector<GLfloat>(clearColour, clearColour + 4), (std::vector<GLfloat>{0.25f, 0.5f, 0.75f, 1.0f}));
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glDisable(GL_CULL_FACE);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    EXPECT_EQ(fx::faultsArmed[static_cast<int>(fx::Fault::RenderThrow)].load(), 0) << "the fault struck";
    EXPECT_TRUE(framesUntil(instance, [&] { return maskArrived(); })) << "the next frame draws the alpha mask";
    EXPECT_TRUE(zoqtest::loggedTexts().empty());
    EXPECT_EQ(host.deinstantiate(instance), 0u);
    EXPECT_EQ(zoqtest::takeGlCensus(), before);
}

TEST_F(Faults, ReadbackCopyThatCannotBeAllocatedLeavesNothingMapped) {
    void* instance = host.instantiate(kSide, kSide);
    ASSERT_NE(instance, nullptr);
    while (glGetError() != GL_NO_ERROR) {
    }
    fx::armFault(fx::Fault::ReadbackAllocation);
    int failed = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    while (fx::faultsArmed[static_cast<int>(fx::Fault::ReadbackAllocation)].load() > 0 &&
           std::chrono::steady_clock::now() < deadline) {
        failed += drawFrame(instance) != 0u;  // and the host's state is back
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(failed, 1) << "the frame that met the fault fails, no other";
    EXPECT_TRUE(framesUntil(instance, [&] { return maskArrived(); }));
    // Enough further read-backs that the slot whose copy failed is used again:
    // a buffer left mapped would make reading into it a GL error.
    for (int frame = 0; frame < 30; ++frame) {
        ASSERT_EQ(drawFrame(instance), 0u);
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_TRUE(zoqtest::loggedTexts().empty());
    EXPECT_EQ(host.deinstantiate(instance), 0u);
    EXPECT_EQ(zoqtest::takeGlCensus(), before);
}

// A network that fails part-way through loading is never run truncated: the
// fault strikes inside the first load of the person network, that picture is
// skipped, and a later picture loads the net afresh and finds the astronaut.
TEST_F(Faults, NetworkThatFailsToLoadIsLoadedAgainWhole) {
    constexpr int kPhotoSide = 128;
    zoqtest::Photo photo;
    std::string error;
    ASSERT_TRUE(zoqtest::loadSample("astronaut.png", 4, photo, error)) << error;
    const std::vector<uint8_t> texels = zoqtest::bottomRowFirst(zoqtest::resizePhoto(photo, kPhotoSide, kPhotoSide));
    zoqtest::HostFrame astronaut;
    astronaut.create(kPhotoSide, kPhotoSide, kPhotoSide, kPhotoSide, texels.data(), kPhotoSide, kPhotoSide);
    void* instance = host.instantiate(kPhotoSide, kPhotoSide);
    ASSERT_NE(instance, nullptr);
    ASSERT_EQ(host.setParameter(instance, kPerson, 1.0f), 0u);  // AI Person

    const auto draw = [&] {
        astronaut.clearOutput(0, 0, 0, 0);
        zoqtest::enterHostDefaults(astronaut.outputFbo);
        const uint64_t result = rawResult(host.callPointer(ffgl::ProcessOpenGL, &astronaut.record, instance));
        zoqtest::expectHostDefaults(astronaut.outputFbo);
        return result;
    };
    // Her chest (photo rows 250-340, columns 110-320 of 512) drawn in figure
    // tones rather than the red background.
    const auto personShown = [&] {
        const std::vector<uint8_t> pixels = astronaut.readOutput();
        int figure = 0, all = 0;
        for (int y = 62; y < 85; ++y)
            for (int x = 28; x < 80; ++x) {
                const uint8_t* p = &pixels[((kPhotoSide - 1 - y) * kPhotoSide + x) * 4];
                figure += !(p[0] > 150 && p[1] < 60 && p[2] < 60);
                ++all;
            }
        return figure > all * 9 / 10;
    };
    const auto until = [&](auto done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
        while (std::chrono::steady_clock::now() < deadline) {
            if (draw() != 0u) return false;
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    };

    // The 40th weighted layer of the first network loaded fails.
    fx::armFault(fx::Fault::NetLoadAllocation, 1, 39);
    const int net = static_cast<int>(fx::Fault::NetLoadAllocation);
    ASSERT_TRUE(until([&] { return fx::faultsArmed[net].load() == 0; })) << "the fault struck";
    EXPECT_TRUE(until(personShown)) << "a later picture ran the whole network";
    EXPECT_LE(zoqtest::loggedTexts().size(), 1u);
    EXPECT_EQ(host.deinstantiate(instance), 0u);
    astronaut.destroy();
}

TEST_F(Faults, IncompleteFramebufferFailsOnePassAndTheFrameGoesOn) {
    // In a frame's order: the analysis pictures' target (RGBA8, 256 wide,
    // room for the whole picture and the six crops above it: seven 256-row
    // pictures for this square output), the person detector's picture's
    // (RGBA8, its input's size), then the mask's (the output's size, R8).
    const struct {
        int skip;
        const char* line;
    } cases[] = {
        {0, "fbo incomplete 0x8cd6 (256x1792 fmt 0x8058)"},
        {1, "fbo incomplete 0x8cd6 (384x288 fmt 0x8058)"},
        {2, "fbo incomplete 0x8cd6 (32x32 fmt 0x8229)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        zoqtest::clearLog();
        void* instance = host.instantiate(kSide, kSide);
        ASSERT_NE(instance, nullptr);
        fx::armFault(fx::Fault::FramebufferIncomplete, 1, c.skip);
        EXPECT_EQ(drawFrame(instance), 0u);
        EXPECT_EQ(zoqtest::countLogged(c.line), 1);
        EXPECT_EQ(zoqtest::loggedTexts(), std::vector<std::string>{c.line});
        EXPECT_TRUE(framesUntil(instance, [&] { return maskArrived(); }));
        EXPECT_EQ(zoqtest::loggedTexts().size(), 1u);
        EXPECT_EQ(host.deinstantiate(instance), 0u);
    }
    EXPECT_EQ(zoqtest::takeGlCensus(), before);
    EXPECT_EQ(zoqtest::liveSyncObjects(), 0);
}

TEST_F(Faults, ShaderThatFailsToCompileFailsTheInstantiationCleanly) {
    // Ten shaders in initialisation order: copy, the look, subject-down,
    // subject-refine, subject-alpha (vertex then fragment each).
    for (int skip : {0, 3, 4, 9}) {
        SCOPED_TRACE(skip);
        zoqtest::clearLog();
        fx::armFault(fx::Fault::ShaderCompile, 1, skip);
        zoqtest::enterHostDefaults(frame.outputFbo);
        EXPECT_EQ(host.instantiate(kSide, kSide), nullptr);
        EXPECT_EQ(zoqtest::countLogged("Zoq FX Bayer: GL init failed"), 1);
        const std::vector<std::string> lines = zoqtest::loggedTexts();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0].rfind("shader '", 0), 0u) << lines[0];
        zoqtest::expectHostDefaults(frame.outputFbo);
        EXPECT_EQ(zoqtest::takeGlCensus(), before) << "nothing of the failed instance is left";

        void* instance = host.instantiate(kSide, kSide);
        ASSERT_NE(instance, nullptr) << "the next instantiation works";
        EXPECT_EQ(drawFrame(instance), 0u);
        EXPECT_EQ(host.deinstantiate(instance), 0u);
    }
    EXPECT_EQ(zoqtest::takeGlCensus(), before);
}

}  // namespace
