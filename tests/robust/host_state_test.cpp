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
// lands in it.
//
// Inputs that are not a plain picture: padding around the picture, a full
// mipmap chain, GL_REPEAT wrapping. And a viewport whose origin is not (0, 0).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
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

extern "C" ffgl::FFMixed plugMain(uint32_t functionCode, ffgl::FFMixed inputValue, void* instanceId);

namespace {

using zoqtest::rawResult;

constexpr uint32_t kMix = 7;
constexpr uint32_t kPerson = 8;
constexpr float kAiPerson = 1.0f;
constexpr float kWholeFrame = 3.0f;

zoqtest::HeadlessGl& gl() {
    static zoqtest::HeadlessGl context;
    return context;
}

// --- leftover state ------------------------------------------------------------

// What a host left in its context: pixel-store values, capabilities left on
// (with a setting that makes each of them bite), pixel buffers of its own
// left bound, a colour mask.
struct Leftover {
    const char* name;
    std::vector<std::pair<GLenum, GLint>> pixelStore;
    std::vector<GLenum> enabled;
    bool pixelBuffers = false;
    bool colourMaskOff = false;
};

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
    {"SeveralTogether",
     {{GL_UNPACK_ROW_LENGTH, 1000}, {GL_UNPACK_ALIGNMENT, 8}, {GL_PACK_ROW_LENGTH, 1000}},
     {GL_SCISSOR_TEST, GL_CULL_FACE, GL_DEPTH_TEST, GL_FRAMEBUFFER_SRGB},
     true},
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

// Sets the leftover state on top of the host's defaults.
void apply(const Leftover& left, GLuint hostBuffer) {
    for (const auto& [name, value] : left.pixelStore) glPixelStorei(name, value);
    for (GLenum capability : left.enabled) glEnable(capability);
    glScissor(0, 0, 16, 16);
    glDepthFunc(GL_NEVER);
    glStencilFunc(GL_NEVER, 0, 0xFF);
    glFrontFace(GL_CW);
    if (left.pixelBuffers) {
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, hostBuffer);
        glBindBuffer(GL_PIXEL_PACK_BUFFER, hostBuffer);
    }
    if (left.colourMaskOff) glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
}

// After a call: no error waiting, the host interface's defaults in place, the
// rest of the leftover state still as the host left it.
void expectHandedBack(const Leftover& left, GLuint hostFbo) {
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
}

// Back to a clean context, so that the test's own reads see the picture.
void undo(GLuint hostFbo) {
    for (const auto& store : kUnpack) glPixelStorei(store.first, store.first == GL_UNPACK_ALIGNMENT ? 4 : 0);
    for (const auto& store : kPack) glPixelStorei(store.first, store.first == GL_PACK_ALIGNMENT ? 4 : 0);
    for (GLenum capability : {GL_CULL_FACE, GL_STENCIL_TEST, GL_RASTERIZER_DISCARD, GL_FRAMEBUFFER_SRGB})
        glDisable(capability);
    glDepthFunc(GL_LESS);
    glStencilFunc(GL_ALWAYS, 0, 0xFF);
    glFrontFace(GL_CCW);
    glScissor(0, 0, 4096, 4096);
    zoqtest::enterHostDefaults(hostFbo);
}

const Leftover kClean{"Clean", {}, {}};

// --- the host's side -------------------------------------------------------------

// An input picture: RGBA8, premultiplied (opaque here), bottom row first.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> texels;
};

// The host's framebuffer as the fixture wants it: an sRGB colour texture and a
// depth and stencil buffer (cleared to far and 0), plus one buffer object the
// host may leave bound.
struct HostTarget {
    zoqtest::HostFrame frame;
    GLuint depthStencil = 0;
    GLuint hostBuffer = 0;

    void create(const Picture& picture, int textureWidth, int textureHeight, int outWidth, int outHeight) {
        std::vector<uint8_t> texels(static_cast<size_t>(textureWidth) * textureHeight * 4, 0);
        for (int y = 0; y < picture.height; ++y)
            std::copy_n(&picture.texels[static_cast<size_t>(y) * picture.width * 4], picture.width * 4,
                        &texels[static_cast<size_t>(y) * textureWidth * 4]);
        for (size_t i = 3; i < texels.size(); i += 4) texels[i] = 255;
        frame.create(picture.width, picture.height, textureWidth, textureHeight, texels.data(), outWidth, outHeight);
        glBindTexture(GL_TEXTURE_2D, frame.outputTexture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_SRGB8_ALPHA8, outWidth, outHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
        glGenRenderbuffers(1, &depthStencil);
        glBindRenderbuffer(GL_RENDERBUFFER, depthStencil);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, outWidth, outHeight);
        glBindRenderbuffer(GL_RENDERBUFFER, 0);
        glBindFramebuffer(GL_FRAMEBUFFER, frame.outputFbo);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depthStencil);
        glClearDepth(1.0);
        glClearStencil(0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        glGenBuffers(1, &hostBuffer);
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, hostBuffer);
        glBufferData(GL_PIXEL_UNPACK_BUFFER, 64, nullptr, GL_STREAM_DRAW);
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
        ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    }

    void destroy() {
        glDeleteBuffers(1, &hostBuffer);
        glDeleteRenderbuffers(1, &depthStencil);
        frame.destroy();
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
        zoqtest::enterHostDefaults(target.frame.outputFbo);
        apply(left, target.hostBuffer);
        const uint64_t result = request();
        expectHandedBack(left, target.frame.outputFbo);
        undo(target.frame.outputFbo);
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
        for (int i = 0; i < 3; ++i) EXPECT_EQ(session.frame(), 0u);
        output = target.frame.readOutput();
    } else {
        // A host at about 30 frames a second, for at most half a minute.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        int settle = -1;
        while (settle != 0 && std::chrono::steady_clock::now() < deadline) {
            EXPECT_EQ(session.frame(), 0u);
            glFinish();
            output = target.frame.readOutput();
            if (settle < 0 && anyFigure(output)) settle = 15;
            if (settle > 0) --settle;
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        if (settle != 0) ADD_FAILURE() << "the analysis never found the person";
    }
    session.stop();
    return output;
}

double differingFraction(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size() || a.empty()) return 1.0;
    size_t differing = 0;
    for (size_t i = 0; i < a.size(); i += 4) differing += !std::equal(&a[i], &a[i + 4], &b[i]);
    return static_cast<double>(differing) / static_cast<double>(a.size() / 4);
}

// --- one row per kind of leftover state -------------------------------------------

constexpr int kWidth = 320;
constexpr int kHeight = 240;

class HostState : public testing::TestWithParam<Leftover> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(gl().ok()) << gl().error();
        target.create(photo(kWidth, kHeight), kWidth, kHeight, kWidth, kHeight);
        undo(target.frame.outputFbo);
    }
    void TearDown() override { target.destroy(); }

    // The clean context's pictures, made once for all rows.
    const std::vector<uint8_t>& clean(Draw run) {
        static std::map<Draw, std::vector<uint8_t>> pictures;
        auto found = pictures.find(run);
        if (found == pictures.end()) found = pictures.emplace(run, render(target, kClean, run)).first;
        return found->second;
    }

    HostTarget target;
};

INSTANTIATE_TEST_SUITE_P(Leftovers, HostState, testing::ValuesIn(kLeftovers),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(HostState, PassthroughDrawsThePictureExactly) {
    EXPECT_EQ(differingFraction(render(target, GetParam(), Draw::Passthrough), clean(Draw::Passthrough)), 0.0);
}

TEST_P(HostState, TheLookDrawsThePictureExactly) {
    EXPECT_EQ(differingFraction(render(target, GetParam(), Draw::Look), clean(Draw::Look)), 0.0);
}

TEST_P(HostState, AiPersonFindsTheSamePerson) {
    const std::vector<uint8_t>& reference = clean(Draw::AiPerson);
    ASSERT_TRUE(anyFigure(reference));
    const double differing = differingFraction(render(target, GetParam(), Draw::AiPerson), reference);
    std::printf("[ figures ] %s: %.3f %% of the pixels differ from the clean context's\n", GetParam().name,
                differing * 100);
    EXPECT_LE(differing, 0.01);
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
