// The host's side of a frame on a real context: the input texture (also one
// larger than its picture), the framebuffer read-back, and the state check.
#include <gtest/gtest.h>

#include "host/gl_frame.h"
#include "host/pattern.h"
#include "support/headless_gl.h"

namespace {

using fx::host::Image;

class GlFrame : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(gl.ok()) << gl.error(); }
    zoqtest::HeadlessGl gl;
};

// Reads `width` x `height` texels of a texture, bottom row first.
std::vector<uint8_t> readTexture(uint32_t texture, int width, int height) {
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    std::vector<uint8_t> texels(static_cast<size_t>(width) * height * 4);
    zoqtest::readRgba(framebuffer, width, height, texels.data());
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    return texels;
}

TEST_F(GlFrame, InputSitsBottomLeftInItsTextureAndTheRecordSaysSo) {
    for (bool powerOfTwo : {false, true}) {
        Image picture;
        ASSERT_TRUE(fx::host::makePattern("gradient", 100, 60, picture));
        fx::host::InputTexture texture;
        std::string error;
        ASSERT_TRUE(fx::host::createInputTexture(texture, 100, 60, powerOfTwo, error)) << error;
        fx::host::uploadInput(texture, picture);
        ffgl::TextureRecord record = fx::host::textureRecord(texture);
        EXPECT_EQ(record.width, 100u);
        EXPECT_EQ(record.height, 60u);
        EXPECT_EQ(record.hardwareWidth, powerOfTwo ? 128u : 100u);
        EXPECT_EQ(record.hardwareHeight, powerOfTwo ? 64u : 60u);
        EXPECT_EQ(record.handle, texture.id);

        std::vector<uint8_t> texels = readTexture(texture.id, record.hardwareWidth, record.hardwareHeight);
        for (uint32_t y = 0; y < record.hardwareHeight; ++y)
            for (uint32_t x = 0; x < record.hardwareWidth; ++x) {
                const uint8_t* texel = &texels[(y * record.hardwareWidth + x) * 4];
                bool inside = x < 100 && y < 60;
                // GL row y is picture row 59 - y; outside the picture all is transparent.
                const uint8_t* expected = inside ? &picture.pixels[((59 - y) * 100 + x) * 4] : nullptr;
                for (int c = 0; c < 4; ++c)
                    ASSERT_EQ(texel[c], inside ? expected[c] : 0) << powerOfTwo << " " << x << "," << y;
            }
        fx::host::destroyInputTexture(texture);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
}

TEST_F(GlFrame, ReadOutputDeliversTheTopRowFirst) {
    fx::host::OutputTarget target;
    std::string error;
    ASSERT_TRUE(fx::host::createOutputTarget(target, 8, 4, error)) << error;
    fx::host::beginFrame(target);
    // Paint GL's top row (y = 3) white.
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 3, 8, 1);
    glClearColor(1.0f, 1.0f, 1.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    Image picture;
    fx::host::readOutput(target, picture);
    ASSERT_EQ(picture.width, 8);
    ASSERT_EQ(picture.height, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
            for (int c = 0; c < 4; ++c)
                ASSERT_EQ(picture.pixels[(y * 8 + x) * 4 + c], y == 0 ? 255 : 0) << x << "," << y;
    fx::host::destroyOutputTarget(target);
}

TEST_F(GlFrame, StateCheckNamesWhatAPluginLeftBehind) {
    fx::host::OutputTarget target;
    std::string error;
    ASSERT_TRUE(fx::host::createOutputTarget(target, 4, 4, error)) << error;
    fx::host::beginFrame(target);
    EXPECT_TRUE(fx::host::glStateChanges(target.framebuffer).empty());

    GLuint texture = 0;
    glGenTextures(1, &texture);
    glActiveTexture(GL_TEXTURE3);
    glBindTexture(GL_TEXTURE_2D, texture);
    glEnable(GL_BLEND);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    std::vector<std::string> changes = fx::host::glStateChanges(target.framebuffer);
    std::string all;
    for (const std::string& change : changes) all += change + "; ";
    EXPECT_NE(all.find("framebuffer 0x0"), std::string::npos) << all;
    EXPECT_NE(all.find("active texture 0x84c3"), std::string::npos) << all;
    EXPECT_NE(all.find("on unit 3"), std::string::npos) << all;
    EXPECT_NE(all.find("blending"), std::string::npos) << all;
    EXPECT_EQ(changes.size(), 4u) << all;

    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE0);
    glDisable(GL_BLEND);
    glDeleteTextures(1, &texture);
    fx::host::destroyOutputTarget(target);
}

}  // namespace
