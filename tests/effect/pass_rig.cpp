#include "pass_rig.h"

#include "fx/log.h"

namespace zoqtest {

HeadlessGl* GlTest::gl = nullptr;

void GlTest::SetUpTestSuite() {
    gl = new HeadlessGl();
    // Makes this thread the log channel's GL thread: messages arrive at once.
    fx::flushLog();
}

void GlTest::TearDownTestSuite() {
    delete gl;
    gl = nullptr;
}

void GlTest::SetUp() { ASSERT_TRUE(gl && gl->ok()) << (gl ? gl->error() : "no context"); }

bool PassRig::create(int inWidth, int inHeight, const uint8_t* rgba, int maskWidth, int maskHeight,
                     const uint8_t* maskBytes, int outWidth, int outHeight, uint32_t outputFormat) {
    const uint8_t white = 255;
    if (!input.create(inWidth, inHeight, GL_RGBA8, false, false, rgba)) return false;
    if (maskBytes) {
        if (!mask.create(maskWidth, maskHeight, GL_R8, false, false, maskBytes)) return false;
    } else if (!mask.create(1, 1, GL_R8, false, false, &white)) {
        return false;
    }
    if (!output.ensure(outWidth, outHeight, outputFormat, false, false)) return false;
    frame.width = outWidth;
    frame.height = outHeight;
    frame.inputTexture = input.id;
    frame.maskTexture = mask.id;
    frame.subject = &subject;
    frame.outputFbo = output.fbo;
    frame.params = params.data();
    return true;
}

void PassRig::destroy() {
    input.destroy();
    mask.destroy();
    output.destroy();
}

std::vector<uint8_t> PassRig::readBytes() const {
    std::vector<uint8_t> pixels(size_t(output.color.width) * output.color.height * 4);
    readRgba(output.fbo, output.color.width, output.color.height, pixels.data());
    return pixels;
}

std::vector<float> PassRig::readFloats() const {
    std::vector<float> pixels(size_t(output.color.width) * output.color.height * 4);
    GLint previous = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, output.fbo);
    glReadPixels(0, 0, output.color.width, output.color.height, GL_RGBA, GL_FLOAT, pixels.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previous));
    return pixels;
}

}  // namespace zoqtest
