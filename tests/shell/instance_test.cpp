// The plugin instance through the dispatcher, in process, with a look of the
// test's own that records every FrameContext it gets and leaves GL state
// behind on purpose. This library registers that look in place of the Bayer
// look, so the frame flow can be watched without the Bayer shader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "ffgl/dispatch.h"
#include "ffgl/plugin_info.h"
#include "fx/effect/effect.h"
#include "fx/gl/fullscreen.h"
#include "fx/gl/program.h"
#include "fx/gl/shader_source.h"
#include "support/ffgl_host.h"
#include "support/log_collector.h"
#include "plugin/clock.h"
#include "fx/effect/effect_info.h"
#include "plugin/fx_plugin.h"
#include "fx/log.h"
#include "support/headless_gl.h"

namespace {

using zoqtest::kFailureResult;
using zoqtest::rawResult;

// What the recording look saw of one frame.
struct Seen {
    fx::FrameContext context;
    // The parameter values as render() found them, the look's own eight followed by the three
    // shared ones. They are copied by value, so a parameter set after the frame cannot change what
    // a test compares.
    std::vector<float> params;
    // GL reports framebuffer names from 0 up, so -1 cannot be mistaken for a binding that was
    // read.
    GLint framebuffer = -1;
    GLint viewport[4] = {};
};

// Chooses how createTestLook() and init() behave. Missing gives the plugin no look at all,
// FailingInit gives one whose init() returns false. The mode is read when a look is made or
// initialised, so a test sets it before its first call to the host.
enum class LookMode { Recording, Missing, FailingInit };

// What all looks of one test did, added up. The tests hold only an opaque instance pointer and
// cannot reach the look inside, so the look writes here. The counters cover the prototype's look
// as well as the instance's: after one instantiation two looks have been created but only one
// initialised.
struct LookLog {
    LookMode mode = LookMode::Recording;
    int created = 0;
    int destroyed = 0;
    int inits = 0;
    int releases = 0;
    int resumes = 0;
    // The number of log lines already delivered when init() ran, which lets a test tell whether
    // queued messages came before or after the look's GL work.
    size_t sinkLinesAtInit = 0;
    std::vector<Seen> frames;
};
LookLog looks;

// The look's own parameters take indices 0 to 7. The plugin appends three of its own: Mix at 8,
// Person at 9 and the edge softness at 10, so the tests write kTestParamCount + 3 for the total of
// 11.
constexpr int32_t kTestParamCount = 8;
constexpr uint32_t kMix = 8;

// A look that draws plain green and notes what it was given. Its GL objects exist mainly to be
// left bound at the end of render(), so that the tests can see whether the plugin puts the host's
// state back.
class RecordingLook : public fx::Effect {
  public:
    RecordingLook() { ++looks.created; }
    ~RecordingLook() override { ++looks.destroyed; }

    // Counts the call before looking at the mode, so a failing initialisation is counted too. In
    // that case no GL name has been generated yet and the members are still 0.
    bool init() override {
        ++looks.inits;
        looks.sinkLinesAtInit = zoqtest::loggedTexts().size();
        if (looks.mode == LookMode::FailingInit) return false;
        glGenTextures(1, &texture);
        glGenBuffers(1, &buffer);
        glGenFramebuffers(1, &framebuffer);
        // The program is linked only when the vertex array was made, and the result of both is the
        // answer the plugin gets. A false here takes the same path as FailingInit.
        return fx::ensureVertexArray(vertexArray) &&
               program.link(
                   fx::kFullscreenVertexSource,
                   fx::buildFragmentSource("out vec4 fragColor;\nvoid main() { fragColor = vec4(1.0); }\n").c_str(),
                   "recording");
    }

    // Also runs after a failed init(). The texture, buffer and framebuffer names are then 0, which
    // the glDelete calls ignore without an error. Setting them back to 0 at the end keeps a second
    // call from deleting names that GL may have given to someone else by then.
    void release() override {
        ++looks.releases;
        glDeleteTextures(1, &texture);
        glDeleteBuffers(1, &buffer);
        glDeleteFramebuffers(1, &framebuffer);
        fx::deleteVertexArray(vertexArray);
        program.destroy();
        texture = buffer = framebuffer = 0;
    }

    // The order matters: first record the state the plugin prepared, then draw, then disturb the
    // state. Reading the bindings any later would record the look's own changes.
    void render(const fx::FrameContext& frame) override {
        Seen seen;
        seen.context = frame;
        // Reads 8 + 3 = 11 values in one run, so it relies on the plugin passing its own three
        // parameters directly behind those of the look.
        seen.params.assign(frame.params, frame.params + kTestParamCount + 3);
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &seen.framebuffer);
        glGetIntegerv(GL_VIEWPORT, seen.viewport);
        looks.frames.push_back(seen);

        // The clear comes before the scissor test and the colour mask are switched on, because
        // glClear obeys both. With the mask set further down, the green would not reach the
        // output.
        glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        // Leave behind everything a careless pass could.
        for (int unit = 0; unit < 8; ++unit) {
            // The same texture goes on units 0 to 7, so restoring unit 0 alone is not enough to
            // pass expectHostDefaults() if that looks at the others.
            glActiveTexture(GL_TEXTURE0 + unit);
            glBindTexture(GL_TEXTURE_2D, texture);
        }
        // Leaves a unit other than 0 active. Code that unbinds a texture without selecting the
        // unit first would then act on unit 5.
        glActiveTexture(GL_TEXTURE5);
        glUseProgram(program.id);
        glBindVertexArray(vertexArray);
        // The two pixel buffers are the nastiest leftovers: while one is bound, GL takes the
        // pointer given to glReadPixels or glTexImage2D as an offset into that buffer instead of a
        // memory address.
        for (GLenum target : {GL_ARRAY_BUFFER, GL_PIXEL_PACK_BUFFER, GL_PIXEL_UNPACK_BUFFER, GL_UNIFORM_BUFFER})
            glBindBuffer(target, buffer);
        glEnable(GL_BLEND);
        glBlendEquation(GL_FUNC_SUBTRACT);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glEnable(GL_SCISSOR_TEST);
        // Blocks green and alpha for whatever is drawn next, so a mask that stays behind shows in
        // the colours as well as in the state queries.
        glColorMask(GL_TRUE, GL_FALSE, GL_TRUE, GL_FALSE);
        // Last, since the clear above has to land in the framebuffer the plugin had bound. Nothing
        // is attached to this one.
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    }

    // Only counted. PassthroughDrawsTheInputAndResumeFollows checks when the plugin calls it.
    void resume() override { ++looks.resumes; }

  private:
    GLuint texture = 0;
    GLuint buffer = 0;
    GLuint framebuffer = 0;
    uint32_t vertexArray = 0;
    fx::Program program;
};

// The factory stored in kTestLook. It hands out a new object that the receiver owns; the tests
// check the ownership by comparing the created and destroyed counts.
fx::Effect* createTestLook() { return looks.mode == LookMode::Missing ? nullptr : new RecordingLook(); }

// One row for each case of the declaration rules: options with empty elements or with no list, a
// Bool and an Event with a default between 0 and 1, groups given as null or as an empty string,
// and display texts with a usable range, an unusable format and an unusable maximum.
const fx::ParamDesc kTestParams[kTestParamCount] = {
    {"Amount", fx::ParamKind::Float, 0.3f, "Look", nullptr, "1|20|%.1f px"},
    {"Style", fx::ParamKind::Option, 1.0f, "Look", "A||B|", nullptr},
    {"Blank", fx::ParamKind::Option, 0.0f, nullptr, nullptr, nullptr},
    {"Flag", fx::ParamKind::Bool, 0.7f, "", nullptr, nullptr},
    {"Bang", fx::ParamKind::Event, 0.9f, "Look", nullptr, nullptr},
    {"Raw", fx::ParamKind::Float, 0.5f, nullptr, nullptr, nullptr},
    {"Unsafe", fx::ParamKind::Float, 0.5f, nullptr, nullptr, "0|10|%s %n"},
    {"Half", fx::ParamKind::Float, 0.5f, nullptr, nullptr, "2|x|%.1f"},
};

// The description that both the registration and each plugin object are built from. It refers to
// kTestParams and createTestLook without copying them, and all three last as long as the program.
const fx::EffectInfo kTestLook = {
    "Tst1",          "Zoq FX Test", "zoq-fx-test",   "A look that records its frames",
    fx::UsesSubject, kTestParams,   kTestParamCount, createTestLook,
};

// Called through the registration when a plugin object is needed, for the prototype as well as for
// instances. The object passes to the caller. Success is returned even if the look's factory gives
// null; such an instance fails later, frame by frame.
uint32_t createInstance(ffgl::CFFGLPlugin** instance) {
    *instance = new fx::FxPlugin(kTestLook);
    return ffgl::kSuccess;
}

// No test names this object: constructing it is what makes the plugin known to ffgl::dispatch. It
// stands below kTestLook and createInstance, whose strings and address it takes.
const ffgl::CFFGLPluginInfo registration(createInstance, kTestLook.id, kTestLook.name, 2, 1, 1, 0,
                                         ffgl::kPluginTypeEffect, kTestLook.description, "test", 0, nullptr);

using zoqtest::gl;

// Gives each test an empty look log, an empty message log and a dispatcher without a prototype.
// The tests share one process and one GL context, so whatever a test leaves behind in these would
// reach the next.
class InstanceTest : public ::testing::Test {
  protected:
    // A failed ASSERT here keeps the test body from running, so no test draws without a context.
    void SetUp() override {
        ASSERT_TRUE(gl().ok()) << gl().error();
        host.plugMain = &ffgl::dispatch;
        looks = LookLog();
        zoqtest::clearLog();
        fx::setLogSink(zoqtest::collectLog);
        // The thread that flushes counts as the GL thread from then on, so messages logged by the
        // test's own thread are delivered at once. MessagesQueuedBeforeInitialisationArriveFirst
        // moves that role to another thread.
        fx::flushLog();
    }

    void TearDown() override {
        // Drops the prototype together with its look. The next request makes a new one, and that
        // one follows the LookMode of its own test.
        host.call(ffgl::Deinitialise);
        fx::setLogSink(nullptr);
    }

    // Draws one frame through the dispatcher and returns 0 for success or kFailureResult.
    uint64_t process(void* instance, zoqtest::HostFrame& frame) {
        return rawResult(host.callPointer(ffgl::ProcessOpenGL, &frame.record, instance));
    }

    zoqtest::Host host;
};

TEST_F(InstanceTest, DeclarationsOfEveryKind) {
    ASSERT_EQ(rawResult(host.call(ffgl::GetNumParameters)), uint64_t(kTestParamCount + 3));
    // What a host should be told, not what kTestParams says. The Bool's 0.7 is declared as 1, the
    // Event's 0.9 as 0, the text "A||B|" becomes four elements of which two are empty, and an
    // option without a list still has one empty element.
    const struct {
        uint32_t index;
        uint32_t type;
        float def;
        std::vector<const char*> elements;
        const char* group;
    } cases[] = {
        {0, ffgl::TypeStandard, 0.3f, {}, "Look"},
        {1, ffgl::TypeOption, 1.0f, {"A", "", "B", ""}, "Look"},
        {2, ffgl::TypeOption, 0.0f, {""}, ""},
        {3, ffgl::TypeBoolean, 1.0f, {}, ""},
        {4, ffgl::TypeEvent, 0.0f, {}, "Look"},
        {8, ffgl::TypeStandard, 1.0f, {}, "Mix"},
        {9, ffgl::TypeOption, 0.0f, {"Auto", "AI Person", "Input Alpha", "Whole Frame"}, "Person"},
        {10, ffgl::TypeStandard, 0.25f, {}, "Person"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(rawResult(host.call(ffgl::GetParameterType, c.index)), c.type);
        EXPECT_EQ(rawResult(host.call(ffgl::GetParameterDefault, c.index)), ffgl::floatBits(c.def));
        // A parameter without elements answers 1, not 0.
        const uint64_t count = c.elements.empty() ? 1 : c.elements.size();
        EXPECT_EQ(rawResult(host.call(ffgl::GetNumParameterElements, c.index)), count);
        for (uint32_t element = 0; element < c.elements.size(); ++element) {
            const ffgl::GetParameterElementNameStruct request{c.index, element};
            EXPECT_STREQ(
                static_cast<const char*>(host.callPointer(ffgl::GetParameterElementName, &request).pointerValue),
                c.elements[element]);
            // Before anyone changes it, the value of an element is its own index.
            EXPECT_EQ(rawResult(host.callPointer(ffgl::GetParameterElementValue, &request)),
                      ffgl::floatBits(float(element)));
        }
        char buffer[16];
        // The filler shows how far the plugin wrote. For the group "Look" bytes 0 to 3 change and
        // byte 4 must still be '#', since no terminator is written; for an empty group byte 0
        // stays as it was.
        std::memset(buffer, '#', sizeof buffer);
        ffgl::GetStringStruct request{};
        request.parameterNumber = c.index;
        request.stringBuffer.address = buffer;
        request.stringBuffer.maxToWrite = sizeof buffer;
        EXPECT_EQ(rawResult(host.callPointer(ffgl::GetParameterGroup, &request)), 0u);
        const size_t length = std::strlen(c.group);
        EXPECT_EQ(std::string(buffer, length), c.group);
        EXPECT_EQ(buffer[length], '#');
    }
}

TEST_F(InstanceTest, DefaultsAndDisplays) {
    void* instance = host.instantiate(32, 16);
    ASSERT_NE(instance, nullptr);
    // An option shows its element's name, empty ones included; Bool and Event their number.
    const char* displays[] = {"6.7 px", "", "", "1.00", "0.00", "0.50", "5.00", "1.50", "100 %", "Auto", "25 %"};
    // The texts above follow from these values. Index 0 maps 0.3 onto 1 to 20, so 1 + 0.3 * 19 =
    // 6.7. Index 6 gives 0 + 0.5 * 10 = 5 and is shown with two decimals, because its format does
    // not fit a number. Index 7 has no number as its maximum; 1.50 is what a range from 2 to 1
    // gives, 2 + 0.5 * (1 - 2).
    const float values[] = {0.3f, 1.0f, 0.0f, 1.0f, 0.0f, 0.5f, 0.5f, 0.5f, 1.0f, 0.0f, 0.25f};
    for (uint32_t index = 0; index < 11; ++index) {
        EXPECT_EQ(host.display(instance, index), displays[index]) << index;
        EXPECT_EQ(host.parameter(instance, index), values[index]) << index;
    }
    // Options clamp to their own element count; a one-element option to 0.
    EXPECT_EQ(host.setParameter(instance, 1, 3.5f), 0u);
    // Four elements have the indices 0 to 3, so 3.5 is cut to 3.
    EXPECT_EQ(host.parameter(instance, 1), 3.0f);
    EXPECT_EQ(host.setParameter(instance, 1, 1.6f), 0u);
    EXPECT_EQ(host.display(instance, 1), "B") << "the nearest element";
    EXPECT_EQ(host.setParameter(instance, 2, 0.5f), 0u);
    EXPECT_EQ(host.parameter(instance, 2), 0.0f);
    EXPECT_EQ(host.setParameter(instance, 3, 0.4f), 0u);
    EXPECT_EQ(host.parameter(instance, 3), 0.4f) << "stored as sent";
    EXPECT_EQ(host.deinstantiate(instance), 0u);
}

// Calls the plugin object directly, so its own checks are tested and not those of the dispatcher.
// Index 11 is the first one past the 8 + 3 parameters.
TEST_F(InstanceTest, OperationsOutsideTheDeclaredRange) {
    fx::FxPlugin plugin(kTestLook);  // a prototype: never GL-initialised
    EXPECT_EQ(plugin.GetFloatParameter(11), 0.0f);
    EXPECT_STREQ(plugin.GetParameterDisplay(11), "");
    EXPECT_EQ(plugin.SetFloatParameter(11, 0.5f), ffgl::kFailure);
    EXPECT_EQ(plugin.SetTextParameter(0, "text"), ffgl::kFailure);
    EXPECT_STREQ(plugin.GetTextParameter(0), "");
    EXPECT_EQ(plugin.ProcessOpenGL(nullptr), ffgl::kFailure);
    EXPECT_EQ(looks.inits, 0);
}

// Follows one instance from creation to deletion and checks the whole FrameContext on the way:
// size, clock, beat, input, mask, parameters and the GL state around the look.
TEST_F(InstanceTest, FirstFrames) {
    zoqtest::HostFrame frame;
    frame.create(16, 8, 16, 8, nullptr, 48, 27);
    // The record may say the picture fills only part of a larger texture.
    frame.input.width = 1920;
    // Only the record is changed; the texture itself stays 16 x 8. The plugin has to take the
    // sizes from the record.
    frame.input.height = 1080;
    frame.input.hardwareWidth = 2048;
    frame.input.hardwareHeight = 2048;
    void* instance = host.instantiate(48, 27);
    ASSERT_NE(instance, nullptr);
    // One, although two looks exist by now: the prototype answers queries and does no GL work.
    EXPECT_EQ(looks.inits, 1);
    EXPECT_EQ(host.setParameter(instance, 0, 0.8f), 0u);

    ASSERT_EQ(process(instance, frame), 0u);
    ASSERT_EQ(process(instance, frame), 0u);
    ASSERT_EQ(looks.frames.size(), 2u);
    // A reference into the vector. The third frame further down may move the elements, so first is
    // not used after that, and second is taken only once no more frames follow.
    const Seen& first = looks.frames[0];
    EXPECT_EQ(first.context.width, 48);
    EXPECT_EQ(first.context.height, 27);
    EXPECT_EQ(first.context.time, 0.0);
    EXPECT_EQ(first.context.delta, 1.0 / 60.0);
    EXPECT_EQ(first.context.frame, 0);
    EXPECT_EQ(first.context.bpm, 120.0f);
    EXPECT_EQ(first.context.barPhase, 0.0f);
    EXPECT_EQ(first.context.inputTexture, frame.inputTexture);
    // Dividing by 2048, a power of two, is exact in float (0.9375 here), which is why plain
    // equality works.
    EXPECT_EQ(first.context.maxUV[0], 1920.0f / 2048.0f);
    EXPECT_EQ(first.context.maxUV[1], 1080.0f / 2048.0f);
    EXPECT_TRUE(first.context.personActive) << "Person is Auto by default";
    ASSERT_NE(first.context.subject, nullptr);
    EXPECT_EQ(first.context.outputFbo, frame.outputFbo);
    EXPECT_EQ(first.framebuffer, static_cast<GLint>(frame.outputFbo));
    EXPECT_EQ(std::vector<GLint>(first.viewport, first.viewport + 4), (std::vector<GLint>{0, 0, 48, 27}));
    EXPECT_EQ(first.params, (std::vector<float>{0.8f, 1.0f, 0.0f, 1.0f, 0.0f, 0.5f, 0.5f, 0.5f, 1.0f, 0.0f, 0.25f}));
    EXPECT_EQ(first.context.mix, 1.0f);

    // The analysis' mask, at the output's size (below 1280 pixels).
    const auto textureSize = [](GLuint texture) {
        // EXPECT is needed here, because the ASSERT macros leave with a bare return and do not
        // compile in a lambda that returns a vector.
        EXPECT_TRUE(glIsTexture(texture));
        glBindTexture(GL_TEXTURE_2D, texture);
        GLint width = 0, height = 0, format = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
        glBindTexture(GL_TEXTURE_2D, 0);
        EXPECT_EQ(format, GL_R8);
        return std::vector<GLint>{width, height};
    };
    EXPECT_EQ(textureSize(first.context.maskTexture), (std::vector<GLint>{48, 27}));

    // Person 2.5 rounds to Whole Frame: one white texel, no person separated.
    EXPECT_EQ(host.setParameter(instance, 9, 2.5f), 0u);  // the test look has 8 parameters
    ASSERT_EQ(process(instance, frame), 0u);
    ASSERT_EQ(looks.frames.size(), 3u);
    EXPECT_FALSE(looks.frames[2].context.personActive);
    EXPECT_EQ(textureSize(looks.frames[2].context.maskTexture), (std::vector<GLint>{1, 1}));

    const Seen& second = looks.frames[1];
    EXPECT_EQ(second.context.frame, 1);
    EXPECT_GE(second.context.time, 0.0);
    // The time since the first frame, which was at 0, up to the clock's
    // longest step: a busy machine may draw the second frame 0.25 s later.
    EXPECT_EQ(second.context.delta, std::min(second.context.time, 0.25));
    EXPECT_LE(second.context.delta, 0.25);

    EXPECT_EQ(host.deinstantiate(instance), 0u);
    EXPECT_EQ(looks.releases, 1);
    // Two looks were created, the prototype's and the instance's, and one is gone.
    EXPECT_EQ(looks.destroyed, looks.created - 1) << "only the prototype's look is left";
    frame.destroy();
}

// Resize accepts an empty size and the next frame fails instead. The third size has a width of
// 0x80000000, which does not fit in a signed 32-bit integer and must count as empty too.
TEST_F(InstanceTest, EmptyViewportFailsAndTheCounterContinues) {
    zoqtest::HostFrame frame;
    frame.create(16, 8, 16, 8, nullptr, 16, 8);
    void* instance = host.instantiate(16, 8);
    ASSERT_NE(instance, nullptr);
    ASSERT_EQ(process(instance, frame), 0u);
    for (const ffgl::Viewport& empty :
         {ffgl::Viewport{0, 0, 0, 8}, ffgl::Viewport{0, 0, 16, 0}, ffgl::Viewport{0, 0, 0x80000000u, 8}}) {
        EXPECT_EQ(rawResult(host.callPointer(ffgl::Resize, &empty, instance)), 0u);
        EXPECT_EQ(process(instance, frame), kFailureResult);
    }
    EXPECT_EQ(host.resize(instance, 16, 8), 0u);
    ASSERT_EQ(process(instance, frame), 0u);
    ASSERT_EQ(looks.frames.size(), 2u);
    // Three failed frames lie between the two good ones, yet the number goes from 0 to 1: a
    // refused frame is not counted.
    EXPECT_EQ(looks.frames[1].context.frame, 1);
    EXPECT_EQ(host.deinstantiate(instance), 0u);
    frame.destroy();
}

// Tests the clock function alone, with no instance. origin and last are passed by reference: the
// function sets last to now in each case and moves origin when time starts again.
TEST_F(InstanceTest, ClockSteps) {
    const double kUnset = -1.0;
    // Deltas are written as differences, such as 6.02 - 6.0, because the comparison is exact and
    // 0.02 is a different double. A step is cut to 0.25 s; time restarts only when the gap is
    // longer than one second, so 7.0 after 6.0 keeps the origin and 7.5 moves it. A step backwards
    // counts as a first frame, with 1/60 s.
    const struct {
        const char* what;
        double origin, last, now;
        double delta, originAfter;
    } cases[] = {
        {"first frame", kUnset, kUnset, 5.0, 1.0 / 60.0, 5.0},
        {"first frame at clock 0", kUnset, kUnset, 0.0, 1.0 / 60.0, 0.0},
        {"steady", 5.0, 6.0, 6.02, 6.02 - 6.0, 5.0},
        {"half a second", 5.0, 6.0, 6.5, 0.25, 5.0},
        {"exactly one second", 5.0, 6.0, 7.0, 0.25, 5.0},
        {"a pause restarts time", 5.0, 6.0, 7.5, 0.25, 7.5},
        {"no time passed", 5.0, 6.0, 6.0, 0.0, 5.0},
        {"clock went back restarts time", 5.0, 6.0, 5.5, 1.0 / 60.0, 5.5},
        {"clock went back a hair", 5.0, 6.0, 6.0 - 1e-9, 1.0 / 60.0, 6.0 - 1e-9},
        {"origin unset, previous frame known", kUnset, 6.0, 6.1, 6.1 - 6.0, 6.1},
        {"origin set, no previous frame", 5.0, kUnset, 6.0, 1.0 / 60.0, 5.0},
    };
    for (const auto& c : cases) {
        double origin = c.origin;
        double last = c.last;
        EXPECT_EQ(fx::advanceInstanceClock(c.now, origin, last), c.delta) << c.what;
        EXPECT_EQ(origin, c.originAfter) << c.what;
        EXPECT_EQ(last, c.now) << c.what;
    }
}

// A host that sets its time (code 20) before each frame: the instance's clock
// follows it under the same rules as the process clock, whatever the time
// between the calls, also when the host's time jumps back or starts below 0.
TEST_F(InstanceTest, HostTimeDrivesTheClock) {
    zoqtest::HostFrame frame;
    frame.create(16, 8, 16, 8, nullptr, 16, 8);
    void* instance = host.instantiate(16, 8);
    ASSERT_NE(instance, nullptr);
    // One sequence, not separate cases: each row continues from the row before. From 10.75 to 12.0
    // is 1.25 s, over the limit of one second, so time restarts at 0 and 12.125 then gives 0.125.
    // The times are multiples of 1/8, exact in binary, so equality holds.
    const struct {
        const char* what;
        double hostTime;
        double time, delta;
    } cases[] = {
        {"first frame", 10.0, 0.0, 1.0 / 60.0},  {"a step", 10.25, 0.25, 0.25},
        {"half a second", 10.75, 0.75, 0.25},    {"a pause restarts time", 12.0, 0.0, 0.25},
        {"a short step", 12.125, 0.125, 0.125},  {"the same time again", 12.125, 0.125, 0.0},
        {"back in time", 11.0, 0.0, 1.0 / 60.0}, {"after the jump back", 11.5, 0.5, 0.25},
        {"back below 0", -3.0, 0.0, 1.0 / 60.0}, {"below 0", -2.5, 0.5, 0.25},
    };
    for (const auto& c : cases) {
        double seconds = c.hostTime;
        ASSERT_EQ(rawResult(host.callPointer(ffgl::SetTime, &seconds, instance)), 0u) << c.what;
        // Far less wall time passes between frames than host time: only the host's counts.
        ASSERT_EQ(process(instance, frame), 0u) << c.what;
        // back() on an empty vector is undefined, so the test stops here if the look was not
        // called.
        ASSERT_FALSE(looks.frames.empty());
        EXPECT_EQ(looks.frames.back().context.time, c.time) << c.what;
        EXPECT_EQ(looks.frames.back().context.delta, c.delta) << c.what;
    }
    EXPECT_EQ(host.deinstantiate(instance), 0u);
    frame.destroy();
}

TEST_F(InstanceTest, BeatInformation) {
    zoqtest::HostFrame frame;
    frame.create(16, 8, 16, 8, nullptr, 16, 8);
    void* instance = host.instantiate(16, 8);
    ASSERT_NE(instance, nullptr);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Also a sequence: an ignored half keeps what an earlier row stored. Phases wrap into 0 to 1,
    // so 2.25 gives 0.25 and -0.25 gives 0.75. For -1e-9 the wrapped value would round to 1.0f,
    // and 0 is expected instead. A tempo of 999 is taken, while 0, -90 and 1000 are not; a phase
    // of 999999.5 is taken and 1e6 is not.
    const struct {
        float bpm, barPhase;
        float storedBpm, storedPhase;
    } cases[] = {
        {0.0f, 2.25f, 120.0f, 0.25f}, {128.0f, -0.25f, 128.0f, 0.75f}, {nan, nan, 128.0f, 0.75f},
        {inf, inf, 128.0f, 0.75f},    {-inf, -inf, 128.0f, 0.75f},     {1000.0f, 0.5f, 128.0f, 0.5f},
        {-90.0f, 1e6f, 128.0f, 0.5f}, {999.0f, -1e-9f, 999.0f, 0.0f},  {60.0f, 999999.5f, 60.0f, 0.5f},
        {nan, 0.125f, 60.0f, 0.125f}, {90.0f, inf, 90.0f, 0.125f},     {-inf, 1.5f, 90.0f, 0.5f},
        {140.0f, -nan, 140.0f, 0.5f},
    };
    for (const auto& c : cases) {
        // Each half is taken or ignored on its own; a call with no number at all is refused.
        const bool refused = !std::isfinite(c.bpm) && !std::isfinite(c.barPhase);
        // The answer depends only on whether a number arrived. The row with -90 and 1e6 changes
        // nothing and still gets 0, as both are finite.
        EXPECT_EQ(host.beat(instance, c.bpm, c.barPhase), refused ? zoqtest::kFailureResult : 0u);
        ASSERT_EQ(process(instance, frame), 0u);
        EXPECT_EQ(looks.frames.back().context.bpm, c.storedBpm) << c.bpm << " " << c.barPhase;
        EXPECT_EQ(looks.frames.back().context.barPhase, c.storedPhase) << c.bpm << " " << c.barPhase;
    }
    EXPECT_EQ(host.deinstantiate(instance), 0u);
    frame.destroy();
}

TEST_F(InstanceTest, PassthroughDrawsTheInputAndResumeFollows) {
    // A 32 x 16 picture in the lower-left corner of a 64 x 64 texture.
    std::vector<uint8_t> texels(64 * 64 * 4, 0);
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            // Inside the picture each texel has its own colour, since 31 * 7 = 217 and 15 * 13 =
            // 195 stay below 256. Outside it blue is 0 instead of 200, so sampling beyond the
            // picture's edge would show.
            uint8_t* texel = &texels[(y * 64 + x) * 4];
            texel[0] = uint8_t(x * 7);
            texel[1] = uint8_t(y * 13);
            texel[2] = uint8_t(x < 32 && y < 16 ? 200 : 0);
            texel[3] = 255;
        }
    }
    zoqtest::HostFrame frame;
    frame.create(32, 16, 64, 64, texels.data(), 32, 16);
    void* instance = host.instantiate(32, 16);
    ASSERT_NE(instance, nullptr);

    // 0.002 still counts as no effect, while the 0.003 further down calls the look.
    EXPECT_EQ(host.setParameter(instance, kMix, 0.002f), 0u);
    zoqtest::enterHostDefaults(frame.outputFbo);
    ASSERT_EQ(process(instance, frame), 0u);
    zoqtest::expectHostDefaults(frame.outputFbo);
    EXPECT_TRUE(looks.frames.empty());
    const std::vector<uint8_t> output = frame.readOutput();
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 32; ++x) {
            // The rows are 64 texels apart in the texture but 32 in the output. Picture and output
            // have the same size, so the bytes must match exactly, without any filtering.
            const uint8_t* texel = &texels[(y * 64 + x) * 4];
            ASSERT_EQ(0, std::memcmp(&output[(y * 32 + x) * 4], texel, 4)) << x << "," << y;
        }
    }

    ASSERT_EQ(process(instance, frame), 0u);
    EXPECT_EQ(host.setParameter(instance, kMix, 0.003f), 0u);
    ASSERT_EQ(process(instance, frame), 0u);
    ASSERT_EQ(process(instance, frame), 0u);
    EXPECT_EQ(looks.frames.size(), 2u);
    // Two passthrough frames and then two look frames give one resume(): it belongs to the change
    // back to the look, not to each frame.
    EXPECT_EQ(looks.resumes, 1);
    EXPECT_EQ(looks.frames[0].context.frame, 2) << "passthrough frames count too";
    EXPECT_EQ(looks.frames[0].context.mix, 0.003f);
    // The mix is only 0.003 and green is still full, so the plugin hands the mix to the look and
    // does not blend the look's output itself.
    EXPECT_EQ(frame.readOutput()[1], 255) << "the look drew green";

    EXPECT_EQ(host.setParameter(instance, kMix, 0.0f), 0u);
    ASSERT_EQ(process(instance, frame), 0u);
    EXPECT_EQ(host.setParameter(instance, kMix, 1.0f), 0u);
    ASSERT_EQ(process(instance, frame), 0u);
    EXPECT_EQ(looks.resumes, 2);
    EXPECT_EQ(host.deinstantiate(instance), 0u);
    frame.destroy();
}

TEST_F(InstanceTest, LookFrameLeavesTheHostDefaults) {
    zoqtest::HostFrame frame;
    frame.create(16, 8, 16, 8, nullptr, 16, 8);
    // Set before the instance is made, so the first check covers what the look's init() binds and
    // the second what render() leaves behind.
    zoqtest::enterHostDefaults(frame.outputFbo);
    void* instance = host.instantiate(16, 8);
    ASSERT_NE(instance, nullptr);
    zoqtest::expectHostDefaults(frame.outputFbo);
    ASSERT_EQ(process(instance, frame), 0u);
    ASSERT_EQ(looks.frames.size(), 1u);
    zoqtest::expectHostDefaults(frame.outputFbo);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_EQ(host.deinstantiate(instance), 0u);
    frame.destroy();
}

TEST_F(InstanceTest, WithoutALookEveryFrameFails) {
    looks.mode = LookMode::Missing;
    zoqtest::HostFrame frame;
    frame.create(16, 8, 16, 8, nullptr, 16, 8);
    void* instance = host.instantiate(16, 8);
    ASSERT_NE(instance, nullptr) << "a missing look is no reason to refuse the instance";
    // The first two values would be passthrough if there were a look. They must fail as well, and
    // the blue from clearOutput() must still be there afterwards.
    for (float mix : {0.0f, 0.002f, 1.0f}) {
        EXPECT_EQ(host.setParameter(instance, kMix, mix), 0u);
        frame.clearOutput(0.0f, 0.0f, 1.0f, 1.0f);
        EXPECT_EQ(process(instance, frame), kFailureResult) << mix;
        const std::vector<uint8_t> output = frame.readOutput();
        EXPECT_EQ(output[0], 0);
        EXPECT_EQ(output[2], 255) << "nothing drawn";
    }
    EXPECT_EQ(host.deinstantiate(instance), 0u);
    frame.destroy();
}

// After a failed init() the plugin calls release(), deletes the instance, logs one message and
// returns null to the host.
TEST_F(InstanceTest, FailedInitialisationIsUndone) {
    looks.mode = LookMode::FailingInit;
    EXPECT_EQ(host.instantiate(16, 8), nullptr);
    EXPECT_EQ(looks.inits, 1);
    EXPECT_EQ(looks.releases, 1);
    EXPECT_EQ(looks.destroyed, 1) << "the failed instance is gone; the prototype's look remains";
    EXPECT_EQ(zoqtest::loggedTexts(), std::vector<std::string>{"Zoq FX Test: GL init failed"});
}

TEST_F(InstanceTest, MessagesQueuedBeforeInitialisationArriveFirst) {
    // Another thread was the GL thread, so this message waits in the queue.
    std::thread([] { fx::flushLog(); }).join();
    // Logged by a thread that is no longer the GL thread, so it stays in the queue until
    // instantiation flushes it.
    fx::logMessage("queued %d", 1);
    EXPECT_TRUE(zoqtest::loggedTexts().empty());
    void* instance = host.instantiate(16, 8);
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(zoqtest::loggedTexts(), std::vector<std::string>{"queued 1"});
    EXPECT_EQ(looks.sinkLinesAtInit, 1u) << "delivered before the look's GL work";
    EXPECT_EQ(host.deinstantiate(instance), 0u);
}

// The order in which an open-source host drives a plugin, with frames that draw.
TEST_F(InstanceTest, RealHostCallSequence) {
    zoqtest::HostFrame frame;
    frame.create(16, 8, 16, 8, nullptr, 16, 8);
    // The parameter index of Mix, the host's time for each frame, and a check to run on the
    // instance. The steps are exactly one second, which does not restart the clock, so the third
    // frame is at 12 - 10 = 2. The lambda returns void, so ASSERT may be used in it.
    const zoqtest::RealHostRun run{kMix, {10.0, 11.0, 12.0}, [](void*) {
                                       ASSERT_EQ(looks.frames.size(), 3u);
                                       EXPECT_EQ(looks.frames[2].context.frame, 2);
                                       EXPECT_EQ(looks.frames[2].context.time, 2.0)
                                           << "the plugin runs on the host's time, one second a frame";
                                   }};
    zoqtest::RealHostAnswers answers;
    zoqtest::driveLikeARealHost(host, frame, run, answers);
    // Equal counts mean that the prototype's look is gone as well, not just the instance's.
    EXPECT_EQ(looks.created, looks.destroyed);
    frame.destroy();
}

}  // namespace
