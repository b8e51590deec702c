#include "host/gl_frame.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstdio>

namespace fx::host {

namespace {

int nextPowerOfTwo(int value) {
    int power = 1;
    while (power < value) power *= 2;
    return power;
}

std::string hex(GLint value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(value));
    return text;
}

GLint integer(GLenum name) {
    GLint value = 0;
    glGetIntegerv(name, &value);
    return value;
}

}  // namespace

bool createInputTexture(InputTexture& texture, int width, int height, bool powerOfTwo, std::string& error) {
    texture = InputTexture{};
    texture.width = width;
    texture.height = height;
    texture.hardwareWidth = powerOfTwo ? nextPowerOfTwo(width) : width;
    texture.hardwareHeight = powerOfTwo ? nextPowerOfTwo(height) : height;
    while (glGetError() != GL_NO_ERROR) {
    }
    std::vector<uint8_t> clear(static_cast<size_t>(texture.hardwareWidth) * texture.hardwareHeight * 4, 0);
    glGenTextures(1, &texture.id);
    glBindTexture(GL_TEXTURE_2D, texture.id);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, texture.hardwareWidth, texture.hardwareHeight, 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, clear.data());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    if (glGetError() != GL_NO_ERROR) {
        error = "cannot create a " + std::to_string(texture.hardwareWidth) + "x" +
                std::to_string(texture.hardwareHeight) + " input texture";
        destroyInputTexture(texture);
        return false;
    }
    return true;
}

void uploadInput(InputTexture& texture, const Image& picture) {
    size_t rowBytes = static_cast<size_t>(texture.width) * 4;
    texture.rows.resize(rowBytes * texture.height);
    for (int y = 0; y < texture.height; ++y)
        std::copy_n(&picture.pixels[y * rowBytes], rowBytes, &texture.rows[(texture.height - 1 - y) * rowBytes]);
    // A plugin that left a buffer bound would otherwise be handed our picture.
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    glBindTexture(GL_TEXTURE_2D, texture.id);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, texture.width, texture.height, GL_RGBA, GL_UNSIGNED_BYTE,
                    texture.rows.data());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
}

ffgl::TextureRecord textureRecord(const InputTexture& texture) {
    return ffgl::TextureRecord{static_cast<uint32_t>(texture.width), static_cast<uint32_t>(texture.height),
                               static_cast<uint32_t>(texture.hardwareWidth),
                               static_cast<uint32_t>(texture.hardwareHeight), texture.id};
}

void destroyInputTexture(InputTexture& texture) {
    if (texture.id) glDeleteTextures(1, &texture.id);
    texture = InputTexture{};
}

bool createOutputTarget(OutputTarget& target, int width, int height, std::string& error) {
    target = OutputTarget{};
    target.width = width;
    target.height = height;
    glGenTextures(1, &target.texture);
    glBindTexture(GL_TEXTURE_2D, target.texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    glGenFramebuffers(1, &target.framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target.texture, 0);
    GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        error = "cannot create a " + std::to_string(width) + "x" + std::to_string(height) + " framebuffer (status " +
                hex(static_cast<GLint>(status)) + ")";
        destroyOutputTarget(target);
        return false;
    }
    return true;
}

void beginFrame(const OutputTarget& target) {
    // The clear must reach every pixel, whatever the previous frame left set.
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
    glViewport(0, 0, target.width, target.height);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
}

void readOutput(const OutputTarget& target, Image& picture) {
    if (picture.width != target.width || picture.height != target.height)
        picture = makeImage(target.width, target.height);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, target.framebuffer);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, target.width, target.height, GL_RGBA, GL_UNSIGNED_BYTE, picture.pixels.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    // GL delivers the bottom row first.
    size_t rowBytes = static_cast<size_t>(target.width) * 4;
    for (int y = 0; y < target.height / 2; ++y)
        std::swap_ranges(&picture.pixels[y * rowBytes], &picture.pixels[(y + 1) * rowBytes],
                         &picture.pixels[(target.height - 1 - y) * rowBytes]);
}

void destroyOutputTarget(OutputTarget& target) {
    if (target.framebuffer) glDeleteFramebuffers(1, &target.framebuffer);
    if (target.texture) glDeleteTextures(1, &target.texture);
    target = OutputTarget{};
}

std::vector<std::string> glStateChanges(uint32_t hostFbo) {
    std::vector<std::string> changes;
    auto expect = [&changes](const char* what, GLint value, GLint wanted) {
        if (value != wanted) changes.push_back(std::string(what) + " " + hex(value));
    };
    expect("framebuffer", integer(GL_DRAW_FRAMEBUFFER_BINDING), static_cast<GLint>(hostFbo));
    expect("program", integer(GL_CURRENT_PROGRAM), 0);
    expect("vertex array", integer(GL_VERTEX_ARRAY_BINDING), 0);
    expect("array buffer", integer(GL_ARRAY_BUFFER_BINDING), 0);
    expect("uniform buffer", integer(GL_UNIFORM_BUFFER_BINDING), 0);
    expect("pixel pack buffer", integer(GL_PIXEL_PACK_BUFFER_BINDING), 0);
    expect("pixel unpack buffer", integer(GL_PIXEL_UNPACK_BUFFER_BINDING), 0);
    expect("active texture", integer(GL_ACTIVE_TEXTURE), GL_TEXTURE0);
    GLint activeTexture = integer(GL_ACTIVE_TEXTURE);
    GLint units = std::min(integer(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS), 32);
    for (GLint unit = 0; unit < units; ++unit) {
        glActiveTexture(GL_TEXTURE0 + unit);
        GLint bound = integer(GL_TEXTURE_BINDING_2D);
        if (bound) changes.push_back("texture " + hex(bound) + " on unit " + std::to_string(unit));
    }
    glActiveTexture(static_cast<GLenum>(activeTexture));
    expect("blending", glIsEnabled(GL_BLEND), GL_FALSE);
    expect("blend equation", integer(GL_BLEND_EQUATION_RGB), GL_FUNC_ADD);
    expect("blend source", integer(GL_BLEND_SRC_RGB), GL_ONE);
    expect("blend destination", integer(GL_BLEND_DST_RGB), GL_ZERO);
    expect("depth test", glIsEnabled(GL_DEPTH_TEST), GL_FALSE);
    expect("scissor test", glIsEnabled(GL_SCISSOR_TEST), GL_FALSE);
    GLboolean mask[4] = {};
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    if (!mask[0] || !mask[1] || !mask[2] || !mask[3]) changes.push_back("colour mask not all on");
    GLenum glError = glGetError();
    if (glError != GL_NO_ERROR) changes.push_back("GL error " + hex(static_cast<GLint>(glError)) + " pending");
    while (glGetError() != GL_NO_ERROR) {
    }
    return changes;
}

}  // namespace fx::host
