// The GL toolkit on a real headless context: textures, render targets,
// programs with their uniforms' locations, and the state handed back to the host.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "fx/gl/fullscreen.h"
#include "fx/gl/info_log.h"
#include "fx/gl/program.h"
#include "fx/gl/shader_source.h"
#include "fx/gl/state.h"
#include "fx/gl/target.h"
#include "fx/gl/texture.h"
#include "fx/gl/worker_readback.h"
#include "fx/log.h"
#include "support/headless_gl.h"
#include "support/log_collector.h"
#include "support/host_defaults.h"

namespace {

using zoqtest::gl;

GLint integer(GLenum name) {
    GLint value = -1;
    glGetIntegerv(name, &value);
    return value;
}

GLint levelParameter(GLuint texture, GLenum name) {
    GLint value = -1;
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, name, &value);
    glBindTexture(GL_TEXTURE_2D, 0);
    return value;
}

const char* const kSampleBody = R"(
in vec2 vUV;
out vec4 fragColor;
uniform sampler2D uIn;
void main() { fragColor = texture(uIn, vUV); }
)";

class GlToolkitTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(gl().ok()) << gl().error();
        fx::setLogSink(zoqtest::collectLog);
        fx::flushLog();  // this thread is the GL thread: lines arrive at once
        zoqtest::clearLog();
        fx::drainGlErrors();
    }
    void TearDown() override {
        fx::setLogSink(nullptr);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }

    // Draws `texture` over the whole of `target` and reads it back.
    std::vector<uint8_t> sampled(GLuint texture, fx::Target& target) {
        fx::Program program;
        uint32_t vertexArray = 0;
        EXPECT_TRUE(fx::ensureVertexArray(vertexArray));
        EXPECT_TRUE(program.link(fx::kFullscreenVertexSource, fx::buildFragmentSource(kSampleBody).c_str(), "sample"));
        target.bind(0);
        glViewport(0, 0, target.color.width, target.color.height);
        glUseProgram(program.id);
        glBindTexture(GL_TEXTURE_2D, texture);
        program.setSampler("uIn", 0);
        fx::drawFullscreen(vertexArray);
        fx::resetGlState();
        std::vector<uint8_t> pixels(size_t(target.color.width) * target.color.height * 4);
        zoqtest::readRgba(target.fbo, target.color.width, target.color.height, pixels.data());
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        program.destroy();
        fx::deleteVertexArray(vertexArray);
        return pixels;
    }
};

// A log line has no line break and ends without white space, whatever the
// driver's info log looks like.
void expectOneLine(const std::string& line) {
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(std::string(" \t\r\n\v\f").find(line.back()), std::string::npos) << "[" << line << "]";
    EXPECT_LE(line.size(), fx::kLogLineBytes - 1);
}

TEST_F(GlToolkitTest, TextureSizesAreAtLeastOne) {
    const struct {
        int width, height, storedWidth, storedHeight;
    } cases[] = {{0, 0, 1, 1}, {-5, 7, 1, 7}, {9, -1, 9, 1}, {3, 2, 3, 2}};
    for (const auto& c : cases) {
        fx::Texture texture;
        ASSERT_TRUE(texture.create(c.width, c.height, GL_RGBA8, true, false));
        EXPECT_EQ(texture.width, c.storedWidth);
        EXPECT_EQ(texture.height, c.storedHeight);
        EXPECT_EQ(levelParameter(texture.id, GL_TEXTURE_WIDTH), c.storedWidth);
        EXPECT_EQ(levelParameter(texture.id, GL_TEXTURE_HEIGHT), c.storedHeight);
        texture.destroy();
        EXPECT_EQ(texture.id, 0u);
        EXPECT_EQ(texture.width, 0);
        EXPECT_EQ(texture.internalFormat, 0u);
    }
}

TEST_F(GlToolkitTest, TextureFormatsAndSampling) {
    const struct {
        GLenum format;
        GLenum filter;
        GLenum wrap;
        bool linear;
        bool repeat;
    } cases[] = {
        {GL_R8, GL_LINEAR, GL_CLAMP_TO_EDGE, true, false},    {GL_RG8, GL_NEAREST, GL_REPEAT, false, true},
        {GL_R16F, GL_LINEAR, GL_CLAMP_TO_EDGE, true, false},  {GL_R32F, GL_LINEAR, GL_CLAMP_TO_EDGE, true, false},
        {GL_RG16F, GL_LINEAR, GL_CLAMP_TO_EDGE, true, false}, {GL_RGBA16F, GL_LINEAR, GL_CLAMP_TO_EDGE, true, false},
        {GL_RGBA8, GL_LINEAR, GL_CLAMP_TO_EDGE, true, false},
    };
    for (const auto& c : cases) {
        fx::Texture texture;
        ASSERT_TRUE(texture.create(4, 2, c.format, c.linear, c.repeat)) << std::hex << c.format;
        EXPECT_EQ(texture.internalFormat, c.format);
        EXPECT_EQ(levelParameter(texture.id, GL_TEXTURE_INTERNAL_FORMAT), static_cast<GLint>(c.format));
        glBindTexture(GL_TEXTURE_2D, texture.id);
        GLint minFilter = 0, magFilter = 0, wrapS = 0, wrapT = 0;
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minFilter);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &magFilter);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrapS);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &wrapT);
        glBindTexture(GL_TEXTURE_2D, 0);
        EXPECT_EQ(minFilter, static_cast<GLint>(c.filter));
        EXPECT_EQ(magFilter, static_cast<GLint>(c.filter));
        EXPECT_EQ(wrapS, static_cast<GLint>(c.wrap));
        EXPECT_EQ(wrapT, static_cast<GLint>(c.wrap));
        EXPECT_EQ(integer(GL_TEXTURE_BINDING_2D), 0) << "leaves no texture bound";
        EXPECT_EQ(integer(GL_UNPACK_ALIGNMENT), 4);
        texture.destroy();
    }

    // One white R8 texel reads as 1.0 in red everywhere.
    const unsigned char white = 255;
    fx::Texture mask;
    ASSERT_TRUE(mask.create(1, 1, GL_R8, true, false, &white));
    fx::Target target;
    ASSERT_TRUE(target.ensure(8, 4, GL_RGBA8, true, false));
    const std::vector<uint8_t> pixels = sampled(mask.id, target);
    for (size_t i = 0; i < pixels.size(); i += 4) {
        ASSERT_EQ(pixels[i], 255) << i;
        ASSERT_EQ(pixels[i + 1], 0) << i;
    }
    target.destroy();
    mask.destroy();
}

TEST_F(GlToolkitTest, CreatingTwiceKeepsOneTexture) {
    fx::Texture texture;
    ASSERT_TRUE(texture.create(2, 2, GL_RGBA8, true, false));
    const GLuint first = texture.id;
    ASSERT_TRUE(texture.create(3, 3, GL_R8, true, false));
    EXPECT_TRUE(glIsTexture(texture.id));
    // GL may hand the freed name out again; otherwise the old one must be gone.
    if (texture.id != first) {
        EXPECT_FALSE(glIsTexture(first));
    }
    EXPECT_EQ(texture.width, 3);
    EXPECT_EQ(texture.internalFormat, static_cast<uint32_t>(GL_R8));
    texture.destroy();
    EXPECT_FALSE(glIsTexture(first));
}

TEST_F(GlToolkitTest, EnsureKeepsOrReallocates) {
    fx::Target target;
    ASSERT_TRUE(target.ensure(0, -3, GL_RGBA8, true, false));
    EXPECT_EQ(target.color.width, 1);
    EXPECT_EQ(target.color.height, 1);
    EXPECT_EQ(integer(GL_FRAMEBUFFER_BINDING), 0) << "the previous binding is restored";
    ASSERT_TRUE(target.ensure(16, 8, GL_RGBA8, true, false));
    EXPECT_EQ(integer(GL_COLOR_CLEAR_VALUE), 0);

    // Paint it; an unchanged ensure keeps the very objects and their contents.
    target.bind(0);
    glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    const GLuint fbo = target.fbo;
    const GLuint color = target.color.id;
    ASSERT_TRUE(target.ensure(16, 8, GL_RGBA8, false, true));
    EXPECT_EQ(target.fbo, fbo);
    EXPECT_EQ(target.color.id, color);
    std::vector<uint8_t> pixels(16 * 8 * 4);
    zoqtest::readRgba(target.fbo, 16, 8, pixels.data());
    EXPECT_EQ(pixels[0], 255);

    // A new size makes new objects, cleared to transparent black.
    ASSERT_TRUE(target.ensure(17, 8, GL_RGBA8, true, false));
    EXPECT_EQ(target.color.width, 17);
    EXPECT_TRUE(glIsFramebuffer(target.fbo));
    EXPECT_TRUE(glIsTexture(target.color.id));
    pixels.assign(17 * 8 * 4, 99);
    zoqtest::readRgba(target.fbo, 17, 8, pixels.data());
    for (uint8_t value : pixels) ASSERT_EQ(value, 0);
    ASSERT_TRUE(target.ensure(17, 8, GL_RGBA16F, true, false));
    EXPECT_EQ(levelParameter(target.color.id, GL_TEXTURE_INTERNAL_FORMAT), GL_RGBA16F);
    target.destroy();
    EXPECT_EQ(target.fbo, 0u);
    EXPECT_EQ(target.color.id, 0u);
}

TEST_F(GlToolkitTest, IncompleteFramebufferIsReportedAndUndone) {
    // A compressed format can be sampled but not rendered to.
    GLuint host = 0;
    glGenFramebuffers(1, &host);
    glBindFramebuffer(GL_FRAMEBUFFER, host);
    fx::Target target;
    EXPECT_FALSE(target.ensure(640, 360, GL_COMPRESSED_RED_RGTC1, true, false));
    ASSERT_EQ(zoqtest::loggedTexts().size(), 1u);
    EXPECT_EQ(zoqtest::loggedTexts()[0], "fbo incomplete 0x8cd6 (640x360 fmt 0x8dbb)");
    EXPECT_EQ(target.fbo, 0u);
    EXPECT_EQ(target.color.id, 0u);
    EXPECT_EQ(integer(GL_FRAMEBUFFER_BINDING), static_cast<GLint>(host));

    // A pass without its target draws into the fallback.
    target.bind(host);
    EXPECT_EQ(integer(GL_FRAMEBUFFER_BINDING), static_cast<GLint>(host));
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    target.bind(host);
    EXPECT_EQ(integer(GL_FRAMEBUFFER_BINDING), static_cast<GLint>(host));

    // The next ensure starts from scratch.
    EXPECT_TRUE(target.ensure(640, 360, GL_RGBA8, true, false));
    EXPECT_EQ(integer(GL_FRAMEBUFFER_BINDING), static_cast<GLint>(host));
    target.destroy();
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &host);
    EXPECT_EQ(zoqtest::loggedTexts().size(), 1u);
}

TEST_F(GlToolkitTest, CompileFailuresNameTheProgramAndStage) {
    const std::string brokenFragment = fx::buildFragmentSource("out vec4 fragColor;\nvoid main() { fragColor = ; }\n");
    const char* const brokenVertex = "#version 410 core\nvoid main() { gl_Position = nonsense; }\n";
    const std::string goodFragment = fx::buildFragmentSource(kSampleBody);
    const struct {
        const char* vertex;
        const char* fragment;
        std::vector<std::string> prefixes;
    } cases[] = {
        {fx::kFullscreenVertexSource, brokenFragment.c_str(), {"shader 'copy' (fs) failed: "}},
        {brokenVertex, goodFragment.c_str(), {"shader 'copy' (vs) failed: "}},
        {brokenVertex, brokenFragment.c_str(), {"shader 'copy' (vs) failed: ", "shader 'copy' (fs) failed: "}},
    };
    for (const auto& c : cases) {
        zoqtest::clearLog();
        fx::Program program;
        EXPECT_FALSE(program.link(c.vertex, c.fragment, "copy"));
        EXPECT_EQ(program.id, 0u);
        const std::vector<std::string> lines = zoqtest::loggedTexts();
        ASSERT_EQ(lines.size(), c.prefixes.size());
        for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].rfind(c.prefixes[i], 0), 0u) << lines[i];
            EXPECT_GT(lines[i].size(), c.prefixes[i].size()) << "the driver's message follows";
            expectOneLine(lines[i]);
        }
        EXPECT_EQ(program.uniform("uIn"), -1);
    }
}

TEST_F(GlToolkitTest, DriverMessagesBecomeOneLine) {
    // Two errors on two lines, so that the driver reports at least two.
    const std::string twoErrors =
        fx::buildFragmentSource("out vec4 fragColor;\nvoid main() {\n float a = b;\n fragColor = vec4(c);\n}\n");
    fx::Program program;
    zoqtest::clearLog();
    EXPECT_FALSE(program.link(fx::kFullscreenVertexSource, twoErrors.c_str(), "copy"));
    std::vector<std::string> lines = zoqtest::loggedTexts();
    ASSERT_EQ(lines.size(), 1u);
    expectOneLine(lines[0]);
    EXPECT_NE(lines[0].find("; "), std::string::npos) << lines[0];

    // A name long enough to push the driver's text past the line's end.
    const std::string longName(fx::kLogLineBytes - 40, 'n');
    zoqtest::clearLog();
    EXPECT_FALSE(program.link(fx::kFullscreenVertexSource, twoErrors.c_str(), longName.c_str()));
    lines = zoqtest::loggedTexts();
    ASSERT_EQ(lines.size(), 1u);
    expectOneLine(lines[0]);
}

TEST(InfoLog, JoinsTheDriversLines) {
    const struct {
        const char* prefix;
        const char* log;
        size_t size;
        const char* expected;
    } cases[] = {
        {"p: ", "0:3(5): error: a\n0:4(1): error: b\n", 64, "p: 0:3(5): error: a; 0:4(1): error: b"},
        {"p: ", "one\r\n\r\n  two  \n\n", 64, "p: one; two"},
        {"p: ", "single line", 64, "p: single line"},
        {"p: ", "", 64, "p:"},
        {"p: ", "\n \t\n", 64, "p:"},
        {"p: ", "abc\ndef", 9, "p: abc"},  // no room for a separator and text after it
        {"p: ", "abc\ndef", 10, "p: abc; d"},
        {"p: ", "ab cd", 7, "p: ab"},  // the cut lands on a blank
        {"prefix", "abc", 4, "pre"},   // the prefix alone fills the line
    };
    for (const auto& c : cases) {
        std::vector<char> line(c.size, 'x');
        std::snprintf(line.data(), line.size(), "%s", c.prefix);
        fx::appendInfoLog(line.data(), line.size(), c.log);
        EXPECT_STREQ(line.data(), c.expected) << "[" << c.log << "] in " << c.size;
    }
}

TEST_F(GlToolkitTest, LinkFailureIsLogged) {
    // Each stage compiles, but the interface between them does not match.
    const char* const fragment =
        "#version 410 core\nin vec3 vUV;\nout vec4 fragColor;\n"
        "void main() { fragColor = vec4(vUV, 1.0); }\n";
    fx::Program program;
    EXPECT_FALSE(program.link(fx::kFullscreenVertexSource, fragment, "mismatch"));
    EXPECT_EQ(program.id, 0u);
    const std::vector<std::string> lines = zoqtest::loggedTexts();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("program 'mismatch' link failed: ", 0), 0u) << lines[0];
    expectOneLine(lines[0]);
}

const char* const kUniformsBody = R"(
in vec2 vUV;
out vec4 fragColor;
uniform sampler2D uIn;
uniform float uScalar;
uniform vec2 uPair;
uniform vec3 uTriple;
uniform vec4 uQuad;
uniform vec4 uQuadFromArray;
uniform float uList[3];
void main() {
    fragColor = texture(uIn, vUV) + vec4(uScalar, uPair, uList[0] + uList[1] + uList[2]) + vec4(uTriple, 0.0) + uQuad +
                uQuadFromArray;
}
)";

TEST_F(GlToolkitTest, UniformsAreRecordedAtLink) {
    fx::Program program;
    EXPECT_EQ(program.uniform("uIn"), -1) << "an unlinked program answers -1";
    EXPECT_TRUE(program.uniforms.empty());
    ASSERT_TRUE(program.link(fx::kFullscreenVertexSource, fx::buildFragmentSource(kUniformsBody).c_str(), "uniforms"));
    // Every active uniform, before any lookup; an array under both its names.
    std::map<std::string, GLint> recorded(program.uniforms.begin(), program.uniforms.end());
    for (const char* name : {"uIn", "uScalar", "uPair", "uTriple", "uQuad", "uQuadFromArray", "uList[0]"}) {
        ASSERT_EQ(recorded.count(name), 1u) << name;
        EXPECT_EQ(recorded[name], glGetUniformLocation(program.id, name)) << name;
        EXPECT_EQ(program.uniform(name), recorded[name]) << name;
    }
    EXPECT_EQ(program.uniform("uList"), recorded["uList[0]"]);
    const size_t count = program.uniforms.size();
    EXPECT_EQ(program.uniform("uMissing"), -1);
    EXPECT_EQ(program.uniform("uI"), -1) << "a prefix is another name";
    EXPECT_EQ(program.uniforms.size(), count) << "a lookup never adds to the record";
    program.destroy();
    EXPECT_EQ(program.id, 0u);
    EXPECT_TRUE(program.uniforms.empty());
    program.destroy();  // nothing left to delete
}

TEST_F(GlToolkitTest, SettersReachTheProgramInUse) {
    fx::Program program;
    ASSERT_TRUE(program.link(fx::kFullscreenVertexSource, fx::buildFragmentSource(kUniformsBody).c_str(), "uniforms"));
    glUseProgram(program.id);
    const float triple[3] = {0.5f, 1.5f, 2.5f};
    const float quad[4] = {-1.0f, -2.0f, -3.0f, -4.0f};
    const float list[3] = {7.0f, 8.0f, 9.0f};
    program.setSampler("uIn", 3);
    program.set("uScalar", 0.25f);
    program.set("uPair", 1.0f, 2.0f);
    program.set("uTriple", triple);
    program.set("uQuad", 3.0f, 4.0f, 5.0f, 6.0f);
    program.set("uQuadFromArray", quad);
    program.setArray("uList[0]", list, 3);
    program.set("uMissing", 1.0f);  // skipped: no GL error
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    GLint unit = -1;
    glGetUniformiv(program.id, program.uniform("uIn"), &unit);
    EXPECT_EQ(unit, 3);
    const auto read = [&](const char* name, int count) {
        float values[4] = {};
        glGetUniformfv(program.id, glGetUniformLocation(program.id, name), values);
        return std::vector<float>(values, values + count);
    };
    EXPECT_EQ(read("uScalar", 1), (std::vector<float>{0.25f}));
    EXPECT_EQ(read("uPair", 2), (std::vector<float>{1.0f, 2.0f}));
    EXPECT_EQ(read("uTriple", 3), (std::vector<float>{0.5f, 1.5f, 2.5f}));
    EXPECT_EQ(read("uQuad", 4), (std::vector<float>{3.0f, 4.0f, 5.0f, 6.0f}));
    EXPECT_EQ(read("uQuadFromArray", 4), (std::vector<float>{-1.0f, -2.0f, -3.0f, -4.0f}));
    EXPECT_EQ(read("uList[0]", 1), (std::vector<float>{7.0f}));
    EXPECT_EQ(read("uList[2]", 1), (std::vector<float>{9.0f}));
    EXPECT_EQ(program.uniform("uMissing"), -1);
    glUseProgram(0);
    program.destroy();

    // An unlinked program's setters make no GL call that could raise an error.
    program.set("uScalar", 1.0f);
    program.setSampler("uIn", 0);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GlToolkitTest, ReadbackReachesAnIdleWorkerOnly) {
    fx::Target target;
    ASSERT_TRUE(target.create(4, 2, GL_RGBA8, false, false));
    glBindFramebuffer(GL_FRAMEBUFFER, target.fbo);
    glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    constexpr size_t kBytes = 4 * 2 * 4;
    GLuint packBuffer = 0;
    glGenBuffers(1, &packBuffer);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, packBuffer);
    glBufferData(GL_PIXEL_PACK_BUFFER, kBytes, nullptr, GL_STREAM_READ);

    fx::prepareReadback(packBuffer);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, target.fbo);
    glReadPixels(0, 0, 4, 2, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    __GLsync* fence = fx::finishReadback();
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    EXPECT_EQ(integer(GL_PIXEL_PACK_BUFFER_BINDING), 0);
    ASSERT_NE(fence, nullptr);
    glFinish();
    EXPECT_TRUE(fx::takeSignalledFence(fence));
    EXPECT_EQ(fence, nullptr) << "a signalled fence is deleted";
    EXPECT_FALSE(fx::takeSignalledFence(fence));

    struct Described {
        int count = 0;
    };
    fx::Worker<Described> worker;
    const auto describe = [](Described& described) { ++described.count; };
    const std::vector<uint8_t> waiting(1, 7);
    ASSERT_TRUE(worker.reserve(waiting.size()));
    worker.post(waiting.data(), waiting.size(), [](Described&) {});
    EXPECT_FALSE(worker.idle());
    EXPECT_FALSE(fx::handOverReadback(worker, packBuffer, kBytes, describe)) << "a picture already waits";
    worker.stop();  // drops it
    EXPECT_TRUE(worker.idle());

    EXPECT_TRUE(fx::handOverReadback(worker, packBuffer, kBytes, describe));
    EXPECT_EQ(integer(GL_PIXEL_PACK_BUFFER_BINDING), 0) << "the buffer is unmapped and unbound";
    EXPECT_FALSE(worker.idle());
    std::vector<uint8_t> picture;
    int described = 0;
    ASSERT_TRUE(worker.take(picture, [&described](const Described& shared) { described = shared.count; }));
    EXPECT_EQ(described, 1);
    ASSERT_EQ(picture.size(), kBytes);
    for (size_t i = 0; i < kBytes; i += 4) {
        EXPECT_EQ(picture[i], 255);
        EXPECT_EQ(picture[i + 1], 0);
        EXPECT_EQ(picture[i + 3], 255);
    }
    EXPECT_FALSE(fx::handOverReadback(worker, packBuffer, kBytes)) << "a busy worker";
    worker.skip();
    EXPECT_EQ(worker.withShared([](const Described& shared) { return shared.count; }), 1);

    glDeleteBuffers(1, &packBuffer);
    target.destroy();
}

TEST_F(GlToolkitTest, ResetReturnsTheHostDefaults) {
    GLuint textures[8], buffer = 0, vertexArray = 0;
    glGenTextures(8, textures);
    glGenBuffers(1, &buffer);
    glGenVertexArrays(1, &vertexArray);
    fx::Program program;
    ASSERT_TRUE(program.link(fx::kFullscreenVertexSource, fx::buildFragmentSource(kSampleBody).c_str(), "dirty"));
    for (int unit = 0; unit < 8; ++unit) {
        glActiveTexture(GL_TEXTURE0 + unit);
        glBindTexture(GL_TEXTURE_2D, textures[unit]);
    }
    glActiveTexture(GL_TEXTURE3);
    glUseProgram(program.id);
    glBindVertexArray(vertexArray);
    for (GLenum target : {GL_ARRAY_BUFFER, GL_PIXEL_PACK_BUFFER, GL_PIXEL_UNPACK_BUFFER, GL_UNIFORM_BUFFER})
        glBindBuffer(target, buffer);
    glEnable(GL_BLEND);
    glBlendEquation(GL_MAX);
    glBlendFunc(GL_DST_COLOR, GL_SRC_ALPHA);
    glEnable(GL_SCISSOR_TEST);
    glColorMask(GL_FALSE, GL_TRUE, GL_FALSE, GL_FALSE);

    fx::resetGlState();

    // Everything but the framebuffer, which the toolkit leaves to its callers.
    EXPECT_EQ(zoqtest::hostDefaultsChangesBesideFramebuffer(), std::vector<std::string>{});

    program.destroy();
    glDeleteVertexArrays(1, &vertexArray);
    glDeleteBuffers(1, &buffer);
    glDeleteTextures(8, textures);
}

TEST_F(GlToolkitTest, DrainEmptiesTheErrorQueue) {
    glEnable(0xFFFF);  // an invalid enum
    EXPECT_EQ(fx::drainGlErrors(), static_cast<uint32_t>(GL_NO_ERROR));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GlToolkitTest, VertexArrays) {
    uint32_t vertexArray = 0;
    ASSERT_TRUE(fx::ensureVertexArray(vertexArray));
    const uint32_t made = vertexArray;
    ASSERT_TRUE(fx::ensureVertexArray(vertexArray));
    EXPECT_EQ(vertexArray, made) << "kept across re-initialisations";
    fx::deleteVertexArray(vertexArray);
    EXPECT_EQ(vertexArray, 0u);
    EXPECT_FALSE(glIsVertexArray(made));
    fx::deleteVertexArray(vertexArray);
}

}  // namespace
