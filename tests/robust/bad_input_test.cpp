// Bad input from the host gets the failure code and nothing else: no drawing,
// no log line, no change to the instance, the GL state as the host left it,
// and the instance still works afterwards.
//
// Viewports: one that GL cannot render (wider or higher than the context's
// GL_MAX_VIEWPORT_DIMS, or negative read as a signed number) fails every frame
// like an empty one until the host resizes; nothing is allocated for it.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "support/ffgl_host.h"
#include "support/headless_gl.h"
#include "support/log_collector.h"
#include "support/plugin_exports.h"
#include "support/plugin_params.h"

namespace {

using zoqtest::kFailureResult;
using zoqtest::rawResult;

using zoqtest::kMix;
using zoqtest::kParamCount;
using zoqtest::kPerson;
// Sends invalid calls through the plugin's entry point, plugMain, and compares the result code,
// the output pixels, the parameter values, the GL state and the log with what they were before.
// Rig holds the host, a valid frame and one live instance; badCalls() builds a table of labelled
// closures that take a Rig, so one loop can run them all against the same instance. Because that
// instance is shared, a call that changes something lasting, such as the viewport, has to restore
// it before it returns. The later tests cover viewport limits and handles of ended instances.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

using zoqtest::gl;

// The fixture fills this in SetUp and ends the instance in TearDown; until then the instance is
// null. Results are passed on raw, where 0 means success.
struct Rig {
    zoqtest::Host host{plugMain};
    zoqtest::HostFrame frame;
    void* instance = nullptr;

    uint64_t process(const ffgl::FrameRecord* record) {
        return rawResult(host.callPointer(ffgl::ProcessOpenGL, record, instance));
    }
    // The frame record with one field spoilt.
    uint64_t processSpoilt(const std::function<void(ffgl::FrameRecord&, ffgl::TextureRecord&)>& spoil) {
        // Input and record are copied, so the damage ends with this call and the frame in the rig
        // stays valid for the next one.
        ffgl::TextureRecord input = frame.input;
        ffgl::TextureRecord* inputs[1] = {&input};
        ffgl::FrameRecord record = frame.record;
        // The copied record still points at the frame's own input list. Without this redirection a
        // spoilt texture copy would go unseen, and a callback that nulls the first entry would
        // damage the shared list. It has to come before spoil, which may replace the list itself.
        record.inputTextures = inputs;
        spoil(record, input);
        return process(&record);
    }
    uint64_t setParameter(uint32_t index, float value) { return host.setParameter(instance, index, value); }
};

// The label names the case in failure messages; the call returns the raw result, which has to be
// kFailureResult.
struct BadCall {
    const char* what;
    std::function<uint64_t(Rig&)> call;
};

// Empty sides, very large ones, and values whose top bit is set: read as signed numbers,
// 0xFFFFFFFF is -1 and 0x80000000 is -2147483648.
const ffgl::Viewport kAbsurdViewports[] = {
    {0, 0, 0, 16},          {0, 0, 16, 0},          {0, 0, 100000, 100000},         {0, 0, 0x7FFFFFFF, 16},
    {0, 0, 16, 0x7FFFFFFF}, {0, 0, 0xFFFFFFFF, 16}, {0, 0, 0x80000000, 0x80000000},
};

using Spoil = std::function<void(ffgl::FrameRecord&, ffgl::TextureRecord&)>;

// A frame whose record has one field spoilt.
BadCall spoiltFrame(const char* what, Spoil spoil) {
    // The callback is captured by copy, because the closure runs long after this function has
    // returned.
    return {what, [spoil](Rig& r) { return r.processSpoilt(spoil); }};
}

// A numeric request to the instance.
BadCall instanceRequest(const char* what, uint32_t code, uint32_t value) {
    return {what, [code, value](Rig& r) { return rawResult(r.host.call(code, value, r.instance)); }};
}

std::vector<BadCall> badCalls() {
    std::vector<BadCall> calls = {
        {"frame: null record", [](Rig& r) { return r.process(nullptr); }},
        spoiltFrame("frame: no inputs", [](auto& f, auto&) { f.inputTextureCount = 0; }),
        spoiltFrame("frame: no input list", [](auto& f, auto&) { f.inputTextures = nullptr; }),
        spoiltFrame("frame: null input", [](auto& f, auto&) { f.inputTextures[0] = nullptr; }),
        spoiltFrame("frame: texture name 0", [](auto&, auto& t) { t.handle = 0; }),
        spoiltFrame("frame: no such texture", [](auto&, auto& t) { t.handle = 0xDEAD; }),
        spoiltFrame("frame: no such framebuffer", [](auto& f, auto&) { f.hostFbo = 0xDEAD; }),
        spoiltFrame("frame: picture width 0", [](auto&, auto& t) { t.width = 0; }),
        spoiltFrame("frame: picture height 0", [](auto&, auto& t) { t.height = 0; }),
        spoiltFrame("frame: hardware width 0", [](auto&, auto& t) { t.hardwareWidth = 0; }),
        spoiltFrame("frame: hardware height 0", [](auto&, auto& t) { t.hardwareHeight = 0; }),
        spoiltFrame("frame: hardware narrower than the picture", [](auto&, auto& t) { t.hardwareWidth = t.width - 1; }),
        spoiltFrame("frame: hardware lower than the picture", [](auto&, auto& t) { t.hardwareHeight = t.height - 1; }),
        {"parameter: unknown index", [](Rig& r) { return r.setParameter(kParamCount, 0.5f); }},
        {"parameter: index 2^32-1", [](Rig& r) { return r.setParameter(0xFFFFFFFFu, 0.5f); }},
        instanceRequest("display: unknown index", ffgl::GetParameterDisplay, kParamCount),
        instanceRequest("display: index 2^32-1", ffgl::GetParameterDisplay, 0xFFFFFFFFu),
        {"option element value NaN",
         [](Rig& r) {
             // The float travels as its bit pattern inside an unsigned field, so the NaN arrives
             // unchanged instead of being converted to an integer.
             ffgl::SetParameterElementValueStruct request{kPerson, 1, ffgl::mixedUint(ffgl::floatBits(kNaN))};
             return rawResult(r.host.callPointer(ffgl::SetParameterElementValue, &request, r.instance));
         }},
        {"host time NaN",
         [](Rig& r) {
             const double seconds = std::nan("");
             return rawResult(r.host.callPointer(ffgl::SetTime, &seconds, r.instance));
         }},
        {"host time infinite",
         [](Rig& r) {
             const double seconds = -std::numeric_limits<double>::infinity();
             return rawResult(r.host.callPointer(ffgl::SetTime, &seconds, r.instance));
         }},
        {"resize: null viewport",
         [](Rig& r) { return rawResult(r.host.callPointer(ffgl::Resize, nullptr, r.instance)); }},
    };
    for (uint32_t index : {0u, 1u, kMix, kPerson}) {
        // -kNaN differs from kNaN in its sign bit, so a check against one particular NaN pattern
        // would not be enough. Four indices by four values give 16 calls.
        for (float value : {kNaN, -kNaN, kInf, -kInf}) {
            calls.push_back({"parameter not finite", [index, value](Rig& r) { return r.setParameter(index, value); }});
        }
    }
    // A beat call fails only when neither half is a number (one usable half is taken).
    const float beats[][2] = {{kNaN, kNaN}, {kInf, -kInf}, {-kNaN, kInf}};
    for (const auto& beat : beats) {
        // Plain copies for the closure to capture, since the array is gone by the time it runs.
        const float bpm = beat[0];
        const float phase = beat[1];
        calls.push_back({"beat not finite", [bpm, phase](Rig& r) { return r.host.beat(r.instance, bpm, phase); }});
    }
    for (const ffgl::Viewport& viewport : kAbsurdViewports) {
        calls.push_back({"frame after an absurd resize", [viewport](Rig& r) {
                             const uint64_t resized =
                                 rawResult(r.host.callPointer(ffgl::Resize, &viewport, r.instance));
                             const uint64_t result = r.process(&r.frame.record);
                             // Back to the size the instance was made with, or the valid frame
                             // that follows this case, and the cases after it, would fail too.
                             r.host.resize(r.instance, 32, 16);
                             // The resize itself must be accepted and the frame must fail. If the
                             // resize is refused, returning 0 makes the caller's comparison with
                             // the failure code fail.
                             return resized == 0u ? result : 0u;
                         }});
    }
    return calls;
}

class BadInput : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(gl().ok()) << gl().error();
        SetLogCallback(zoqtest::collectLog);
        rig.frame.create(32, 16, 64, 32, nullptr, 32, 16);
        rig.instance = rig.host.instantiate(32, 16);
        ASSERT_NE(rig.instance, nullptr);
        // Values away from the defaults, to see that nothing changes them.
        for (uint32_t index = 0; index < kParamCount; ++index) rig.setParameter(index, index == kPerson ? 3.0f : 0.25f);
        // Comes last, so that messages from creating the instance and setting its values are not
        // counted against the calls under test.
        zoqtest::clearLog();
    }
    void TearDown() override {
        // The instance ends before the frame's GL objects go and while the log callback is still
        // in place. A result of 0 also shows that no test ended it early.
        EXPECT_EQ(rig.host.deinstantiate(rig.instance), 0u);
        rig.frame.destroy();
        SetLogCallback(nullptr);
    }

    // Keeps the raw results instead of floats, so the comparison is bit for bit and would also
    // notice a NaN, which never equals itself as a float.
    std::vector<uint64_t> parameterBits() const {
        std::vector<uint64_t> bits;
        for (uint32_t index = 0; index < kParamCount; ++index)
            bits.push_back(rawResult(rig.host.call(ffgl::GetParameter, index, rig.instance)));
        return bits;
    }

    Rig rig;
};

TEST_F(BadInput, GetsTheFailureCodeAndNothingElse) {
    const std::vector<uint64_t> parameters = parameterBits();
    for (const BadCall& bad : badCalls()) {
        SCOPED_TRACE(bad.what);
        // A colour that is neither black nor uniform across its channels, so a stray clear shows
        // up as well as a stray draw.
        rig.frame.clearOutput(0.1f, 0.2f, 0.3f, 0.4f);
        // Read back instead of computed, so rounding to bytes cannot cause a difference.
        const std::vector<uint8_t> untouched = rig.frame.readOutput();
        zoqtest::enterHostDefaults(rig.frame.outputFbo);

        EXPECT_EQ(bad.call(rig), kFailureResult);
        // Checked straight after the call, before the read-back below makes GL calls of its own.
        zoqtest::expectHostDefaults(rig.frame.outputFbo);
        EXPECT_EQ(rig.frame.readOutput(), untouched) << "nothing is drawn";
        EXPECT_EQ(parameterBits(), parameters) << "no value changes";
        EXPECT_EQ(zoqtest::loggedTexts(), std::vector<std::string>{});

        // This frame may draw, which is why the output is cleared and read anew for the next case.
        EXPECT_EQ(rig.process(&rig.frame.record), 0u) << "the instance still works";
    }
}

TEST_F(BadInput, AbsurdViewportAtInstantiationFailsFramesUntilAResize) {
    for (const ffgl::Viewport& viewport : kAbsurdViewports) {
        SCOPED_TRACE(testing::Message() << viewport.width << "x" << viewport.height);
        void* instance = rig.host.instantiate(viewport.width, viewport.height);
        ASSERT_NE(instance, nullptr) << "the viewport is only stored";
        EXPECT_EQ(rawResult(rig.host.callPointer(ffgl::ProcessOpenGL, &rig.frame.record, instance)), kFailureResult);
        // A sane size is enough to recover; the same instance then renders without being made
        // again.
        EXPECT_EQ(rig.host.resize(instance, 32, 16), 0u);
        EXPECT_EQ(rawResult(rig.host.callPointer(ffgl::ProcessOpenGL, &rig.frame.record, instance)), 0u);
        EXPECT_EQ(rig.host.deinstantiate(instance), 0u);
    }
    EXPECT_TRUE(zoqtest::loggedTexts().empty());
}

TEST_F(BadInput, LargestRenderableViewportWorks) {
    GLint limits[2] = {};
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, limits);
    EXPECT_EQ(rig.host.resize(rig.instance, static_cast<uint32_t>(limits[0]), 16), 0u);
    zoqtest::enterHostDefaults(rig.frame.outputFbo);
    EXPECT_EQ(rig.process(&rig.frame.record), 0u);
    // One pixel past the limit the resize still succeeds, because the size is only judged when a
    // frame is drawn. The frame is what fails.
    EXPECT_EQ(rig.host.resize(rig.instance, static_cast<uint32_t>(limits[0]) + 1, 16), 0u);
    EXPECT_EQ(rig.process(&rig.frame.record), kFailureResult);
}

TEST_F(BadInput, CallsOnADestroyedInstanceFail) {
    void* instance = rig.host.instantiate(32, 16);
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(rig.host.deinstantiate(instance), 0u);
    EXPECT_EQ(rig.host.deinstantiate(instance), kFailureResult) << "code 19 twice";
    // The arguments from here on are valid ones, so a failure can only come from the dead handle.
    const ffgl::BeatInfo beat{120.0f, 0.5f};
    const ffgl::Viewport viewport{0, 0, 32, 16};
    ffgl::SetParameterStruct set{};
    set.parameterNumber = 0;
    set.newParameterValue = ffgl::mixedUint(ffgl::floatBits(0.5f));
    EXPECT_EQ(rawResult(rig.host.callPointer(ffgl::ProcessOpenGL, &rig.frame.record, instance)), kFailureResult);
    EXPECT_EQ(rawResult(rig.host.callPointer(ffgl::SetParameter, &set, instance)), kFailureResult);
    EXPECT_EQ(rawResult(rig.host.call(ffgl::GetParameter, 0, instance)), kFailureResult);
    EXPECT_EQ(rawResult(rig.host.call(ffgl::GetParameterDisplay, 0, instance)), kFailureResult);
    EXPECT_EQ(rawResult(rig.host.callPointer(ffgl::SetBeatInfo, &beat, instance)), kFailureResult);
    EXPECT_EQ(rawResult(rig.host.callPointer(ffgl::Resize, &viewport, instance)), kFailureResult);
    EXPECT_TRUE(zoqtest::loggedTexts().empty());
}

// A host that ends instances and makes new ones, one often in the memory of
// the one before, and still sends calls on old handles (a stale
// deinstantiation above all): those fail, and the live instance goes on.
TEST_F(BadInput, AnEndedInstancesHandleNeverReachesALaterOne) {
    std::vector<void*> ended;
    for (int round = 0; round < 8; ++round) {
        void* instance = rig.host.instantiate(32, 16);
        ASSERT_NE(instance, nullptr);
        // Round n tries the n handles ended before it, so the first round tries none and the last
        // tries seven.
        for (void* stale : ended) {
            EXPECT_NE(instance, stale) << "a handle handed out again";
            EXPECT_EQ(rig.host.setParameter(stale, 0, 0.75f), kFailureResult);
            EXPECT_EQ(rig.host.deinstantiate(stale), kFailureResult);
        }
        // The frame is drawn after the stale calls, so it shows that none of them ended or broke
        // the live instance.
        zoqtest::enterHostDefaults(rig.frame.outputFbo);
        EXPECT_EQ(rawResult(rig.host.callPointer(ffgl::ProcessOpenGL, &rig.frame.record, instance)), 0u)
            << "round " << round;
        EXPECT_EQ(rig.host.deinstantiate(instance), 0u) << "round " << round;
        ended.push_back(instance);
    }
    EXPECT_TRUE(zoqtest::loggedTexts().empty());
}

}  // namespace
