// Whatever state the host leaves in its context, the plugin neither crashes
// nor spoils the picture, leaves no GL error behind and hands the state back:
// the host interface's defaults at their defaults, everything else as the host
// had it.
//
// Each kind of leftover state is one row. With it set before every call
// (instantiation and frames), passthrough and the look must draw exactly what
// they draw from a clean context, and "AI Person" must find the same person.
// The host's framebuffer has a depth and stencil buffer and an sRGB colour
// buffer, so that depth and stencil tests and sRGB writes can change what
// lands in it; some rows draw into a 4x multisampled one, where a sample mask
// or coverage can leave samples unwritten. A host that has sRGB writes on
// gets its picture encoded in the pass into its framebuffer: there the output,
// decoded, must be the clean context's picture, and a host that works in
// linear light (an sRGB input too) must get an exact copy at Mix 0.
//
// Inputs that are not a plain picture: padding around the picture, a full
// mipmap chain, GL_REPEAT wrapping. And a viewport whose origin is not (0, 0).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/ffgl_host.h"
#include "support/headless_gl.h"
#include "support/photo.h"
#include "support/plugin_params.h"

extern "C" ffgl::FFMixed plugMain(uint32_t functionCode, ffgl::FFMixed inputValue, void* instanceId);

namespace {

using zoqtest::rawResult;

using zoqtest::kAiPerson;
using zoqtest::kMix;
using zoqtest::kPerson;
using zoqtest::kWholeFrame;

using zoqtest::gl;

// --- leftover state ------------------------------------------------------------

// The host's input picture: the photograph as RGBA8, the same bytes as an
// sRGB texture (a host that works in linear light), or at half opacity
// (premultiplied), so that alpha-to-coverage has something to drop.
enum class InputKind { Plain, Srgb, HalfOpaque };

// What a host left in its context: pixel-store values, capabilities left on
// (with a setting that makes each of them bite), pixel buffers of its own
// left bound, a colour mask, a sampler object of its own on units 0 and 1, a
// polygon mode, clear values and a viewport of its own (a host that sets them
// once and clears or draws every frame); LOD settings on its input texture
// (which then carries a mipmap chain for them to choose from); and what the
// host's framebuffer and input are. Every row of the plugin's GL state table
// (kGlState, fx/gl/state.cpp) that goes back to the host's has a row here
// that sets it otherwise; the clear values and LOD settings are state the
// plugin must not touch or be changed by.
struct Leftover {
    const char* name;
    std::vector<std::pair<GLenum, GLint>> pixelStore;
    std::vector<GLenum> enabled;
    bool pixelBuffers = false;
    bool colourMaskOff = false;
    GLint samplerMinFilter = 0;  // 0: no sampler object bound
    GLint samplerWrap = GL_CLAMP_TO_EDGE;
    GLenum polygonMode = GL_FILL;
    std::array<GLfloat, 4> clearColour{};  // GL's defaults
    GLdouble clearDepth = 1.0;
    GLint clearStencil = 0;
    std::array<GLint, 4> viewport{};  // width 0: none set
    float inputLodBias = 0.0f;
    float inputMinLod = -1000.0f;
    bool multisampled = false;
    InputKind input = InputKind::Plain;

    // This row with one more setting.
    template <typename Field, typename Value>
    Leftover with(Field Leftover::*field, Value value) const {
        Leftover row = *this;
        row.*field = static_cast<Field>(value);
        return row;
    }
};

bool hasInputLod(const Leftover& left) { return left.inputLodBias != 0.0f || left.inputMinLod != -1000.0f; }

bool encodesOutput(const Leftover& left) {
    return std::find(left.enabled.begin(), left.enabled.end(), GL_FRAMEBUFFER_SRGB) != left.enabled.end();
}

const std::pair<GLenum, GLint> kUnpack[] = {{GL_UNPACK_ROW_LENGTH, 1000},
                                            {GL_UNPACK_ALIGNMENT, 8},
                                            {GL_UNPACK_SKIP_ROWS, 7},
                                            {GL_UNPACK_SKIP_PIXELS, 5},
                                            {GL_UNPACK_IMAGE_HEIGHT, 300}};
const std::pair<GLenum, GLint> kPack[] = {
    {GL_PACK_ROW_LENGTH, 1000}, {GL_PACK_ALIGNMENT, 8}, {GL_PACK_SKIP_ROWS, 7}, {GL_PACK_SKIP_PIXELS, 5}};

const Leftover kLeftovers[] = {
    {"UnpackPixelStore", {std::begin(kUnpack), std::end(kUnpack)}, {}},
    {"PackPixelStore", {std::begin(kPack), std::end(kPack)}, {}},
    {"PixelBuffersBound", {}, {}, true},
    {"ScissorTest", {}, {GL_SCISSOR_TEST}},
    {"ColourMaskOff", {}, {}, false, true},
    {"DepthTest", {}, {GL_DEPTH_TEST}},
    {"StencilTest", {}, {GL_STENCIL_TEST}},
    {"FaceCullingClockwiseFront", {}, {GL_CULL_FACE}},
    {"RasterizerDiscard", {}, {GL_RASTERIZER_DISCARD}},
    {"SrgbWrite", {}, {GL_FRAMEBUFFER_SRGB}},
    Leftover{"SrgbLinearLightHost", {}, {GL_FRAMEBUFFER_SRGB}}.with(&Leftover::input, InputKind::Srgb),
    Leftover{"SamplerIncompleteMipmapFilter", {}, {}}.with(&Leftover::samplerMinFilter, GL_LINEAR_MIPMAP_LINEAR),
    Leftover{"SamplerNearestRepeat", {}, {}}
        .with(&Leftover::samplerMinFilter, GL_NEAREST)
        .with(&Leftover::samplerWrap, GL_REPEAT),
    Leftover{"PolygonModeLine", {}, {}}.with(&Leftover::polygonMode, GL_LINE),
    {"LogicOpXor", {}, {GL_COLOR_LOGIC_OP}},
    Leftover{"InputLodBias", {}, {}}.with(&Leftover::inputLodBias, 4.0f),
    Leftover{"InputMinLod", {}, {}}.with(&Leftover::inputMinLod, 2.0f),
    Leftover{"ClearColour", {}, {}}.with(&Leftover::clearColour, std::array<GLfloat, 4>{0.25f, 0.5f, 0.75f, 0.125f}),
    Leftover{"ClearDepth", {}, {}}.with(&Leftover::clearDepth, 0.375),
    Leftover{"ClearStencil", {}, {}}.with(&Leftover::clearStencil, 0x5a),
    Leftover{"Viewport", {}, {}}.with(&Leftover::viewport, std::array<GLint, 4>{24, 16, 200, 150}),
    Leftover{"MultisampledSampleMask", {}, {GL_SAMPLE_MASK}}.with(&Leftover::multisampled, true),
    Leftover{"MultisampledSampleCoverage", {}, {GL_SAMPLE_COVERAGE}}.with(&Leftover::multisampled, true),
    Leftover{"MultisampledAlphaToCoverage", {}, {GL_SAMPLE_ALPHA_TO_COVERAGE}}
        .with(&Leftover::multisampled, true)
        .with(&Leftover::input, InputKind::HalfOpaque),
    Leftover{"SeveralTogether",
             {{GL_UNPACK_ROW_LENGTH, 1000}, {GL_UNPACK_ALIGNMENT, 8}, {GL_PACK_ROW_LENGTH, 1000}},
             {GL_SCISSOR_TEST, GL_CULL_FACE, GL_DEPTH_TEST, GL_FRAMEBUFFER_SRGB, GL_COLOR_LOGIC_OP},
             true}
        .with(&Leftover::samplerMinFilter, GL_LINEAR_MIPMAP_NEAREST)
        .with(&Leftover::samplerWrap, GL_REPEAT)
        .with(&Leftover::polygonMode, GL_LINE)
        .with(&Leftover::clearColour, std::array<GLfloat, 4>{1.0f, 0.5f, 0.0f, 1.0f})
        .with(&Leftover::viewport, std::array<GLint, 4>{8, 4, 64, 48})
        .with(&Leftover::inputLodBias, 4.0f),
};

// The host interface asks these back at their defaults; the rest comes back
// as the host left it.
bool handedBackAtDefault(GLenum capability) {
    return capability == GL_SCISSOR_TEST || capability == GL_DEPTH_TEST || capability == GL_BLEND;
}

GLint integer(GLenum name) {
    GLint value = -1;
    glGetIntegerv(name, &value);
    return value;
}

// The host's own objects that a row leaves in the context.
struct HostObjects {
    GLuint buffer = 0;
    GLuint sampler = 0;
    GLuint inputTexture = 0;
};

// Sets the leftover state on top of the host's defaults.
void apply(const Leftover& left, const HostObjects& host) {
    for (const auto& [name, value] : left.pixelStore) glPixelStorei(name, value);
    for (GLenum capability : left.enabled) glEnable(capability);
    glScissor(0, 0, 16, 16);
    glDepthFunc(GL_NEVER);
    glStencilFunc(GL_NEVER, 0, 0xFF);
    glFrontFace(GL_CW);
    glLogicOp(GL_XOR);
    glSampleMaski(0, 0);
    glSampleCoverage(0.0f, GL_FALSE);
    glClearColor(left.clearColour[0], left.clearColour[1], left.clearColour[2], left.clearColour[3]);
    glClearDepth(left.clearDepth);
    glClearStencil(left.clearStencil);
    if (left.viewport[2] > 0) glViewport(left.viewport[0], left.viewport[1], left.viewport[2], left.viewport[3]);
    if (left.pixelBuffers) {
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, host.buffer);
        glBindBuffer(GL_PIXEL_PACK_BUFFER, host.buffer);
    }
    if (left.colourMaskOff) glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    if (left.samplerMinFilter) {
        glSamplerParameteri(host.sampler, GL_TEXTURE_MIN_FILTER, left.samplerMinFilter);
        glSamplerParameteri(host.sampler, GL_TEXTURE_MAG_FILTER,
                            left.samplerMinFilter == GL_NEAREST ? GL_NEAREST : GL_LINEAR);
        glSamplerParameteri(host.sampler, GL_TEXTURE_WRAP_S, left.samplerWrap);
        glSamplerParameteri(host.sampler, GL_TEXTURE_WRAP_T, left.samplerWrap);
        glBindSampler(0, host.sampler);
        glBindSampler(1, host.sampler);
    }
    glPolygonMode(GL_FRONT_AND_BACK, left.polygonMode);
    if (hasInputLod(left)) {
        glBindTexture(GL_TEXTURE_2D, host.inputTexture);
        glGenerateMipmap(GL_TEXTURE_2D);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
        glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_LOD_BIAS, left.inputLodBias);
        glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_LOD, left.inputMinLod);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
}

GLint samplerOn(GLuint unit) {
    glActiveTexture(GL_TEXTURE0 + unit);
    GLint sampler = -1;
    glGetIntegerv(GL_SAMPLER_BINDING, &sampler);
    glActiveTexture(GL_TEXTURE0);
    return sampler;
}

// After a call: no error waiting, the host interface's defaults in place, the
// rest of the leftover state still as the host left it.
void expectHandedBack(const Leftover& left, const HostObjects& host, GLuint hostFbo) {
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "a GL error left for the host";
    zoqtest::expectHostDefaults(hostFbo);
    for (const auto& [name, value] : left.pixelStore)
        EXPECT_EQ(integer(name), value) << "pixel store 0x" << std::hex << name;
    for (GLenum capability : left.enabled) {
        if (handedBackAtDefault(capability)) continue;
        EXPECT_TRUE(glIsEnabled(capability)) << "capability 0x" << std::hex << capability;
    }
    EXPECT_EQ(integer(GL_DEPTH_FUNC), GL_NEVER);
    EXPECT_EQ(integer(GL_FRONT_FACE), GL_CW);
    EXPECT_EQ(integer(GL_LOGIC_OP_MODE), GL_XOR);
    GLint polygonModes[2] = {0, 0};
    glGetIntegerv(GL_POLYGON_MODE, polygonModes);
    EXPECT_EQ(polygonModes[0], static_cast<GLint>(left.polygonMode));
    std::array<GLfloat, 4> clearColour{};
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clearColour.data());
    EXPECT_EQ(clearColour, left.clearColour);
    GLdouble clearDepth = -1.0;
    glGetDoublev(GL_DEPTH_CLEAR_VALUE, &clearDepth);
    EXPECT_EQ(clearDepth, left.clearDepth);
    EXPECT_EQ(integer(GL_STENCIL_CLEAR_VALUE), left.clearStencil);
    if (left.viewport[2] > 0) {
        std::array<GLint, 4> viewport{};
        glGetIntegerv(GL_VIEWPORT, viewport.data());
        EXPECT_EQ(viewport, left.viewport);
    }
    const GLint sampler = left.samplerMinFilter ? static_cast<GLint>(host.sampler) : 0;
    EXPECT_EQ(samplerOn(0), sampler);
    EXPECT_EQ(samplerOn(1), sampler);
}

// Back to a clean context, so that the test's own reads see the picture.
void undo(GLuint hostFbo) {
    for (const auto& store : kUnpack) glPixelStorei(store.first, store.first == GL_UNPACK_ALIGNMENT ? 4 : 0);
    for (const auto& store : kPack) glPixelStorei(store.first, store.first == GL_PACK_ALIGNMENT ? 4 : 0);
    for (GLenum capability : {GL_CULL_FACE, GL_STENCIL_TEST, GL_RASTERIZER_DISCARD, GL_FRAMEBUFFER_SRGB,
                              GL_COLOR_LOGIC_OP, GL_SAMPLE_MASK, GL_SAMPLE_COVERAGE, GL_SAMPLE_ALPHA_TO_COVERAGE})
        glDisable(capability);
    glDepthFunc(GL_LESS);
    glStencilFunc(GL_ALWAYS, 0, 0xFF);
    glFrontFace(GL_CCW);
    glScissor(0, 0, 4096, 4096);
    glLogicOp(GL_COPY);
    glSampleMaski(0, ~0u);
    glSampleCoverage(1.0f, GL_FALSE);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClearDepth(1.0);
    glClearStencil(0);
    glBindSampler(0, 0);
    glBindSampler(1, 0);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    zoqtest::enterHostDefaults(hostFbo);
}

// The input texture's own sampling back to the host support's: one level in use, no LOD settings.
void undoInputLod(GLuint inputTexture) {
    glBindTexture(GL_TEXTURE_2D, inputTexture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_LOD_BIAS, 0.0f);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_LOD, -1000.0f);
    glBindTexture(GL_TEXTURE_2D, 0);
}

const Leftover kClean{"Clean", {}, {}};

// --- the host's side -------------------------------------------------------------

// An input picture: RGBA8, premultiplied (opaque here), bottom row first.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> texels;
};

// The host's framebuffer as the fixture wants it: an sRGB colour buffer and a
// depth and stencil buffer (cleared to far and 0), single-sampled (the output
// texture) or 4x multisampled (renderbuffers, resolved into the output
// texture to be read); plus a buffer object and a sampler object the host may
// leave bound.
struct HostTarget {
    zoqtest::HostFrame frame;
    GLuint depthStencil = 0;
    GLuint multisampledColour = 0;
    GLuint multisampledFbo = 0;
    HostObjects host;

    void create(const Picture& picture, int textureWidth, int textureHeight, int outWidth, int outHeight,
                bool multisampled = false, InputKind input = InputKind::Plain) {
        std::vector<uint8_t> texels(static_cast<size_t>(textureWidth) * textureHeight * 4, 0);
        for (int y = 0; y < picture.height; ++y)
            std::copy_n(&picture.texels[static_cast<size_t>(y) * picture.width * 4], picture.width * 4,
                        &texels[static_cast<size_t>(y) * textureWidth * 4]);
        for (size_t i = 3; i < texels.size(); i += 4) texels[i] = 255;
        if (input == InputKind::HalfOpaque) {
            for (uint8_t& texel : texels) texel = static_cast<uint8_t>((texel * 128 + 127) / 255);
        }
        frame.create(picture.width, picture.height, textureWidth, textureHeight, texels.data(), outWidth, outHeight);
        host.inputTexture = frame.inputTexture;
        if (input == InputKind::Srgb) {
            glBindTexture(GL_TEXTURE_2D, frame.inputTexture);
            glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_SRGB8_ALPHA8, textureWidth, textureHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                         texels.data());
            glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        }
        glBindTexture(GL_TEXTURE_2D, frame.outputTexture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_SRGB8_ALPHA8, outWidth, outHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
        const GLsizei samples = multisampled ? 4 : 0;
        glGenRenderbuffers(1, &depthStencil);
        glBindRenderbuffer(GL_RENDERBUFFER, depthStencil);
        glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_DEPTH24_STENCIL8, outWidth, outHeight);
        GLuint drawnInto = frame.outputFbo;
        if (multisampled) {
            glGenRenderbuffers(1, &multisampledColour);
            glBindRenderbuffer(GL_RENDERBUFFER, multisampledColour);
            glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_SRGB8_ALPHA8, outWidth, outHeight);
            glGenFramebuffers(1, &multisampledFbo);
            glBindFramebuffer(GL_FRAMEBUFFER, multisampledFbo);
            glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, multisampledColour);
            drawnInto = multisampledFbo;
            frame.record.hostFbo = multisampledFbo;
        }
        glBindRenderbuffer(GL_RENDERBUFFER, 0);
        glBindFramebuffer(GL_FRAMEBUFFER, drawnInto);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depthStencil);
        glClearDepth(1.0);
        glClearStencil(0);
        glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
        glGenBuffers(1, &host.buffer);
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, host.buffer);
        glBufferData(GL_PIXEL_UNPACK_BUFFER, 64, nullptr, GL_STREAM_DRAW);
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
        glGenSamplers(1, &host.sampler);
    }

    GLuint hostFbo() const { return frame.record.hostFbo; }

    // What the host's framebuffer shows, resolved when multisampled.
    std::vector<uint8_t> read() const {
        if (multisampledFbo) {
            glBindFramebuffer(GL_READ_FRAMEBUFFER, multisampledFbo);
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, frame.outputFbo);
            glBlitFramebuffer(0, 0, frame.outputWidth, frame.outputHeight, 0, 0, frame.outputWidth, frame.outputHeight,
                              GL_COLOR_BUFFER_BIT, GL_NEAREST);
            glBindFramebuffer(GL_FRAMEBUFFER, hostFbo());
        }
        return frame.readOutput();
    }

    void destroy() {
        glDeleteSamplers(1, &host.sampler);
        glDeleteBuffers(1, &host.buffer);
        glDeleteRenderbuffers(1, &depthStencil);
        glDeleteRenderbuffers(1, &multisampledColour);
        glDeleteFramebuffers(1, &multisampledFbo);
        frame.destroy();
        *this = HostTarget();
    }
};

// The photograph at width x height.
Picture photo(int width, int height) {
    Picture picture;
    const char* source = std::getenv("ZOQ_SOURCE_DIR");
    zoqtest::Photo loaded;
    std::string error;
    if (!source || !zoqtest::loadPhoto(std::string(source) + "/samples/astronaut.png", 4, loaded, error)) {
        ADD_FAILURE() << "cannot read the sample photograph: " << error;
        return picture;
    }
    const zoqtest::Photo sized = zoqtest::resizePhoto(loaded, width, height);
    picture.width = width;
    picture.height = height;
    picture.texels.resize(sized.pixels.size());
    for (int y = 0; y < height; ++y)
        std::copy_n(&sized.pixels[static_cast<size_t>(height - 1 - y) * width * 4], width * 4,
                    &picture.texels[static_cast<size_t>(y) * width * 4]);
    for (size_t i = 3; i < picture.texels.size(); i += 4) picture.texels[i] = 255;
    return picture;
}

// What an instance draws.
enum class Draw { Passthrough, Look, AiPerson };

struct Session {
    zoqtest::Host host{plugMain};
    HostTarget& target;
    const Leftover& left;
    void* instance = nullptr;

    uint64_t call(const std::function<uint64_t()>& request) {
        zoqtest::enterHostDefaults(target.hostFbo());
        apply(left, target.host);
        const uint64_t result = request();
        expectHandedBack(left, target.host, target.hostFbo());
        undo(target.hostFbo());
        return result;
    }

    bool start(const ffgl::Viewport& viewport, Draw run) {
        const uint64_t result = call([&] { return rawResult(host.callPointer(ffgl::InstantiateGL, &viewport)); });
        if (result == zoqtest::kFailureResult) return false;
        instance = reinterpret_cast<void*>(result);
        host.setParameter(instance, kMix, run == Draw::Passthrough ? 0.0f : 1.0f);
        host.setParameter(instance, kPerson, run == Draw::AiPerson ? kAiPerson : kWholeFrame);
        return true;
    }

    uint64_t frame() {
        return call([&] { return rawResult(host.callPointer(ffgl::ProcessOpenGL, &target.frame.record, instance)); });
    }

    void stop() {
        if (instance) {
            EXPECT_EQ(host.deinstantiate(instance), 0u);
        }
        instance = nullptr;
    }
};

// The figure's two tones show once the analysis has found the person; until
// then the whole frame is background (Red).
bool anyFigure(const std::vector<uint8_t>& output) {
    for (size_t i = 0; i < output.size(); i += 4)
        if (output[i + 1] > 100 && output[i + 2] > 100) return true;
    return false;
}

// Renders `run` from a fresh instance with `left` set before every call; the
// output after the picture has settled. Empty when the instance fails.
std::vector<uint8_t> render(HostTarget& target, const Leftover& left, Draw run) {
    Session session{zoqtest::Host{plugMain}, target, left};
    const ffgl::Viewport viewport{0, 0, static_cast<uint32_t>(target.frame.outputWidth),
                                  static_cast<uint32_t>(target.frame.outputHeight)};
    if (!session.start(viewport, run)) {
        ADD_FAILURE() << "instantiation failed";
        return {};
    }
    std::vector<uint8_t> output;
    if (run != Draw::AiPerson) {
        // An even number of frames: a logic op such as XOR, left on, would
        // undo every second frame's picture.
        for (int i = 0; i < 4; ++i) EXPECT_EQ(session.frame(), 0u);
        output = target.read();
    } else {
        // A host at about 30 frames a second, for at most half a minute.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        int settle = -1;
        while (settle != 0 && std::chrono::steady_clock::now() < deadline) {
            EXPECT_EQ(session.frame(), 0u);
            glFinish();
            output = target.read();
            if (settle < 0 && anyFigure(output)) settle = 15;
            if (settle > 0) --settle;
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        if (settle != 0) ADD_FAILURE() << "the analysis never found the person";
    }
    session.stop();
    if (hasInputLod(left)) undoInputLod(target.host.inputTexture);
    return output;
}

// A byte that GL's sRGB encoding wrote, decoded back to a linear byte value.
double decodedSrgb(uint8_t encoded) {
    const double c = encoded / 255.0;
    return 255.0 * (c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
}

// The fraction of pixels of `output` that differ from `reference`. An output
// that GL encoded to sRGB is decoded first and may differ by the rounding of
// the two 8-bit steps (up to 1.2 levels near white, where sRGB steps are widest).
double differingFraction(const std::vector<uint8_t>& output, const std::vector<uint8_t>& reference,
                         bool encoded = false) {
    if (output.size() != reference.size() || output.empty()) return 1.0;
    size_t differing = 0;
    for (size_t i = 0; i < output.size(); i += 4) {
        bool same = output[i + 3] == reference[i + 3];
        for (size_t c = 0; c < 3 && same; ++c) {
            same = encoded ? std::fabs(decodedSrgb(output[i + c]) - reference[i + c]) <= 1.75
                           : output[i + c] == reference[i + c];
        }
        differing += !same;
    }
    return static_cast<double>(differing) / static_cast<double>(output.size() / 4);
}

// --- one row per kind of leftover state -------------------------------------------

constexpr int kWidth = 320;
constexpr int kHeight = 240;

class HostState : public testing::TestWithParam<Leftover> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(gl().ok()) << gl().error();
        target.create(photo(kWidth, kHeight), kWidth, kHeight, kWidth, kHeight, GetParam().multisampled,
                      GetParam().input);
        undo(target.hostFbo());
    }
    void TearDown() override { target.destroy(); }

    // The clean context's pictures of the row's input, single-sampled, made
    // once for all rows.
    const std::vector<uint8_t>& clean(Draw run) {
        static std::map<std::pair<Draw, InputKind>, std::vector<uint8_t>> pictures;
        const InputKind input = GetParam().input;
        auto found = pictures.find({run, input});
        if (found == pictures.end()) {
            HostTarget plain;
            plain.create(photo(kWidth, kHeight), kWidth, kHeight, kWidth, kHeight, false, input);
            undo(plain.hostFbo());
            found = pictures.emplace(std::make_pair(run, input), render(plain, kClean, run)).first;
            plain.destroy();
        }
        return found->second;
    }

    // Renders `run` with the row's state and reports how much differs from the clean context's.
    double differing(Draw run) {
        const double fraction =
            differingFraction(render(target, GetParam(), run), clean(run), encodesOutput(GetParam()));
        std::printf("[ figures ] %s, %s: %.3f %% of the pixels differ from the clean context's\n", GetParam().name,
                    run == Draw::Passthrough ? "passthrough"
                    : run == Draw::Look      ? "the look"
                                             : "AI Person",
                    fraction * 100);
        return fraction;
    }

    HostTarget target;
};

INSTANTIATE_TEST_SUITE_P(Leftovers, HostState, testing::ValuesIn(kLeftovers),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(HostState, PassthroughDrawsThePictureExactly) { EXPECT_EQ(differing(Draw::Passthrough), 0.0); }

TEST_P(HostState, TheLookDrawsThePictureExactly) { EXPECT_EQ(differing(Draw::Look), 0.0); }

TEST_P(HostState, AiPersonFindsTheSamePerson) {
    ASSERT_TRUE(anyFigure(clean(Draw::AiPerson)));
    EXPECT_LE(differing(Draw::AiPerson), 0.01);
}

// A host that works in linear light (sRGB input, sRGB writes into an sRGB
// framebuffer) gets at Mix 0 what a plain copy under its state gives: its
// input's bytes, exactly.
TEST(LinearLightHost, PassthroughIsAnExactCopy) {
    ASSERT_TRUE(gl().ok()) << gl().error();
    const Picture picture = photo(kWidth, kHeight);
    HostTarget target;
    target.create(picture, kWidth, kHeight, kWidth, kHeight, false, InputKind::Srgb);
    undo(target.hostFbo());
    const Leftover& linearLight = *std::find_if(std::begin(kLeftovers), std::end(kLeftovers), [](const Leftover& l) {
        return std::string(l.name) == "SrgbLinearLightHost";
    });
    const std::vector<uint8_t> output = render(target, linearLight, Draw::Passthrough);
    target.destroy();
    EXPECT_EQ(differingFraction(output, picture.texels), 0.0);
}

// --- inputs that are more than a picture ---------------------------------------------

// A white picture (or one whose lower half is black) in a texture that may be
// larger, padded with black, carry a mipmap chain whose levels below the first
// are black, and wrap.
struct InputCase {
    const char* name;
    int width, height;
    int textureWidth, textureHeight;
    int outWidth, outHeight;
    bool blackMipmaps;
    GLint wrap;
    bool blackLowerHalf;
};

const InputCase kInputCases[] = {
    {"Padded", 1000, 562, 1024, 1024, 1000, 562, false, GL_CLAMP_TO_EDGE, false},
    {"PaddedOdd", 1001, 563, 1024, 1024, 1001, 563, false, GL_CLAMP_TO_EDGE, false},
    {"MipmappedLargerThanOutput", 1000, 562, 1000, 562, 500, 281, true, GL_CLAMP_TO_EDGE, false},
    {"RepeatWrap", 1000, 562, 1000, 562, 1000, 562, false, GL_REPEAT, true},
};

class Input : public testing::TestWithParam<InputCase> {
  protected:
    void SetUp() override { ASSERT_TRUE(gl().ok()) << gl().error(); }
};

INSTANTIATE_TEST_SUITE_P(Textures, Input, testing::ValuesIn(kInputCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Every sample stays inside the picture and on its first level: the look's
// cells are all the light tone, passthrough is all white (in the white part).
TEST_P(Input, NoSampleLeavesThePicture) {
    const InputCase& c = GetParam();
    Picture white{c.width, c.height, std::vector<uint8_t>(static_cast<size_t>(c.width) * c.height * 4, 255)};
    if (c.blackLowerHalf) std::fill_n(white.texels.begin(), static_cast<size_t>(c.height / 2) * c.width * 4, 0);
    HostTarget target;
    target.create(white, c.textureWidth, c.textureHeight, c.outWidth, c.outHeight);
    glBindTexture(GL_TEXTURE_2D, target.frame.inputTexture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, c.wrap);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, c.wrap);
    if (c.blackMipmaps) {
        const std::vector<uint8_t> black(static_cast<size_t>(c.textureWidth) * c.textureHeight * 4, 0);
        int level = 1;
        for (int w = c.textureWidth / 2, h = c.textureHeight / 2; w >= 1 || h >= 1; w /= 2, h /= 2, ++level)
            glTexImage2D(GL_TEXTURE_2D, level, GL_RGBA8, std::max(w, 1), std::max(h, 1), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                         black.data());
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    undo(target.frame.outputFbo);

    // Above the black half, the top rows must not pick it up by wrapping.
    const int firstRow = c.blackLowerHalf ? c.outHeight * 3 / 4 : 0;
    for (Draw run : {Draw::Passthrough, Draw::Look}) {
        const std::vector<uint8_t> output = render(target, kClean, run);
        ASSERT_FALSE(output.empty());
        int dark = 0;
        for (int y = firstRow; y < c.outHeight; ++y)
            for (int x = 0; x < c.outWidth; ++x) {
                const uint8_t* pixel = &output[(static_cast<size_t>(y) * c.outWidth + x) * 4];
                // The light tone, darkened by the scan stripes, stays above 185.
                const int floor = run == Draw::Passthrough ? 255 : 185;
                dark += *std::min_element(pixel, pixel + 3) < floor;
            }
        EXPECT_EQ(dark, 0) << (run == Draw::Passthrough ? "passthrough" : "the look");
    }
    target.destroy();
}

// --- the host's viewport --------------------------------------------------------------

// Output lands in the viewport, origin included, whether the instance was made
// with it or resized to it; pixels outside stay as the host left them, and the
// inside is the picture an origin-(0, 0) viewport of the same size gets.
TEST(HostViewport, OutputLandsInTheViewportAsGiven) {
    ASSERT_TRUE(gl().ok()) << gl().error();
    constexpr int kInnerWidth = 160, kInnerHeight = 120, kLeft = 96, kBottom = 64;
    const Picture picture = photo(kInnerWidth, kInnerHeight);
    HostTarget alone, framed;
    alone.create(picture, kInnerWidth, kInnerHeight, kInnerWidth, kInnerHeight);
    framed.create(picture, kInnerWidth, kInnerHeight, kWidth, kHeight);
    undo(framed.frame.outputFbo);
    const ffgl::Viewport inner{kLeft, kBottom, kInnerWidth, kInnerHeight};
    const ffgl::Viewport whole{0, 0, kWidth, kHeight};

    for (Draw run : {Draw::Passthrough, Draw::Look}) {
        const std::vector<uint8_t> reference = render(alone, kClean, run);
        for (bool resized : {false, true}) {
            SCOPED_TRACE(std::string(run == Draw::Passthrough ? "passthrough" : "the look") +
                         (resized ? ", resized" : ", instantiated"));
            Session session{zoqtest::Host{plugMain}, framed, kClean};
            ASSERT_TRUE(session.start(resized ? whole : inner, run));
            if (resized) {
                EXPECT_EQ(session.frame(), 0u);
                EXPECT_EQ(session.call([&] {
                    return rawResult(session.host.callPointer(ffgl::Resize, &inner, session.instance));
                }),
                          0u);
            }
            framed.frame.clearOutput(0.25f, 0.5f, 0.75f, 1.0f);
            const std::vector<uint8_t> before = framed.frame.readOutput();
            EXPECT_EQ(session.frame(), 0u);
            const std::vector<uint8_t> output = framed.frame.readOutput();
            session.stop();

            int outsideChanged = 0, insideDiffering = 0;
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x) {
                    const uint8_t* pixel = &output[(static_cast<size_t>(y) * kWidth + x) * 4];
                    const bool inside =
                        x >= kLeft && x < kLeft + kInnerWidth && y >= kBottom && y < kBottom + kInnerHeight;
                    if (!inside) {
                        outsideChanged +=
                            !std::equal(pixel, pixel + 4, &before[(static_cast<size_t>(y) * kWidth + x) * 4]);
                    } else {
                        const size_t at = (static_cast<size_t>(y - kBottom) * kInnerWidth + (x - kLeft)) * 4;
                        insideDiffering += !std::equal(pixel, pixel + 4, &reference[at]);
                    }
                }
            EXPECT_EQ(outsideChanged, 0);
            EXPECT_EQ(insideDiffering, 0);
        }
    }
    alone.destroy();
    framed.destroy();
}

}  // namespace
