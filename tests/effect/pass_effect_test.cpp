// The one-pass effect on a real context: program build, standard uniforms,
// hooks and the Mix blend, with small probe bodies instead of a real look.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fx/effect/pass_effect.h"
#include "pass_rig.h"
#include "fx/log.h"
#include "support/log_collector.h"

namespace {

using zoqtest::PassRig;

const char* const kProbeName = "Probe Look";

// Pixel i of a 32 x 1 output shows uP[i].
const char* const kParamBody = R"(
vec4 effect(vec2 uv) {
    int i = int(uv.x * 32.0);
    return vec4(uP[i], 0.0, 0.0, 1.0);
}
)";

// Pixel i of a 32 x 1 output shows standard value i, scaled into 0..1.
const char* const kUniformBody = R"(
vec4 effect(vec2 uv) {
    float v[28] = float[28](uRes.x / 4096.0, uRes.y / 4096.0, uMax.x, uMax.y, uTime / 1000.0, uMix,
                            uBox.x, uBox.y, uBox.z, uBox.w, uHead.x, uHead.y, uHead.z,
                            uFace.x, uFace.y, uFace.z, uFace.w, uHasFace, uHasPerson, uPerson, uBeat,
                            uFrame / 100000.0, uPLum.x, uPLum.y, uPLum.z, uFLum.x, uFLum.y, uFLum.z);
    int i = min(int(uv.x * 32.0), 27);
    return vec4(v[i], 0.0, 0.0, 1.0);
}
)";

const char* const kGradientBody = R"(
vec4 effect(vec2 uv) { return vec4(uv, 0.25, 1.0); }
)";

class ProbeLook : public fx::PassEffect {
  public:
    using fx::PassEffect::PassEffect;
    std::vector<std::string> calls;
    bool initResult = true;
    float extra = 0.0f;

  protected:
    bool onInit() override {
        calls.push_back(program.id && vertexArray ? "onInit(built)" : "onInit(unbuilt)");
        return initResult;
    }
    void onRelease() override { calls.push_back(program.id ? "onRelease(program alive)" : "onRelease(no program)"); }
    void beforeRender(const fx::FrameContext& frame) override {
        GLint bound = 0;
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &bound);
        calls.push_back(GLuint(bound) == frame.outputFbo ? "beforeRender(output already bound)" : "beforeRender");
    }
    void setExtraUniforms(const fx::FrameContext&, fx::Program& pass) override {
        GLint current = 0;
        glGetIntegerv(GL_CURRENT_PROGRAM, &current);
        float mixValue = -1.0f;
        glGetUniformfv(pass.id, pass.uniform("uMix"), &mixValue);
        calls.push_back(GLuint(current) == pass.id && mixValue == 1.0f ? "setExtraUniforms(bound, standard set)"
                                                                       : "setExtraUniforms");
        pass.set("uExtra", extra);
    }
};

class PassEffectTest : public zoqtest::GlTest {
  protected:
    void TearDown() override {
        rig.destroy();
        fx::setLogSink(nullptr);
    }
    PassRig rig;
};

TEST_F(PassEffectTest, ParamsBeyondCountReadZeroAndAtMost32AreUploaded) {
    struct Case {
        int32_t paramCount;
        int expectedFromParams;
    };
    const Case cases[] = {{7, 7}, {40, 32}, {0, 0}};
    ASSERT_TRUE(rig.create(1, 1, std::vector<uint8_t>(4, 255).data(), 0, 0, nullptr, 32, 1, GL_RGBA32F));
    // Every host value is non-zero: a slot that reads 0 was not uploaded.
    for (size_t i = 0; i < rig.params.size(); ++i) rig.params[i] = float(i + 1) / 64.0f;

    for (const Case& c : cases) {
        SCOPED_TRACE(c.paramCount);
        ProbeLook look(kProbeName, c.paramCount, kParamBody);
        ASSERT_TRUE(look.init());
        look.render(rig.frame);
        const std::vector<float> out = rig.readFloats();
        for (int i = 0; i < 32; ++i) {
            const float expected = i < c.expectedFromParams ? rig.params[i] : 0.0f;
            EXPECT_EQ(out[i * 4], expected) << "uP[" << i << "]";
        }
        look.release();
    }
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(PassEffectTest, StandardUniformsCarryTheFrame) {
    struct Case {
        const char* name;
        bool freshSubject;
        bool personActive;
        int64_t frame;
        float expectedFrame;
    };
    const Case cases[] = {
        {"analysed, frame wraps", false, true, 123456, 23456.0f},
        {"fresh record, wrap to 0", true, false, 100000, 0.0f},
        {"analysed, last before wrap", false, false, 99999, 99999.0f},
    };
    ASSERT_TRUE(rig.create(1, 1, std::vector<uint8_t>(4, 255).data(), 0, 0, nullptr, 32, 1, GL_RGBA32F));
    ProbeLook look(kProbeName, 7, kUniformBody);
    ASSERT_TRUE(look.init());

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rig.subject = fx::SubjectInfo();
        if (!c.freshSubject) {
            rig.subject = {true,
                           {0.11f, 0.12f, 0.13f, 0.14f},
                           {0.21f, 0.22f, 0.23f},
                           true,
                           {0.31f, 0.32f, 0.33f, 0.34f},
                           0.9f,
                           0.5f,
                           0.1f,
                           true,
                           {0.41f, 0.42f, 0.43f},
                           {0.51f, 0.52f, 0.53f}};
        }
        rig.frame.maxUV[0] = 0.625f;
        rig.frame.maxUV[1] = 0.75f;
        rig.frame.time = 12.3456789;
        rig.frame.mix = 1.0f;
        rig.frame.barPhase = 0.375f;
        rig.frame.personActive = c.personActive;
        rig.frame.frame = c.frame;
        look.render(rig.frame);

        const fx::SubjectInfo& s = rig.subject;
        const float expected[28] = {32.0f / 4096.0f,
                                    1.0f / 4096.0f,
                                    0.625f,
                                    0.75f,
                                    float(12.3456789) / 1000.0f,
                                    1.0f,
                                    s.box[0],
                                    s.box[1],
                                    s.box[2],
                                    s.box[3],
                                    s.head[0],
                                    s.head[1],
                                    s.head[2],
                                    s.face[0],
                                    s.face[1],
                                    s.face[2],
                                    s.face[3],
                                    s.hasFace ? 1.0f : 0.0f,
                                    s.hasPerson ? 1.0f : 0.0f,
                                    c.personActive ? 1.0f : 0.0f,
                                    0.375f,
                                    c.expectedFrame / 100000.0f,
                                    s.personLuma[0],
                                    s.personLuma[1],
                                    s.personLuma[2],
                                    s.frameLuma[0],
                                    s.frameLuma[1],
                                    s.frameLuma[2]};
        const std::vector<float> out = rig.readFloats();
        for (int i = 0; i < 28; ++i) EXPECT_NEAR(out[i * 4], expected[i], 1e-6f) << "value " << i;
    }
    look.release();
}

// Pixel i of a 5 x 1 output shows header helper case i.
const char* const kHelperBody = R"(
vec4 effect(vec2 uv) {
    float v[5] = float[5](
        srcRGB(uv).r,                            // alpha 0.00005: no colour
        autoLevel(0.5, vec3(0.45, 0.5, 0.47)),   // narrow range: span 0.08
        autoLevel(0.3, vec3(0.1, 0.5, 0.9)),
        scanV(vec2(1.0, 0.0), 1.0),              // stripe trough
        scanV(vec2(0.0, 0.0), 1.0));             // stripe crest: darkest
    return vec4(v[min(int(uv.x * 5.0), 4)], 0.0, 0.0, 1.0);
}
)";

TEST_F(PassEffectTest, HeaderHelpers) {
    // A float input, so that an alpha far below one 8-bit step reaches the shader.
    ASSERT_TRUE(rig.create(1, 1, std::vector<uint8_t>(4, 255).data(), 0, 0, nullptr, 5, 1, GL_RGBA32F));
    const float texel[4] = {0.00004f, 0.00004f, 0.00004f, 0.00005f};
    fx::Texture input;
    ASSERT_TRUE(input.create(1, 1, GL_RGBA32F, false, false, texel, GL_RGBA, GL_FLOAT));
    rig.frame.inputTexture = input.id;
    ProbeLook look(kProbeName, 7, kHelperBody);
    ASSERT_TRUE(look.init());
    look.render(rig.frame);
    const std::vector<float> out = rig.readFloats();
    const float expected[5] = {0.0f, 0.625f, 0.25f, 1.0f, 0.78f};
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(out[i * 4], expected[i], 1e-6f) << "case " << i;
    look.release();
    input.destroy();
}

TEST_F(PassEffectTest, BodyWithoutParamsRendersWithoutUpload) {
    ASSERT_TRUE(rig.create(1, 1, std::vector<uint8_t>(4, 255).data(), 0, 0, nullptr, 64, 32));
    ProbeLook look(kProbeName, 7, kGradientBody);
    ASSERT_TRUE(look.init());
    look.render(rig.frame);
    EXPECT_EQ(look.program.uniform("uP[0]"), -1);
    EXPECT_EQ(look.program.uniform("uP"), -1);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

    const std::vector<uint8_t> out = rig.readBytes();
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 64; ++x) {
            const uint8_t* p = &out[(y * 64 + x) * 4];
            ASSERT_NEAR(p[0], (x + 0.5f) / 64.0f * 255.0f, 1.0f);
            ASSERT_NEAR(p[1], (y + 0.5f) / 32.0f * 255.0f, 1.0f);
            ASSERT_NEAR(p[2], 0.25f * 255.0f, 1.0f);
            ASSERT_EQ(p[3], 255);
        }
    }
    look.release();
}

TEST_F(PassEffectTest, BuildFailureNamesTheLook) {
    struct Case {
        const char* name;
        const char* body;
        const char* expectedLine;
    };
    const Case cases[] = {
        // Declared but never defined: compiles, then fails to link.
        {"link", "\nfloat missing(float x);\nvec4 effect(vec2 uv) { return vec4(missing(uv.x)); }\n",
         "program 'Probe Look' link failed: "},
        {"compile", "\nvec4 effect(vec2 uv) { return vec4(uv, 0.0 1.0); }\n", "shader 'Probe Look' (fs) failed: "},
    };
    fx::setLogSink(zoqtest::collectLog);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zoqtest::clearLog();
        ProbeLook look(kProbeName, 7, c.body);
        EXPECT_FALSE(look.init());
        EXPECT_EQ(look.program.id, 0u);
        EXPECT_TRUE(look.calls.empty()) << "onInit runs only after a successful build";
        const std::vector<std::string> logLines = zoqtest::loggedTexts();
        ASSERT_EQ(logLines.size(), 1u);
        EXPECT_EQ(logLines[0].rfind(c.expectedLine, 0), 0u) << logLines[0];
        look.release();
    }
}

TEST_F(PassEffectTest, HooksRunInOrderAroundTheirSteps) {
    ASSERT_TRUE(rig.create(1, 1, std::vector<uint8_t>(4, 255).data(), 0, 0, nullptr, 4, 4, GL_RGBA32F));
    ProbeLook look(kProbeName, 7,
                   "\nuniform float uExtra;\nvec4 effect(vec2 uv) { return vec4(uExtra, 0.0, 0.0, 1.0); }\n");
    look.extra = 0.625f;
    ASSERT_TRUE(look.init());
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    look.render(rig.frame);

    // The extra uniform reached this frame's draw.
    EXPECT_EQ(rig.readFloats()[0], 0.625f);
    // What render leaves behind: the pass program, input on unit 0, mask on unit 1, unit 1 active.
    GLint value = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &value);
    EXPECT_EQ(GLuint(value), look.program.id);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &value);
    EXPECT_EQ(value, GL_TEXTURE1);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &value);
    EXPECT_EQ(GLuint(value), rig.mask.id);
    glActiveTexture(GL_TEXTURE0);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &value);
    EXPECT_EQ(GLuint(value), rig.input.id);
    glUseProgram(0);

    look.release();
    EXPECT_EQ(look.program.id, 0u);
    EXPECT_EQ(look.vertexArray, 0u);
    const std::vector<std::string> expected = {"onInit(built)", "beforeRender", "setExtraUniforms(bound, standard set)",
                                               "onRelease(program alive)"};
    EXPECT_EQ(look.calls, expected);

    // A failing onInit fails init; init may run again after release.
    look.calls.clear();
    look.initResult = false;
    EXPECT_FALSE(look.init());
    look.initResult = true;
    EXPECT_TRUE(look.init());
    EXPECT_NE(look.program.id, 0u);
    look.release();
}

}  // namespace
