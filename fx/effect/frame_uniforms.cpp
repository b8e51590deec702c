// The standard uniforms of a look's pass (see kPassHeader).
#include <GL/glew.h>

#include <algorithm>

#include "fx/effect/frame_context.h"
#include "fx/gl/program.h"
#include "fx/gl/sampler.h"

namespace fx {

namespace {
constexpr int kParamSlots = 32;         // size of uP in the pass header
constexpr int64_t kFrameWrap = 100000;  // keeps uFrame exact as a float
}  // namespace

void Program::uploadFrameUniforms(const FrameContext& frame, int32_t paramCount) {
    glUseProgram(id);
    bindPicture(0, frame.inputTexture, frame.inputSampler);
    setSampler("uIn", 0);
    bindOwnTexture(1, frame.maskTexture);
    setSampler("uMask", 1);

    set("uMax", frame.maxUV[0], frame.maxUV[1]);
    set("uRes", static_cast<float>(frame.width), static_cast<float>(frame.height));
    set("uTime", static_cast<float>(frame.time));
    set("uMix", frame.mix);

    // The look sees its own parameters and 0 in every later slot, never the
    // plugin's own controls that follow them in host order.
    float params[kParamSlots] = {};
    const int count = frame.params ? std::min<int32_t>(paramCount, kParamSlots) : 0;
    for (int i = 0; i < count; ++i) params[i] = frame.params[i];
    setArray(uniform("uP[0]") >= 0 ? "uP[0]" : "uP", params, kParamSlots);

    const SubjectInfo& subject = *frame.subject;
    set("uBox", subject.box);
    set("uHead", subject.head);
    set("uFace", subject.face);
    set("uHasFace", subject.hasFace ? 1.0f : 0.0f);
    set("uHasPerson", subject.hasPerson ? 1.0f : 0.0f);
    set("uPerson", frame.personActive ? 1.0f : 0.0f);
    set("uBeat", frame.barPhase);
    set("uFrame", static_cast<float>(frame.frame % kFrameWrap));
    set("uPLum", subject.personLuma);
    set("uFLum", subject.frameLuma);
}

}  // namespace fx
