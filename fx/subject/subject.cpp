// The render thread's half of the subject analysis: initialisation, the
// per-frame update, and the stages of the measurements from the worker's
// newest result to what the look sees. The read-back ring is in
// readback_ring.cpp, the analysis thread in analysis_thread.cpp, the mask in
// mask_renderer.cpp.
#include "fx/subject/subject.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>

#include "fx/gl/fullscreen.h"

namespace fx {

namespace {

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

int32_t analysisHeightFor(int32_t outputWidth, int32_t outputHeight) {
    const float aspect = static_cast<float>(outputWidth) / static_cast<float>(std::max(outputHeight, 1));
    return aspect >= 1.3f ? kWideAnalysisHeight : kSquareAnalysisHeight;
}

Subject::~Subject() { analysisWorker.stop(); }

bool Subject::init() {
    ready = false;
    if (!ensureVertexArray(vertexArray)) return false;
    if (!ring.create()) return false;
    if (!maskRenderer.create()) return false;
    ready = true;
    return true;
}

void Subject::update(const FrameContext& frame, const SubjectSettings& settings, double now) {
    if (!ready) return;
    const PersonMode mode = settings.mode;
    if (mode == PersonMode::WholeFrame) {
        // No mask on this frame; the analysis keeps its pace as through any rest.
        maskRenderer.drop();
        rest(frame, now);
        stages.shown.hasPerson = false;
        return;
    }
    if (resting) {
        resting = false;
        const double rested = now - restStart;
        // A clock that stepped back during the rest cannot say how long it was.
        if (!(rested >= 0.0 && rested <= kShortRest)) restartAnalysis();
    }
    lastSettings = settings;

    if (!analysisWorker.running()) startAnalysis(analysisHeightFor(frame.width, frame.height));
    ring.collect(analysisWorker);
    feed(frame, settings, now);
    takeResult(mode, now);
    if (haveResult) smooth(frame.delta);

    MaskPass pass;
    pass.source = maskSource(mode);
    // Only the network's mask lags behind the picture; the input's alpha is
    // the current frame's own.
    carried[0] = carried[1] = 0.0f;
    if (pass.source == MaskSource::Network) {
        maskDisplacement(motion, now, carried);
        for (int32_t crop = 0; crop < taken.crops.count; ++crop)
            maskDisplacement(taken.cropMotions[crop], now, pass.cropShifts[crop]);
    }
    show();
    pass.inputTexture = frame.inputTexture;
    pass.inputSampler = frame.inputSampler;
    std::copy(frame.maxUV, frame.maxUV + 2, pass.maxUV);
    pass.size = maskSizeFor(frame.width, frame.height);
    pass.edgeSoft = settings.edgeSoft;
    std::copy(carried, carried + 2, pass.shift);
    pass.outputFbo = frame.outputFbo;
    maskRenderer.render(pass, vertexArray);
}

void Subject::rest(const FrameContext& frame, double now) {
    if (!ready) return;
    if (!resting) {
        resting = true;
        restStart = now;
    }
    const double rested = now - restStart;
    if (rested >= 0.0 && rested <= kShortRest) keepPace(frame, now);
}

void Subject::keepPace(const FrameContext& frame, double now) {
    // Only an analysis that ran before the rest is kept going through it.
    if (!analysisWorker.running()) return;
    ring.collect(analysisWorker);
    feed(frame, lastSettings, now);
    takeResult(lastSettings.mode, now);
    if (haveResult) smooth(frame.delta);
}

void Subject::feed(const FrameContext& frame, const SubjectSettings& settings, double now) {
    const PersonMode mode = settings.mode;
    const float aspect = static_cast<float>(frame.width) / static_cast<float>(std::max(frame.height, 1));
    float faceRegion[4];
    FigureCrops crops;
    analysisWorker.withShared([aspect, &faceRegion, &crops](AnalysisExchange& shared) {
        shared.frameAspect = aspect;
        std::copy(shared.faceRegion, shared.faceRegion + 4, faceRegion);
        crops = shared.nextCrops;
    });
    ReadbackRequest request;
    request.inputTexture = frame.inputTexture;
    request.inputSampler = frame.inputSampler;
    std::copy(frame.maxUV, frame.maxUV + 2, request.maxUV);
    request.analysisHeight = analysisHeightFor(frame.width, frame.height);
    request.frameAspect = aspect;
    request.faceCrop = settings.faceCrop && haveResult && stages.shown.hasPerson;
    request.time = now;
    request.outputFbo = frame.outputFbo;
    ring.issue(request, faceRegion, crops, mode != PersonMode::InputAlpha && analysisWorker.idle(), vertexArray);
}

void Subject::startAnalysis(int32_t expectedHeight) {
    analysisWorker.withShared([expectedHeight](AnalysisExchange& shared) { shared.expectedHeight = expectedHeight; });
    // Until it starts no picture is analysed; the next update tries again.
    analysisWorker.start([this] { runAnalysis(analysisWorker); }, "analysis thread");
}

void Subject::stop() { analysisWorker.stop(); }

void Subject::restartAnalysis() {
    // Read-backs in flight, a picture waiting and the result in hand all show
    // the stage as it was before the rest; a picture in processing is let
    // finish, its result dropped by its epoch. The next picture is taken at
    // once, and until its result arrives the mask is what no result draws.
    ring.restart();
    // Dropped before the epoch moves on, so that the thread cannot take a
    // picture of the old stage as one of the new.
    analysisWorker.dropWaiting();
    analysisWorker.withShared([](AnalysisExchange& shared) {
        ++shared.epoch;
        shared.nextCrops = FigureCrops{};
    });
    haveResult = false;
    stages = SubjectStages{};
    motion = MaskMotion{};
}

MaskSource Subject::maskSource(PersonMode mode) const {
    if (mode == PersonMode::InputAlpha) return MaskSource::Alpha;
    if (!haveResult) return MaskSource::Clear;
    return (mode == PersonMode::Auto && stages.smoothed.inputHasAlpha) ? MaskSource::Alpha : MaskSource::Network;
}

void Subject::takeResult(PersonMode mode, double now) {
    SubjectInfo result;
    MaskMotion resultMoves;
    bool current = false;
    analysisWorker.newResult(consumed, [&](AnalysisExchange& shared) {
        AnalysisResult& published = shared.result;
        if (published.mask.empty() || published.epoch != shared.epoch) return;
        // Only the bytes' owner changes under the lock: the worker gets the
        // last upload's buffer back to write its next mask into.
        taken.mask.swap(published.mask);
        taken.crops = published.crops;
        for (int32_t crop = 0; crop < published.crops.count; ++crop) {
            taken.cropMasks[crop].swap(published.cropMasks[crop]);
            taken.cropMotions[crop] = published.cropMotions[crop];
        }
        taken.width = published.width;
        taken.height = published.height;
        result = published.measured;
        resultMoves = published.motion;
        current = true;
    });
    if (!current) return;
    maskRenderer.upload(taken);
    SubjectInfo& smoothed = stages.smoothed;
    smoothed.hasPerson = result.hasPerson;
    if (!haveResult) {
        // The first result after init is taken whole, with nothing to smooth from.
        smoothed = result;
    } else {
        smoothed.hasFace = result.hasFace;
        smoothed.faceScore = result.faceScore;
        smoothed.coverage = result.coverage;
        smoothed.motion = result.motion;
        smoothed.inputHasAlpha = result.inputHasAlpha;
        if (maskSource(mode) == MaskSource::Network) {
            // The smoothing follows the figure from the old picture's capture
            // to the new one's, so that what the look sees does not jump back
            // when the newer picture arrives.
            float before[2], after[2];
            maskDisplacement(motion, now, before);
            maskDisplacement(resultMoves, now, after);
            moveGeometry(smoothed, before[0] - after[0], before[1] - after[1]);
        }
    }
    stages.newest = result;
    motion = resultMoves;
    haveResult = true;
}

void Subject::show() {
    SubjectInfo& shown = stages.shown;
    shown = stages.smoothed;
    if (carried[0] == 0.0f && carried[1] == 0.0f) return;
    moveGeometry(shown, carried[0], carried[1]);
    for (float& edge : shown.box) edge = std::clamp(edge, 0.0f, 1.0f);
    shown.head[0] = std::clamp(shown.head[0], 0.0f, 1.0f);
    shown.head[1] = std::clamp(shown.head[1], 0.0f, 1.0f);
}

void Subject::smooth(double delta) {
    // Geometry settles with a time constant of 1/14 s, luma with 1/3 s,
    // whatever the frame rate.
    const float k = settleFactor(14.0, delta);
    const float k2 = settleFactor(3.0, delta);
    SubjectInfo& smoothed = stages.smoothed;
    const SubjectInfo& newest = stages.newest;
    approach(smoothed.box, newest.box, 4, k);
    if (newest.hasFace) {
        if (smoothed.face[2] > 0.0f) {
            approach(smoothed.face, newest.face, 4, k);
        } else {
            std::copy(newest.face, newest.face + 4, smoothed.face);
        }
    }
    approach(smoothed.head, newest.head, 3, k);
    approach(smoothed.personLuma, newest.personLuma, 3, k2);
    approach(smoothed.frameLuma, newest.frameLuma, 3, k2);
}

void Subject::release() {
    analysisWorker.stop();
    ring.destroy();
    maskRenderer.destroy();
    deleteVertexArray(vertexArray);
    ready = false;
    haveResult = false;
}

}  // namespace fx
