#include "fx/effect/frame_uniforms.h"

#include <GL/glew.h>

#include <algorithm>

#include "fx/gl/sampler.h"

namespace fx {

namespace {
constexpr int kParamSlots = 32;         // size of uP in the pass header
constexpr int64_t kFrameWrap = 100000;  // keeps uFrame exact as a float
}  // namespace

void uploadFrameUniforms(Program& program, const FrameContext& frame, int32_t paramCount) {
    glUseProgram(program.id);
    bindPicture(0, frame.inputTexture, frame.inputSampler);
    program.setSampler("uIn", 0);
    bindOwnTexture(1, frame.maskTexture);
    program.setSampler("uMask", 1);

    program.set("uMax", frame.maxUV[0], frame.maxUV[1]);
    program.set("uRes", static_cast<float>(frame.width), static_cast<float>(frame.height));
    program.set("uTime", static_cast<float>(frame.time));
    program.set("uMix", frame.mix);

    // The look sees its own parameters and 0 in every later slot, never the
    // plugin's own controls that follow them in host order.
    float params[kParamSlots] = {};
    const int count = frame.params ? std::min<int32_t>(paramCount, kParamSlots) : 0;
    for (int i = 0; i < count; ++i) params[i] = frame.params[i];
    program.setArray("uP", params, kParamSlots);

    const SubjectInfo& subject = *frame.subject;
    program.set("uBox", subject.box);
    program.set("uHead", subject.head);
    program.set("uFace", subject.face);
    program.set("uHasFace", subject.hasFace ? 1.0f : 0.0f);
    program.set("uHasPerson", subject.hasPerson ? 1.0f : 0.0f);
    program.set("uPerson", frame.personActive ? 1.0f : 0.0f);
    program.set("uBeat", frame.barPhase);
    program.set("uFrame", static_cast<float>(frame.frame % kFrameWrap));
    program.set("uPLum", subject.personLuma);
    program.set("uFLum", subject.frameLuma);
}

}  // namespace fx
