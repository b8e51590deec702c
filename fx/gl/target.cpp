/*
 * Keeps a colour texture and the framebuffer that draws into it as one unit. ensure reuses the
 * pair or has create rebuild it, and create clears a new target before handing it out.
 */
#include "fx/gl/target.h"

#include <GL/glew.h>

#include <algorithm>

#include "fx/fault_injection.h"
#include "fx/gl/state.h"
#include "fx/log.h"

namespace fx {

bool Target::ensure(int32_t width, int32_t height, uint32_t internalFormat, bool linear, bool repeat) {
    // Raised before the comparison, so a request for 0x0 is treated as 1x1 both here and in
    // create.
    width = std::max(width, 1);
    height = std::max(height, 1);
    if (fbo && color.id && color.width == width && color.height == height && color.internalFormat == internalFormat)
        return true;
    return create(width, height, internalFormat, linear, repeat);
}

bool Target::create(int32_t width, int32_t height, uint32_t internalFormat, bool linear, bool repeat) {
    destroy();
    if (!color.create(width, height, internalFormat, linear, repeat)) return false;

    glGenFramebuffers(1, &fbo);
    GLint previous = 0;
    // Both exits below rebind this framebuffer, but the state preparePass sets stays changed.
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, color.id, 0);
    GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (faultHits(Fault::FramebufferIncomplete)) status = GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT;
    if (status == GL_FRAMEBUFFER_COMPLETE) {
        // Scissor, colour mask and rasterizer discard would keep parts of the clear out.
        preparePass();
        // Must run while the new framebuffer is still bound, since it clears whichever one is.
        clearToNothing();
        glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
        return true;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
    logMessage("fbo incomplete 0x%x (%dx%d fmt 0x%x)", status, width, height, internalFormat);
    destroy();
    return false;
}

// Without a framebuffer of its own, drawing goes to the fallback.
void Target::bind(uint32_t fallbackFramebuffer) const {
    glBindFramebuffer(GL_FRAMEBUFFER, fbo ? fbo : fallbackFramebuffer);
}

void Target::destroy() {
    if (fbo) glDeleteFramebuffers(1, &fbo);
    fbo = 0;
    color.destroy();
}

}  // namespace fx
