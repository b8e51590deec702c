// Feeding the analysis thread without stalling the render thread: analysis
// pictures are drawn on the GPU, read into one of three pixel-pack buffers,
// and collected only once their fence has signalled (polled with timeout 0).
// A finished read-back is handed over only while the thread is idle; others
// are dropped, so at most one picture ever waits.
#include <GL/glew.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "fx/fault_injection.h"
#include "fx/gl/fullscreen.h"
#include "fx/gl/state.h"
#include "fx/subject/subject.h"

namespace fx {

namespace {

constexpr int32_t kFaceSide = 128;
constexpr size_t kFaceBytes = kFaceSide * kFaceSide * 4;
constexpr double kReadbackInterval = 1.0 / 30.0;

}  // namespace

void Subject::collectReadbacks() {
    for (int slot = 0; slot < 3; ++slot) {
        if (!fences[slot]) continue;
        const GLenum status = glClientWaitSync(fences[slot], 0, 0);
        if (status != GL_ALREADY_SIGNALED && status != GL_CONDITION_SATISFIED) continue;
        glDeleteSync(fences[slot]);
        fences[slot] = nullptr;
        const size_t bytes = static_cast<size_t>(slotWidth[slot]) * static_cast<size_t>(slotHeight[slot]) * 4 +
                             (slotHasFace[slot] ? kFaceBytes : 0);
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (framePending || busy) continue;  // the thread has a picture: drop this one
            // Room for the copy is made before the buffer is mapped: a failed
            // allocation must not leave the buffer mapped for good.
            if (faultHits(Fault::ReadbackAllocation)) throw std::bad_alloc();
            framePixels.reserve(bytes);
        }
        glBindBuffer(GL_PIXEL_PACK_BUFFER, packBuffers[slot]);
        const void* mapped = glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, static_cast<GLsizeiptr>(bytes), GL_MAP_READ_BIT);
        if (!mapped) {
            glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
            continue;
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            // The storage reserved above is large enough: assign() allocates nothing.
            const auto* begin = static_cast<const uint8_t*>(mapped);
            framePixels.assign(begin, begin + bytes);
            frameWidth = slotWidth[slot];
            frameHeight = slotHeight[slot];
            frameHasFace = slotHasFace[slot];
            std::copy(slotFaceRegion[slot], slotFaceRegion[slot] + 4, frameFaceRegion);
            frameCaptureTime = slotCaptureTime[slot];
            framePending = true;
        }
        glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
        wake.notify_one();
        glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    }
}

void Subject::issueReadback(uint32_t inputTexture, float maxU, float maxV, bool inputAlphaMode, bool faceCrop,
                            double time, uint32_t outputFbo, bool threadIdle) {
    const bool crop = faceCrop && haveResult && info.hasPerson;
    int slot = -1;
    for (int i = 0; i < 3 && slot < 0; ++i) {
        if (!fences[i]) slot = i;
    }
    const bool due = lastReadbackTime < 0.0 || time - lastReadbackTime >= kReadbackInterval || time < lastReadbackTime;
    if (slot < 0 || inputAlphaMode || !threadIdle || !due) {
        // Keep the crop target ready for the next read-back.
        if (crop) faceTarget.ensure(kFaceSide, kFaceSide, GL_RGBA8, true, false);
        return;
    }
    if (crop && !faceTarget.ensure(kFaceSide, kFaceSide, GL_RGBA8, true, false)) return;
    if (!analysisTarget.ensure(analysisWidth, analysisHeight, GL_RGBA8, true, false)) return;
    lastReadbackTime = time;

    // The analysis picture always shows the whole frame.
    preparePass();
    glUseProgram(downProgram.id);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, inputTexture);
    const int32_t in = downProgram.uniform("uIn");
    if (in >= 0) glUniform1i(in, 0);
    const int32_t max = downProgram.uniform("uMax");
    if (max >= 0) glUniform2f(max, maxU, maxV);
    analysisTarget.bind(outputFbo);
    glViewport(0, 0, analysisWidth, analysisHeight);
    const int32_t roi = downProgram.uniform("uRoi");
    if (roi >= 0) glUniform4f(roi, 0.0f, 0.0f, 1.0f, 1.0f);
    const int32_t step = downProgram.uniform("uStep");
    if (step >= 0)
        glUniform2f(step, 1.0f / static_cast<float>(analysisWidth), 1.0f / static_cast<float>(analysisHeight));
    drawFullscreen(vertexArray);

    float region[4];
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::copy(faceRegion, faceRegion + 4, region);
    }
    if (crop) {
        faceTarget.bind(outputFbo);
        glViewport(0, 0, kFaceSide, kFaceSide);
        if (roi >= 0) glUniform4f(roi, region[0], region[1], region[2], region[3]);
        if (step >= 0) glUniform2f(step, region[2] * (1.0f / kFaceSide), region[3] * (1.0f / kFaceSide));
        drawFullscreen(vertexArray);
    }

    prepareReadback(packBuffers[slot]);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, analysisTarget.fbo);
    glReadPixels(0, 0, analysisWidth, analysisHeight, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    if (crop) {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, faceTarget.fbo);
        const auto offset = static_cast<uintptr_t>(analysisWidth) * static_cast<uintptr_t>(analysisHeight) * 4;
        glReadPixels(0, 0, kFaceSide, kFaceSide, GL_RGBA, GL_UNSIGNED_BYTE, reinterpret_cast<void*>(offset));
    }
    finishTransfer();
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);

    fences[slot] = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    slotWidth[slot] = analysisWidth;
    slotHeight[slot] = analysisHeight;
    slotHasFace[slot] = crop;
    std::copy(region, region + 4, slotFaceRegion[slot]);
    slotCaptureTime[slot] = time;
}

}  // namespace fx
