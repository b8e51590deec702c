#include "fx/gl/worker_readback.h"

#include <GL/glew.h>

#include <new>

#include "fx/fault_injection.h"
#include "fx/gl/state.h"

namespace fx {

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

void reserveReadbackCopy(std::vector<uint8_t>& picture, size_t bytes) {
    if (faultHits(Fault::ReadbackAllocation)) throw std::bad_alloc();
    picture.reserve(bytes);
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
