#include "fx/gl/sampler.h"

#include <GL/glew.h>

namespace fx {

bool PictureSampler::create() {
    if (id) return true;
    glGenSamplers(1, &id);
    if (!id) return false;
    // A non-mipmap minification filter reads the first level whatever the
    // texture's levels and LOD settings; the LOD values are GL's defaults, so
    // that nothing the host set on the texture takes part.
    glSamplerParameteri(id, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glSamplerParameteri(id, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glSamplerParameteri(id, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(id, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glSamplerParameterf(id, GL_TEXTURE_LOD_BIAS, 0.0f);
    glSamplerParameterf(id, GL_TEXTURE_MIN_LOD, -1000.0f);
    glSamplerParameterf(id, GL_TEXTURE_MAX_LOD, 1000.0f);
    glSamplerParameteri(id, GL_TEXTURE_COMPARE_MODE, GL_NONE);
    return true;
}

void PictureSampler::destroy() {
    if (id) glDeleteSamplers(1, &id);
    id = 0;
}

void bindPicture(int unit, uint32_t texture, uint32_t sampler) {
    glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
    glBindTexture(GL_TEXTURE_2D, texture);
    glBindSampler(static_cast<GLuint>(unit), sampler);
}

void bindOwnTexture(int unit, uint32_t texture) {
    glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
    glBindTexture(GL_TEXTURE_2D, texture);
    glBindSampler(static_cast<GLuint>(unit), 0);
}

}  // namespace fx
