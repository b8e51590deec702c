// The standard uniforms of a look's pass (see kPassHeader).
#include <GL/glew.h>

#include <algorithm>

#include "fx/effect/frame_context.h"
#include "fx/gl/program.h"

namespace fx {

namespace {
constexpr int kParamSlots = 32;         // size of uP in the pass header
constexpr int64_t kFrameWrap = 100000;  // keeps uFrame exact as a float
}  // namespace

void Program::uploadFrameUniforms(const FrameContext& frame, int32_t paramCount) {
    glUseProgram(id);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, frame.inputTexture);
    int32_t location = uniform("uIn");
    if (location >= 0) glUniform1i(location, 0);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, frame.maskTexture);
    location = uniform("uMask");
    if (location >= 0) glUniform1i(location, 1);

    location = uniform("uMax");
    if (location >= 0) glUniform2f(location, frame.maxUV[0], frame.maxUV[1]);
    location = uniform("uRes");
    if (location >= 0) glUniform2f(location, static_cast<float>(frame.width), static_cast<float>(frame.height));
    location = uniform("uTime");
    if (location >= 0) glUniform1f(location, static_cast<float>(frame.time));
    location = uniform("uMix");
    if (location >= 0) glUniform1f(location, frame.mix);

    // The look sees its own parameters and 0 in every later slot, never the
    // plugin's own controls that follow them in host order.
    float params[kParamSlots] = {};
    const int count = frame.params ? std::min<int32_t>(paramCount, kParamSlots) : 0;
    for (int i = 0; i < count; ++i) params[i] = frame.params[i];
    location = uniform("uP[0]");
    if (location < 0) location = uniform("uP");
    if (location >= 0) glUniform1fv(location, kParamSlots, params);

    const SubjectInfo& subject = *frame.subject;
    location = uniform("uBox");
    if (location >= 0) glUniform4fv(location, 1, subject.box);
    location = uniform("uHead");
    if (location >= 0) glUniform3fv(location, 1, subject.head);
    location = uniform("uFace");
    if (location >= 0) glUniform4fv(location, 1, subject.face);
    location = uniform("uHasFace");
    if (location >= 0) glUniform1f(location, subject.hasFace ? 1.0f : 0.0f);
    location = uniform("uHasPerson");
    if (location >= 0) glUniform1f(location, subject.hasPerson ? 1.0f : 0.0f);
    location = uniform("uPerson");
    if (location >= 0) glUniform1f(location, frame.personActive ? 1.0f : 0.0f);
    location = uniform("uBeat");
    if (location >= 0) glUniform1f(location, frame.barPhase);
    location = uniform("uFrame");
    if (location >= 0) glUniform1f(location, static_cast<float>(frame.frame % kFrameWrap));
    location = uniform("uPLum");
    if (location >= 0) glUniform3fv(location, 1, subject.personLuma);
    location = uniform("uFLum");
    if (location >= 0) glUniform3fv(location, 1, subject.frameLuma);
}

}  // namespace fx
