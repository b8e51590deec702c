// Feeding the analysis thread without stalling the render thread: analysis
// pictures are drawn on the GPU, read into one of kPackSlots pixel-pack buffers,
// and collected only once their fence has signalled (polled with timeout 0).
// A finished read-back is handed over only while the thread is idle; others
// are dropped, so at most one picture ever waits.
#include <GL/glew.h>

#include <algorithm>

#include "fx/gl/fullscreen.h"
#include "fx/gl/sampler.h"
#include "fx/gl/state.h"
#include "fx/gl/worker_readback.h"
#include "fx/subject/face.h"
#include "fx/subject/subject.h"

namespace fx {

namespace {

constexpr double kReadbackInterval = 1.0 / 30.0;

}  // namespace

void Subject::collectReadbacks() {
    for (int slot = 0; slot < kPackSlots; ++slot) {
        if (!takeSignalledFence(fences[slot])) continue;
        const size_t bytes = static_cast<size_t>(slotWidth[slot]) * static_cast<size_t>(slotHeight[slot]) * 4 +
                             (slotHasFace[slot] ? kFaceCropBytes : 0);
        handOverReadback(worker, packBuffers[slot], bytes, [this, slot](AnalysisExchange& shared) {
            shared.picture.width = slotWidth[slot];
            shared.picture.height = slotHeight[slot];
            shared.picture.hasFaceCrop = slotHasFace[slot];
            std::copy(slotFaceRegion[slot], slotFaceRegion[slot] + 4, shared.picture.faceRegion);
            shared.picture.captureTime = slotCaptureTime[slot];
        });
    }
}

void Subject::issueReadback(uint32_t inputTexture, float maxU, float maxV, bool inputAlphaMode, bool faceCrop,
                            double time, uint32_t outputFbo, bool workerIdle) {
    const bool crop = faceCrop && haveResult && info.hasPerson;
    int slot = -1;
    for (int i = 0; i < kPackSlots && slot < 0; ++i) {
        if (!fences[i]) slot = i;
    }
    const bool due = lastReadbackTime < 0.0 || time - lastReadbackTime >= kReadbackInterval || time < lastReadbackTime;
    if (slot < 0 || inputAlphaMode || !workerIdle || !due) {
        // Keep the crop target ready for the next read-back.
        if (crop) faceTarget.ensure(kFaceCropSize, kFaceCropSize, GL_RGBA8, true, false);
        return;
    }
    if (crop && !faceTarget.ensure(kFaceCropSize, kFaceCropSize, GL_RGBA8, true, false)) return;
    if (!analysisTarget.ensure(analysisWidth, analysisHeight, GL_RGBA8, true, false)) return;
    lastReadbackTime = time;

    // The analysis picture always shows the whole frame.
    preparePass();
    glUseProgram(downProgram.id);
    bindPicture(0, inputTexture, pictureSampler.id);
    downProgram.setSampler("uIn", 0);
    downProgram.set("uMax", maxU, maxV);
    analysisTarget.bind(outputFbo);
    glViewport(0, 0, analysisWidth, analysisHeight);
    downProgram.set("uRoi", 0.0f, 0.0f, 1.0f, 1.0f);
    downProgram.set("uStep", 1.0f / static_cast<float>(analysisWidth), 1.0f / static_cast<float>(analysisHeight));
    drawFullscreen(vertexArray);

    float region[4];
    worker.withShared(
        [&region](const AnalysisExchange& shared) { std::copy(shared.faceRegion, shared.faceRegion + 4, region); });
    if (crop) {
        faceTarget.bind(outputFbo);
        glViewport(0, 0, kFaceCropSize, kFaceCropSize);
        downProgram.set("uRoi", region);
        downProgram.set("uStep", region[2] * (1.0f / kFaceCropSize), region[3] * (1.0f / kFaceCropSize));
        drawFullscreen(vertexArray);
    }

    prepareReadback(packBuffers[slot]);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, analysisTarget.fbo);
    glReadPixels(0, 0, analysisWidth, analysisHeight, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    if (crop) {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, faceTarget.fbo);
        const auto offset = static_cast<uintptr_t>(analysisWidth) * static_cast<uintptr_t>(analysisHeight) * 4;
        glReadPixels(0, 0, kFaceCropSize, kFaceCropSize, GL_RGBA, GL_UNSIGNED_BYTE, reinterpret_cast<void*>(offset));
    }
    fences[slot] = finishReadback();
    slotWidth[slot] = analysisWidth;
    slotHeight[slot] = analysisHeight;
    slotHasFace[slot] = crop;
    std::copy(region, region + 4, slotFaceRegion[slot]);
    slotCaptureTime[slot] = time;
}

}  // namespace fx
