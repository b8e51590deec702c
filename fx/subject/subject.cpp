// The render thread's half of the subject analysis: initialisation, the
// per-frame update, the smoothing of the published measurements and the mask
// the look samples. The read-back ring is in readback.cpp, the analysis thread
// in analysis_thread.cpp.
#include "fx/subject/subject.h"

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

constexpr int32_t kMaskMaxSide = 1280;
// The largest analysis picture plus a face crop, RGBA bytes.
constexpr size_t kPackBufferBytes = size_t{kAnalysisWidth} * kSquareAnalysisHeight * 4 + kFaceCropBytes;

// 1 - e^(-rate * delta), the exponential in double, the rest in float.
float settleFactor(double rate, double delta) {
    if (delta < 0.0) return 0.0f;
    return 1.0f - static_cast<float>(std::exp(-rate * delta));
}

void approach(float* value, const float* goal, int count, float k) {
    for (int c = 0; c < count; ++c) value[c] += (goal[c] - value[c]) * k;
}

// Moves the positions among the measurements (box, head centre, and the face
// once there is one) by (dx, dy) texture units; sizes stay.
void moveGeometry(SubjectInfo& geometry, float dx, float dy) {
    geometry.box[0] += dx;
    geometry.box[2] += dx;
    geometry.box[1] += dy;
    geometry.box[3] += dy;
    geometry.head[0] += dx;
    geometry.head[1] += dy;
    if (geometry.face[2] > 0.0f) {
        geometry.face[0] += dx;
        geometry.face[2] += dx;
        geometry.face[1] += dy;
        geometry.face[3] += dy;
    }
}

}  // namespace

MaskSize maskSizeFor(int32_t outputWidth, int32_t outputHeight) {
    // 64-bit products: a host may announce absurd viewports.
    const int64_t width = outputWidth;
    const int64_t height = outputHeight;
    int64_t w = height > width ? std::min(width, width * kMaskMaxSide / std::max<int64_t>(height, 1))
                               : std::min<int64_t>(width, kMaskMaxSide);
    w = std::max<int64_t>(w, 1);
    const int64_t h = std::max<int64_t>(1, height * w / std::max<int64_t>(width, 1));
    return {static_cast<int32_t>(w), static_cast<int32_t>(std::min<int64_t>(h, INT32_MAX))};
}

int32_t analysisHeightFor(int32_t outputWidth, int32_t outputHeight) {
    const float aspect = static_cast<float>(outputWidth) / static_cast<float>(std::max(outputHeight, 1));
    return aspect >= 1.3f ? kWideAnalysisHeight : kSquareAnalysisHeight;
}

Subject::~Subject() { worker.stop(); }

bool Subject::init() {
    ready = false;
    if (!ensureVertexArray(vertexArray)) return false;
    if (!downProgram.link(kFullscreenVertexSource, buildFragmentSource(kWorkerPictureBody).c_str(), "subject-down"))
        return false;
    if (!refineProgram.link(kFullscreenVertexSource, buildFragmentSource(kSubjectRefineBody).c_str(), "subject-refine"))
        return false;
    if (!alphaProgram.link(kFullscreenVertexSource, buildFragmentSource(kSubjectAlphaBody).c_str(), "subject-alpha"))
        return false;
    if (!pictureSampler.create()) return false;

    maskUpload.create(kAnalysisWidth, kWideAnalysisHeight, GL_R8, true, false);

    glGenBuffers(kPackSlots, packBuffers);
    for (int slot = 0; slot < kPackSlots; ++slot) {
        glBindBuffer(GL_PIXEL_PACK_BUFFER, packBuffers[slot]);
        glBufferData(GL_PIXEL_PACK_BUFFER, static_cast<GLsizeiptr>(kPackBufferBytes), nullptr, GL_STREAM_READ);
        fences[slot] = nullptr;
    }
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);

    ready = true;
    lastReadbackTime = -1.0;
    return true;
}

void Subject::update(uint32_t inputTexture, float maxU, float maxV, int32_t width, int32_t height, int32_t modeValue,
                     float edgeSoft, bool faceCrop, double time, double delta, uint32_t outputFbo) {
    if (!ready) return;
    const PersonMode mode = static_cast<PersonMode>(modeValue);
    const MaskSize mask = maskSizeFor(width, height);
    const float aspect = static_cast<float>(width) / static_cast<float>(std::max(height, 1));

    if (mode == PersonMode::WholeFrame) {
        maskTarget.destroy();
        settled.hasPerson = false;
        info.hasPerson = false;
        rest();
        return;
    }
    if (resting) resume();

    analysisWidth = kAnalysisWidth;
    analysisHeight = analysisHeightFor(width, height);

    if (!worker.running()) startAnalysis(analysisHeight);

    collectReadbacks();
    worker.withShared([aspect](AnalysisExchange& shared) { shared.frameAspect = aspect; });
    const bool workerIdle = worker.idle();
    issueReadback(inputTexture, maxU, maxV, mode == PersonMode::InputAlpha, faceCrop, time, outputFbo, workerIdle);
    consumeResult(mode, time);
    if (haveResult) smooth(delta);

    const MaskSource source = maskSource(mode);
    // Only the network's mask lags behind the picture; the input's alpha is
    // the current frame's own.
    displacement[0] = displacement[1] = 0.0f;
    if (source == MaskSource::Network) maskDisplacement(motion, time, displacement);
    publishInfo();
    renderMask(inputTexture, maxU, maxV, source, edgeSoft, mask.width, mask.height, outputFbo);
}

void Subject::rest() { resting = true; }

void Subject::resume() {
    resting = false;
    // Read-backs in flight, a picture waiting and the result in hand all show
    // the stage as it was before the rest; a picture in processing is let
    // finish, its result dropped by its epoch. The next picture is taken at
    // once, and until its result arrives the mask is what no result draws.
    for (auto& fence : fences) {
        if (fence) glDeleteSync(fence);
        fence = nullptr;
    }
    // Dropped before the epoch moves on, so that the thread cannot take a
    // picture of the old stage as one of the new.
    worker.dropWaiting();
    worker.withShared([](AnalysisExchange& shared) { ++shared.epoch; });
    haveResult = false;
    settled = SubjectInfo{};
    goal = SubjectInfo{};
    info = SubjectInfo{};
    motion = MaskMotion{};
    lastReadbackTime = -1.0;
}

Subject::MaskSource Subject::maskSource(PersonMode mode) const {
    if (mode == PersonMode::InputAlpha) return MaskSource::Alpha;
    if (!haveResult) return MaskSource::Clear;
    return (mode == PersonMode::Auto && settled.inputHasAlpha) ? MaskSource::Alpha : MaskSource::Network;
}

void Subject::consumeResult(PersonMode mode, double time) {
    SubjectInfo result;
    MaskMotion resultMoves;
    bool current = false;
    worker.newResult(consumedSerial, [&](const AnalysisExchange& shared) {
        const AnalysisResult& published = shared.result;
        if (published.mask.empty() || published.epoch != shared.epoch) return;
        if (maskUpload.width != published.width || maskUpload.height != published.height)
            maskUpload.create(published.width, published.height, GL_R8, true, false);
        glBindTexture(GL_TEXTURE_2D, maskUpload.id);
        // The host's pixel store would have GL read past the end of the mask.
        prepareUpload();
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, published.width, published.height, GL_RED, GL_UNSIGNED_BYTE,
                        published.mask.data());
        finishTransfer();
        glBindTexture(GL_TEXTURE_2D, 0);
        result = published.measured;
        resultMoves = published.motion;
        current = true;
    });
    if (!current) return;
    settled.hasPerson = result.hasPerson;
    if (!haveResult) {
        // The first result after init is taken whole, with nothing to smooth from.
        settled = result;
    } else {
        settled.hasFace = result.hasFace;
        settled.faceScore = result.faceScore;
        settled.coverage = result.coverage;
        settled.motion = result.motion;
        settled.inputHasAlpha = result.inputHasAlpha;
        if (maskSource(mode) == MaskSource::Network) {
            // The smoothing follows the figure from the old picture's capture
            // to the new one's, so that what the look sees does not jump back
            // when the newer picture arrives.
            float before[2], after[2];
            maskDisplacement(motion, time, before);
            maskDisplacement(resultMoves, time, after);
            moveGeometry(settled, before[0] - after[0], before[1] - after[1]);
        }
    }
    goal = result;
    motion = resultMoves;
    haveResult = true;
}

void Subject::publishInfo() {
    info = settled;
    if (displacement[0] == 0.0f && displacement[1] == 0.0f) return;
    moveGeometry(info, displacement[0], displacement[1]);
    for (float& edge : info.box) edge = std::clamp(edge, 0.0f, 1.0f);
    info.head[0] = std::clamp(info.head[0], 0.0f, 1.0f);
    info.head[1] = std::clamp(info.head[1], 0.0f, 1.0f);
}

void Subject::smooth(double delta) {
    // Geometry settles with a time constant of 1/14 s, luma with 1/3 s,
    // whatever the frame rate.
    const float k = settleFactor(14.0, delta);
    const float k2 = settleFactor(3.0, delta);
    approach(settled.box, goal.box, 4, k);
    if (goal.hasFace) {
        if (settled.face[2] > 0.0f) {
            approach(settled.face, goal.face, 4, k);
        } else {
            std::copy(goal.face, goal.face + 4, settled.face);
        }
    }
    approach(settled.head, goal.head, 3, k);
    approach(settled.personLuma, goal.personLuma, 3, k2);
    approach(settled.frameLuma, goal.frameLuma, 3, k2);
}

void Subject::renderMask(uint32_t inputTexture, float maxU, float maxV, MaskSource source, float edgeSoft,
                         int32_t maskWidth, int32_t maskHeight, uint32_t outputFbo) {
    if (!maskTarget.ensure(maskWidth, maskHeight, GL_R8, true, false)) {
        glBindFramebuffer(GL_FRAMEBUFFER, outputFbo);
        return;
    }
    maskTarget.bind(outputFbo);
    glViewport(0, 0, maskWidth, maskHeight);
    preparePass();

    switch (source) {
        case MaskSource::Alpha: {
            glUseProgram(alphaProgram.id);
            bindPicture(0, inputTexture, pictureSampler.id);
            alphaProgram.setSampler("uIn", 0);
            alphaProgram.set("uMax", maxU, maxV);
            drawFullscreen(vertexArray);
            break;
        }
        case MaskSource::Network: {
            glUseProgram(refineProgram.id);
            bindOwnTexture(0, maskUpload.id);
            refineProgram.setSampler("uMask", 0);
            bindPicture(1, inputTexture, pictureSampler.id);
            refineProgram.setSampler("uIn", 1);
            refineProgram.set("uMax", maxU, maxV);
            refineProgram.set("uMaskSize", static_cast<float>(maskUpload.width), static_cast<float>(maskUpload.height));
            refineProgram.set("uSoft", edgeSoft);
            refineProgram.set("uShift", displacement[0], displacement[1]);
            drawFullscreen(vertexArray);
            break;
        }
        case MaskSource::Clear:
            // No result yet: the look sees no person anywhere.
            glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
            glClear(GL_COLOR_BUFFER_BIT);
            break;
    }

    bindOwnTexture(1, 0);
    bindOwnTexture(0, 0);
    glUseProgram(0);
    glBindFramebuffer(GL_FRAMEBUFFER, outputFbo);
}

void Subject::release() {
    worker.stop();
    for (auto& fence : fences) {
        if (fence) glDeleteSync(fence);
        fence = nullptr;
    }
    if (packBuffers[0]) glDeleteBuffers(kPackSlots, packBuffers);
    std::fill(packBuffers, packBuffers + kPackSlots, 0u);
    analysisTarget.destroy();
    faceTarget.destroy();
    maskTarget.destroy();
    maskUpload.destroy();
    pictureSampler.destroy();
    downProgram.destroy();
    refineProgram.destroy();
    alphaProgram.destroy();
    deleteVertexArray(vertexArray);
    ready = false;
    haveResult = false;
}

}  // namespace fx
