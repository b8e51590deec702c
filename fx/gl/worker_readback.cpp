#include "fx/gl/worker_readback.h"

#include <GL/glew.h>

#include "fx/gl/state.h"

namespace fx {

// Straight colour, because a network wants the picture as it looks, not as it
// blends; the alpha is the footprint's coverage.
const char* const kWorkerPictureBody = R"(
in vec2 vUV;
out vec4 fragColor;
uniform sampler2D uIn;
uniform vec2 uMax;   // used part of the input texture
uniform vec4 uRoi;   // x0, y0, w, h of the region in input coordinates
uniform vec2 uStep;  // footprint of one output pixel in input coordinates

void main() {
    vec2 p = uRoi.xy + vUV * uRoi.zw;
    vec4 sum = vec4(0.0);
    for (int j = 0; j < 4; ++j) {
        for (int i = 0; i < 4; ++i) {
            sum += fxPicture(uIn, p + (vec2(float(i), float(j)) - 1.5) * 0.25 * uStep, uMax);
        }
    }
    sum *= 1.0 / 16.0;
    vec3 c = sum.a > 0.002 ? sum.rgb / sum.a : vec3(0.0);
    fragColor = vec4(clamp(c, 0.0, 1.0), sum.a);
}
)";

__GLsync* finishReadback() {
    finishTransfer();
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    return glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
}

bool takeSignalledFence(__GLsync*& fence) {
    if (!fence) return false;
    const GLenum status = glClientWaitSync(fence, 0, 0);
    if (status != GL_ALREADY_SIGNALED && status != GL_CONDITION_SATISFIED) return false;
    glDeleteSync(fence);
    fence = nullptr;
    return true;
}

const uint8_t* mapPackBuffer(uint32_t packBuffer, size_t bytes) {
    glBindBuffer(GL_PIXEL_PACK_BUFFER, packBuffer);
    const void* mapped = glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, static_cast<GLsizeiptr>(bytes), GL_MAP_READ_BIT);
    if (!mapped) glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    return static_cast<const uint8_t*>(mapped);
}

void unmapPackBuffer() {
    glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
}

}  // namespace fx
