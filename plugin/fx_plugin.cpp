#include "plugin/fx_plugin.h"

#include <GL/glew.h>

#include <cmath>

#include "fx/effect/frame_context.h"
#include "fx/gl/fullscreen.h"
#include "fx/gl/sampler.h"
#include "fx/gl/shader_source.h"
#include "fx/gl/state.h"
#include "plugin/clock.h"
#include "fx/log.h"

namespace fx {

namespace {

// The host's texture may be larger than its picture, so it is sampled through uMax.
const char* const kCopyBody = R"(
in vec2 vUV;
out vec4 fragColor;
uniform sampler2D uIn;
uniform vec2 uMax;

void main() {
    fragColor = fxPicture(uIn, vUV, uMax);
}
)";

// Mix at or below this draws the input through and skips the look.
constexpr float kPassthroughMix = 0.002f;

}  // namespace

FxPlugin::FxPlugin(const EffectInfo& look) : CFFGLPlugin(false), lookInfo(look) {
    SetMinInputs(1);
    SetMaxInputs(1);
    declareParameters();
    if (lookInfo.create) effect.reset(lookInfo.create());
}

// Memory only: GL objects went in DeInitGL, on the GL thread.
FxPlugin::~FxPlugin() { effect.reset(); }

uint32_t FxPlugin::InitGL(const ffgl::Viewport& viewport) {
    // Messages queued before the first initialisation reach the host first.
    flushLog();
    SetViewport(viewport);
    drainGlErrors();
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, maxViewport);
    bool ready = false;
    {
        const HostStateGuard hostState;

        const unsigned char white = 255;
        ready = ensureVertexArray(vertexArray) && pictureSampler.create() &&
                copyProgram.link(kFullscreenVertexSource, buildFragmentSource(kCopyBody).c_str(), "copy") &&
                whiteMask.create(1, 1, GL_R8, true, false, &white) && (!effect || effect->init()) &&
                (!usesSubject() || subject.init());
    }
    glReady = ready;
    if (ready) return ffgl::kSuccess;
    logMessage("%s: GL init failed", lookInfo.name);
    return ffgl::kFailure;
}

uint32_t FxPlugin::DeInitGL() {
    const HostStateGuard hostState;
    if (effect) effect->release();
    subject.release();
    copyProgram.destroy();
    deleteVertexArray(vertexArray);
    whiteMask.destroy();
    pictureSampler.destroy();
    glReady = false;
    return ffgl::kSuccess;
}

void FxPlugin::SetBeatInfo(float newBpm, float newBarPhase) {
    if (std::isfinite(newBpm) && newBpm > 0.0f && newBpm < 1000.0f) bpm.store(newBpm, std::memory_order_relaxed);
    if (std::isfinite(newBarPhase) && std::fabs(newBarPhase) < 1000000.0f) {
        const float phase = newBarPhase - std::floor(newBarPhase);
        // Float rounding can land a tiny negative phase on exactly 1.
        barPhase.store(phase >= 0.0f && phase < 1.0f ? phase : 0.0f, std::memory_order_relaxed);
    }
}

uint32_t FxPlugin::ProcessOpenGL(const ffgl::FrameRecord* frame) {
    flushLog();
    if (!glReady || !effect || !frame || frame->inputTextureCount == 0 || !frame->inputTextures) return ffgl::kFailure;
    const ffgl::TextureRecord* input = frame->inputTextures[0];
    // A picture larger than its texture is a host fault, not something to stretch.
    if (!input || !input->handle || !input->width || !input->height || input->hardwareWidth < input->width ||
        input->hardwareHeight < input->height)
        return ffgl::kFailure;
    // Names that are no texture or framebuffer would leave our own targets
    // bound for the look to draw into, and for the host to find afterwards.
    if (!glIsTexture(input->handle) || (frame->hostFbo && !glIsFramebuffer(frame->hostFbo))) return ffgl::kFailure;

    // The host's time when it sets one, so that an offline export gets the
    // same pictures for the same times; the process clock otherwise.
    const double now = instanceClockSeconds(HostTime());
    const double delta = advanceInstanceClock(now, timeOrigin, lastTime);
    // A viewport GL cannot render is as bad as an empty one.
    const ffgl::Viewport viewport = CurrentViewport();
    if (viewport.width == 0 || viewport.height == 0 || static_cast<int64_t>(viewport.width) > maxViewport[0] ||
        static_cast<int64_t>(viewport.height) > maxViewport[1])
        return ffgl::kFailure;

    // Right after the name queries above, which have already waited for the
    // driver. A frame stopped part-way by an exception hands the context back
    // too; the dispatcher reports the failure.
    const HostStateGuard hostState(frame->hostFbo);
    renderFrame(*frame, *input, viewport, hostState.host().srgbWrites(), now, delta);
    return ffgl::kSuccess;
}

// The frame's passes, into the host's framebuffer at its viewport.
void FxPlugin::renderFrame(const ffgl::FrameRecord& frame, const ffgl::TextureRecord& input,
                           const ffgl::Viewport& viewport, bool hostSrgbWrites, double now, double delta) {
    FrameContext context;
    context.x = static_cast<int32_t>(viewport.x);
    context.y = static_cast<int32_t>(viewport.y);
    context.width = static_cast<int32_t>(viewport.width);
    context.height = static_cast<int32_t>(viewport.height);
    context.time = now - timeOrigin;
    context.delta = delta;
    context.frame = frameCounter++;
    context.bpm = bpm.load(std::memory_order_relaxed);
    context.barPhase = barPhase.load(std::memory_order_relaxed);
    context.inputTexture = input.handle;
    context.inputSampler = pictureSampler.id;
    context.maxUV[0] = static_cast<float>(input.width) / static_cast<float>(input.hardwareWidth);
    context.maxUV[1] = static_cast<float>(input.height) / static_cast<float>(input.hardwareHeight);
    context.maskTexture = whiteMask.id;
    context.personActive = false;
    context.subject = &subject.shown();
    context.outputFbo = frame.hostFbo;
    context.outputSrgbWrites = hostSrgbWrites;
    // Each value is read once: the look, the analysis and the passthrough test
    // all see the same settings for the whole frame, whatever a UI thread sets
    // meanwhile.
    for (size_t index = 0; index < values.size(); ++index)
        frameValues[index] = values[index].load(std::memory_order_relaxed);
    context.params = frameValues.data();
    context.mix = frameValues[static_cast<size_t>(mixIndex)];

    if (kPassthroughMix < context.mix) {
        if (wasPassthrough) {
            effect->resume();
            wasPassthrough = false;
        }
        if (usesSubject() && effect->wantsSubject(frameValues.data())) {
            // Halves away from zero: a host may store 2.5, which means Whole Frame.
            const auto mode = static_cast<PersonMode>(std::lround(frameValues[static_cast<size_t>(personIndex)]));
            SubjectSettings settings;
            settings.mode = mode;
            settings.edgeSoft = frameValues[static_cast<size_t>(edgeSoftIndex)];
            settings.faceCrop = (lookInfo.flags & SubjectFaceCrop) != 0;
            subject.update(context, settings, now);
            // Without a mask of its own the analysis counts every pixel as the performer.
            if (subject.mask().texture()) context.maskTexture = subject.mask().texture();
            context.personActive = mode != PersonMode::WholeFrame;
        } else {
            subject.rest(context, now);
        }
        effect->render(context);
    } else {
        subject.rest(context, now);
        drawPassthrough(context);
        wasPassthrough = true;
    }
}

bool FxPlugin::usesSubject() const { return (lookInfo.flags & UsesSubject) != 0; }

void FxPlugin::drawPassthrough(const FrameContext& context) {
    // The host may draw its layer into a region of a larger framebuffer.
    glBindFramebuffer(GL_FRAMEBUFFER, context.outputFbo);
    glViewport(context.x, context.y, context.width, context.height);
    prepareHostPass(context.outputSrgbWrites);
    glUseProgram(copyProgram.id);
    bindPicture(0, context.inputTexture, context.inputSampler);
    copyProgram.setSampler("uIn", 0);
    copyProgram.set("uMax", context.maxUV[0], context.maxUV[1]);
    drawFullscreen(vertexArray);
}

}  // namespace fx
