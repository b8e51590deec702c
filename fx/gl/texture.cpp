#include "fx/gl/texture.h"

#include <GL/glew.h>

#include <algorithm>

#include "fx/gl/state.h"

namespace fx {

namespace {

struct UploadFormat {
    GLenum format;
    GLenum type;
};

UploadFormat deriveUploadFormat(uint32_t internalFormat) {
    switch (internalFormat) {
        case GL_R8:
            return {GL_RED, GL_UNSIGNED_BYTE};
        case GL_RG8:
            return {GL_RG, GL_UNSIGNED_BYTE};
        case GL_R16F:
            return {GL_RED, GL_HALF_FLOAT};
        case GL_R32F:
            return {GL_RED, GL_FLOAT};
        case GL_RG16F:
            return {GL_RG, GL_HALF_FLOAT};
        case GL_RGBA16F:
            return {GL_RGBA, GL_HALF_FLOAT};
        default:
            return {GL_RGBA, GL_UNSIGNED_BYTE};
    }
}

}  // namespace

bool Texture::create(int32_t w, int32_t h, uint32_t format, bool linear, bool repeat, const void* pixels,
                     uint32_t uploadFormat, uint32_t uploadType) {
    destroy();
    w = std::max(w, 1);
    h = std::max(h, 1);
    UploadFormat upload = deriveUploadFormat(format);
    if (uploadFormat) upload.format = uploadFormat;
    if (uploadType) upload.type = uploadType;

    // Only errors raised by this creation should decide the result.
    drainGlErrors();

    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    // Even without pixels: a pixel-unpack buffer left bound would be read instead.
    prepareUpload();
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(format), w, h, 0, upload.format, upload.type, pixels);
    finishTransfer();
    const GLint filter = linear ? GL_LINEAR : GL_NEAREST;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    const GLint wrap = repeat ? GL_REPEAT : GL_CLAMP_TO_EDGE;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
    glBindTexture(GL_TEXTURE_2D, 0);

    width = w;
    height = h;
    internalFormat = format;
    return glGetError() == GL_NO_ERROR;
}

void Texture::destroy() {
    if (id) glDeleteTextures(1, &id);
    id = 0;
    width = 0;
    height = 0;
    internalFormat = 0;
}

}  // namespace fx
