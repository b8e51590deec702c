#include "fx/subject/readback_ring.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>

#include "fx/gl/fullscreen.h"
#include "fx/gl/sampler.h"
#include "fx/gl/shader_source.h"
#include "fx/gl/state.h"
#include "fx/gl/worker_readback.h"
#include "fx/subject/face.h"

namespace fx {

namespace {

constexpr double kReadbackInterval = 1.0 / 30.0;
// The largest analysis picture and its figures' crops, the people picture
// and a face crop, RGBA bytes.
constexpr size_t kPackBufferBytes = size_t{kAnalysisWidth} * kSquareAnalysisHeight * 4 * (1 + kMaxCropsPerPicture) +
                                    kPeoplePictureBytes + kFaceCropBytes;

// The part of a frame of `frameAspect` (width over height) that the people
// picture shows, `tile` of the tiles it has (x, y, w, h; one tile unless the
// frame is wider than the picture), and where it lies in the picture in
// whole pixels: as large as it fits with its shape kept, in the middle. A
// person squeezed across is a shape the detector knows less well. Returns
// the number of tiles.
int32_t peopleTile(float frameAspect, int32_t tile, float (&region)[4], int32_t (&viewport)[4]) {
    constexpr int32_t w = PersonDetector::kWidth, h = PersonDetector::kHeight;
    const float pictureAspect = static_cast<float>(w) / static_cast<float>(h);
    const int32_t tiles = frameAspect > pictureAspect ? 2 : 1;
    // Two tiles at most, overlapping by half the frame at least.
    const float across = tiles == 1 ? 1.0f : std::max(0.5f, pictureAspect / frameAspect);
    region[0] = (tile % tiles == 0) ? 0.0f : 1.0f - across;
    region[1] = 0.0f;
    region[2] = across;
    region[3] = 1.0f;
    const float tileAspect = frameAspect * across;
    if (tileAspect >= pictureAspect) {
        const int32_t rows = std::clamp(static_cast<int32_t>(std::lround(w / tileAspect)), 1, h);
        viewport[0] = 0, viewport[1] = (h - rows) / 2, viewport[2] = w, viewport[3] = rows;
    } else {
        const int32_t columns = std::clamp(static_cast<int32_t>(std::lround(h * tileAspect)), 1, w);
        viewport[0] = (w - columns) / 2, viewport[1] = 0, viewport[2] = columns, viewport[3] = h;
    }
    return tiles;
}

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
    if (packBuffers[0]) glDeleteBuffers(kPackSlots, packBuffers);
    std::fill(packBuffers, packBuffers + kPackSlots, 0u);
    analysisTarget.destroy();
    peopleTarget.destroy();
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
    lastPeopleTime = -1.0;
    nextPeopleTile = 0;
}

int ReadbackRing::inFlight() const {
    return static_cast<int>(std::count_if(fences, fences + kPackSlots, [](const __GLsync* f) { return f != nullptr; }));
}

void ReadbackRing::collect(AnalysisWorker& worker) {
    // Of the read-backs that have arrived, the worker gets the one issued
    // last; the older ones show a moment it no longer needs.
    int newest = -1;
    bool droppedPeople = false;
    for (int slot = 0; slot < kPackSlots; ++slot) {
        if (!takeSignalledFence(fences[slot])) continue;
        if (newest >= 0 && issueOrder[slot] < issueOrder[newest]) {
            droppedPeople = droppedPeople || notes[slot].hasPeoplePicture;
            continue;
        }
        if (newest >= 0) droppedPeople = droppedPeople || notes[newest].hasPeoplePicture;
        newest = slot;
    }
    if (newest < 0) return;
    const PictureNote& note = notes[newest];
    const size_t bytes = static_cast<size_t>(note.width) * static_cast<size_t>(note.height) * 4 *
                             static_cast<size_t>(1 + note.crops.count) +
                         (note.hasPeoplePicture ? kPeoplePictureBytes : 0) + (note.hasFaceCrop ? kFaceCropBytes : 0);
    const bool handed = handOverReadback(worker, packBuffers[newest], bytes,
                                         [&note](AnalysisExchange& shared) { shared.picture = note; });
    droppedPeople = droppedPeople || (!handed && note.hasPeoplePicture);
    // The detector's picture that no one will see is due again at once.
    if (droppedPeople) lastPeopleTime = -1.0;
}

void ReadbackRing::issue(const ReadbackRequest& request, const float (&faceRegion)[4], const FigureCrops& crops,
                         bool wanted, uint32_t vertexArray) {
    const bool crop = request.faceCrop;
    int slot = -1;
    for (int i = 0; i < kPackSlots && slot < 0; ++i) {
        if (!fences[i]) slot = i;
    }
    const double time = request.time;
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
    if (!peopleTarget.ensure(PersonDetector::kWidth, PersonDetector::kHeight, GL_RGBA8, true, false)) return;
    int32_t peopleAt[4] = {0, 0, PersonDetector::kWidth, PersonDetector::kHeight};
    float tile[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    const int32_t tiles = peopleTile(request.frameAspect, nextPeopleTile, tile, peopleAt);
    const bool people =
        lastPeopleTime < 0.0 || time - lastPeopleTime >= kPeopleInterval / tiles || time < lastPeopleTime;
    lastTime = time;
    if (people) lastPeopleTime = time;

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
    const int32_t cropCount = std::min(crops.count, static_cast<int32_t>(kMaxCropsPerPicture));
    for (int32_t crop = 0; crop < cropCount; ++crop) {
        const float(&region)[4] = crops.regions[crop];
        glViewport(0, height * (1 + crop), width, height);
        downProgram.set("uRoi", region);
        downProgram.set("uStep", region[2] / static_cast<float>(width), region[3] / static_cast<float>(height));
        drawFullscreen(vertexArray);
    }

    if (people) {
        nextPeopleTile = (nextPeopleTile + 1) % tiles;
        peopleTarget.bind(request.outputFbo);
        clearToNothing();
        glViewport(peopleAt[0], peopleAt[1], peopleAt[2], peopleAt[3]);
        downProgram.set("uRoi", tile);
        downProgram.set("uStep", tile[2] / static_cast<float>(peopleAt[2]), tile[3] / static_cast<float>(peopleAt[3]));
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
    const int32_t rows = height * (1 + cropCount);
    glReadPixels(0, 0, width, rows, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    auto offset = static_cast<uintptr_t>(width) * static_cast<uintptr_t>(rows) * 4;
    if (people) {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, peopleTarget.fbo);
        glReadPixels(0, 0, PersonDetector::kWidth, PersonDetector::kHeight, GL_RGBA, GL_UNSIGNED_BYTE,
                     reinterpret_cast<void*>(offset));
        offset += kPeoplePictureBytes;
    }
    if (crop) {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, faceTarget.fbo);
        glReadPixels(0, 0, kFaceCropSize, kFaceCropSize, GL_RGBA, GL_UNSIGNED_BYTE, reinterpret_cast<void*>(offset));
    }
    fences[slot] = finishReadback();
    issueOrder[slot] = ++issued;
    PictureNote& note = notes[slot];
    note.width = width;
    note.height = height;
    note.crops = crops;
    note.crops.count = cropCount;
    note.hasPeoplePicture = people;
    std::copy(tile, tile + 4, note.peopleTile);
    note.peopleRegion[0] = static_cast<float>(peopleAt[0]) / PersonDetector::kWidth;
    note.peopleRegion[1] = static_cast<float>(peopleAt[1]) / PersonDetector::kHeight;
    note.peopleRegion[2] = static_cast<float>(peopleAt[2]) / PersonDetector::kWidth;
    note.peopleRegion[3] = static_cast<float>(peopleAt[3]) / PersonDetector::kHeight;
    note.hasFaceCrop = crop;
    std::copy(faceRegion, faceRegion + 4, note.faceRegion);
    note.captureTime = time;
}

}  // namespace fx
