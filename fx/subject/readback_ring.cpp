/*
 * Keeps a ring of pixel-pack buffers whose fences are the state everything else turns on: a
 * non-null fence marks a slot in use. Issuing draws the small pictures, starts their transfer into
 * a free slot and leaves a fence and a note there; a later collect polls the fences and uses the
 * note to work out how many bytes to hand to the worker. Creation must come first, since issuing
 * relies on its program and buffers.
 */
#include "fx/subject/readback_ring.h"

#include <GL/glew.h>

#include <algorithm>

#include "fx/gl/fullscreen.h"
#include "fx/gl/sampler.h"
#include "fx/gl/shader_source.h"
#include "fx/gl/state.h"
#include "fx/gl/worker_readback.h"
#include "fx/subject/face.h"

namespace fx {

namespace {

constexpr double kReadbackInterval = 1.0 / 30.0;
// The largest analysis picture, its figures' crops and a search tile of its
// size, and a face crop, RGBA bytes.
constexpr size_t kPackBufferBytes =
    size_t{kAnalysisWidth} * kSquareAnalysisHeight * 4 * (1 + kMaxCropsPerPicture) + kFaceCropBytes;

}  // namespace

// A failed link returns before any buffer is made. Each buffer gets the largest size up front, so
// issuing never has to reallocate one, whatever the picture height or number of crops.
bool ReadbackRing::create() {
    if (!downProgram.link(kFullscreenVertexSource, buildFragmentSource(kWorkerPictureBody).c_str(), "subject-down"))
        return false;
    glGenBuffers(kPackSlots, packBuffers);
    for (int slot = 0; slot < kPackSlots; ++slot) {
        glBindBuffer(GL_PIXEL_PACK_BUFFER, packBuffers[slot]);
        glBufferData(GL_PIXEL_PACK_BUFFER, static_cast<GLsizeiptr>(kPackBufferBytes), nullptr, GL_STREAM_READ);
        fences[slot] = nullptr;
    }
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    lastTime = -1.0;
    return true;
}

void ReadbackRing::destroy() {
    cancel();
    // glGenBuffers fills the whole array at once, so the first name stands for all; the zeroes
    // written next make a repeated call harmless.
    if (packBuffers[0]) glDeleteBuffers(kPackSlots, packBuffers);
    std::fill(packBuffers, packBuffers + kPackSlots, 0u);
    analysisTarget.destroy();
    faceTarget.destroy();
    downProgram.destroy();
}

// Clearing a fence is enough to free its slot: notes and issue orders left behind are read only
// after a new fence has signalled. The pacing time stays, unlike in restart.
void ReadbackRing::cancel() {
    for (auto& fence : fences) {
        if (fence) glDeleteSync(fence);
        fence = nullptr;
    }
}

void ReadbackRing::restart() {
    cancel();
    lastTime = -1.0;
}

int ReadbackRing::inFlight() const {
    return static_cast<int>(std::count_if(fences, fences + kPackSlots, [](const __GLsync* f) { return f != nullptr; }));
}

void ReadbackRing::collect(AnalysisWorker& worker) {
    // Of the read-backs that have arrived, the worker gets the one issued
    // last; the older ones show a moment it no longer needs.
    int newest = -1;
    // Slot numbers say nothing about age, because issue takes the lowest free one. With issue
    // orders 4, 5 and 3 all signalled, slot 1 wins.
    for (int slot = 0; slot < kPackSlots; ++slot) {
        if (!takeSignalledFence(fences[slot])) continue;
        if (newest < 0 || issueOrder[slot] > issueOrder[newest]) newest = slot;
    }
    if (newest < 0) return;
    const PictureNote& note = notes[newest];
    // Must match the layout issue writes: with two crops, three pictures of equal size, then the
    // face crop if there is one.
    const size_t bytes = static_cast<size_t>(note.width) * static_cast<size_t>(note.height) * 4 *
                             static_cast<size_t>(1 + note.crops.pictures()) +
                         (note.hasFaceCrop ? kFaceCropBytes : 0);
    handOverReadback(worker, packBuffers[newest], bytes, [&note](AnalysisExchange& shared) { shared.picture = note; });
}

void ReadbackRing::issue(const ReadbackRequest& request, const float (&faceRegion)[4], const FigureCrops& crops,
                         bool wanted, uint32_t vertexArray) {
    const bool crop = request.faceCrop;
    int slot = -1;
    for (int i = 0; i < kPackSlots && slot < 0; ++i) {
        if (!fences[i]) slot = i;
    }
    const double time = request.time;
    // After a picture at 2.00 s, 2.02 is too early and 2.04 is due. A clock that stepped back also
    // counts as due, or pictures would stop until it caught up.
    const bool due = lastTime < 0.0 || time - lastTime >= kReadbackInterval || time < lastTime;
    if (slot < 0 || !wanted || !due) {
        // Keep the crop target ready for the next read-back.
        if (crop) faceTarget.ensure(kFaceCropSize, kFaceCropSize, GL_RGBA8, true, false);
        return;
    }
    const int32_t width = kAnalysisWidth;
    const int32_t height = request.analysisHeight;
    if (crop && !faceTarget.ensure(kFaceCropSize, kFaceCropSize, GL_RGBA8, true, false)) return;
    // The figures' crops stand on the whole frame's picture, one above the
    // other, so that one read brings them all. The target is always tall
    // enough for every crop, so that a figure coming or going never makes
    // it anew.
    if (!analysisTarget.ensure(width, height * (1 + kMaxCropsPerPicture), GL_RGBA8, true, false)) return;
    // Set only once the targets exist, so a failed attempt is tried again on the next call instead
    // of waiting out the interval.
    lastTime = time;

    // The analysis picture always shows the whole frame.
    preparePass();
    glUseProgram(downProgram.id);
    bindPicture(0, request.inputTexture, request.inputSampler);
    downProgram.setSampler("uIn", 0);
    downProgram.set("uMax", request.maxUV[0], request.maxUV[1]);
    analysisTarget.bind(request.outputFbo);
    glViewport(0, 0, width, height);
    downProgram.set("uRoi", 0.0f, 0.0f, 1.0f, 1.0f);
    downProgram.set("uStep", 1.0f / static_cast<float>(width), 1.0f / static_cast<float>(height));
    drawFullscreen(vertexArray);
    for (int32_t crop = 0; crop < crops.pictures(); ++crop) {
        // Figure crops come first, then search tiles: with a count of 2, index 2 reads
        // searchTiles[0].
        const float(&region)[4] = crop < crops.count ? crops.regions[crop] : crops.searchTiles[crop - crops.count];
        glViewport(0, height * (1 + crop), width, height);
        downProgram.set("uRoi", region);
        // The step shrinks with the region: one half as wide as the frame is sampled at half the
        // spacing.
        downProgram.set("uStep", region[2] / static_cast<float>(width), region[3] / static_cast<float>(height));
        drawFullscreen(vertexArray);
    }

    if (crop) {
        faceTarget.bind(request.outputFbo);
        glViewport(0, 0, kFaceCropSize, kFaceCropSize);
        downProgram.set("uRoi", faceRegion);
        downProgram.set("uStep", faceRegion[2] * (1.0f / kFaceCropSize), faceRegion[3] * (1.0f / kFaceCropSize));
        drawFullscreen(vertexArray);
    }

    prepareReadback(packBuffers[slot]);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, analysisTarget.fbo);
    // Reads just the rows drawn this time, not the full height of the target.
    const int32_t rows = height * (1 + crops.pictures());
    glReadPixels(0, 0, width, rows, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    if (crop) {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, faceTarget.fbo);
        // With a pack buffer bound, the last argument of glReadPixels is a byte offset, so the
        // face crop lands right behind the stacked pictures.
        const auto offset = static_cast<uintptr_t>(width) * static_cast<uintptr_t>(rows) * 4;
        glReadPixels(0, 0, kFaceCropSize, kFaceCropSize, GL_RGBA, GL_UNSIGNED_BYTE, reinterpret_cast<void*>(offset));
    }
    // Comes after both reads, so one fence covers the whole slot.
    fences[slot] = finishReadback();
    issueOrder[slot] = ++issued;
    PictureNote& note = notes[slot];
    note.width = width;
    note.height = height;
    note.crops = crops;
    note.hasFaceCrop = crop;
    std::copy(faceRegion, faceRegion + 4, note.faceRegion);
    note.captureTime = time;
}

}  // namespace fx
