#include "support/host_defaults.h"

namespace zoqtest {

namespace {

// Hosts bind their own textures to the first few units and expect them empty.
constexpr int kHostTextureUnits = 8;
constexpr GLenum kBufferTargets[] = {GL_ARRAY_BUFFER, GL_PIXEL_PACK_BUFFER, GL_PIXEL_UNPACK_BUFFER, GL_UNIFORM_BUFFER};

GLint integer(GLenum name) {
    GLint value = -1;
    glGetIntegerv(name, &value);
    return value;
}

}  // namespace

void enterHostDefaults(GLuint hostFbo) {
    glUseProgram(0);
    glBindVertexArray(0);
    for (GLenum target : kBufferTargets) glBindBuffer(target, 0);
    for (int unit = kHostTextureUnits - 1; unit >= 0; --unit) {
        glActiveTexture(GL_TEXTURE0 + unit);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    glDisable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    glBlendFunc(GL_ONE, GL_ZERO);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glBindFramebuffer(GL_FRAMEBUFFER, hostFbo);
}

std::vector<std::string> hostDefaultsChangesBesideFramebuffer() {
    std::vector<std::string> changes;
    auto expect = [&changes](bool same, const char* what) {
        if (!same) changes.emplace_back(what);
    };
    expect(integer(GL_CURRENT_PROGRAM) == 0, "a program in use");
    expect(integer(GL_VERTEX_ARRAY_BINDING) == 0, "a vertex array bound");
    expect(integer(GL_ARRAY_BUFFER_BINDING) == 0, "an array buffer bound");
    expect(integer(GL_PIXEL_PACK_BUFFER_BINDING) == 0, "a pixel pack buffer bound");
    expect(integer(GL_PIXEL_UNPACK_BUFFER_BINDING) == 0, "a pixel unpack buffer bound");
    expect(integer(GL_UNIFORM_BUFFER_BINDING) == 0, "a uniform buffer bound");
    expect(integer(GL_ACTIVE_TEXTURE) == GL_TEXTURE0, "a texture unit other than 0 active");
    for (int unit = 0; unit < kHostTextureUnits; ++unit) {
        glActiveTexture(GL_TEXTURE0 + unit);
        if (integer(GL_TEXTURE_BINDING_2D) != 0) changes.push_back("a texture bound on unit " + std::to_string(unit));
    }
    glActiveTexture(GL_TEXTURE0);
    expect(!glIsEnabled(GL_BLEND), "blending on");
    expect(integer(GL_BLEND_EQUATION_RGB) == GL_FUNC_ADD && integer(GL_BLEND_EQUATION_ALPHA) == GL_FUNC_ADD,
           "a blend equation other than add");
    expect(integer(GL_BLEND_SRC_RGB) == GL_ONE && integer(GL_BLEND_SRC_ALPHA) == GL_ONE &&
               integer(GL_BLEND_DST_RGB) == GL_ZERO && integer(GL_BLEND_DST_ALPHA) == GL_ZERO,
           "a blend function other than (one, zero)");
    expect(!glIsEnabled(GL_DEPTH_TEST), "the depth test on");
    expect(!glIsEnabled(GL_SCISSOR_TEST), "the scissor test on");
    GLboolean mask[4] = {};
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    expect(mask[0] && mask[1] && mask[2] && mask[3], "a colour channel masked");
    return changes;
}

std::vector<std::string> hostDefaultsChanges(GLuint hostFbo) {
    std::vector<std::string> changes = hostDefaultsChangesBesideFramebuffer();
    if (integer(GL_DRAW_FRAMEBUFFER_BINDING) != static_cast<GLint>(hostFbo))
        changes.emplace_back("another draw framebuffer bound");
    if (integer(GL_READ_FRAMEBUFFER_BINDING) != static_cast<GLint>(hostFbo))
        changes.emplace_back("another read framebuffer bound");
    return changes;
}

}  // namespace zoqtest
