#include "fx/effect/low_blur.h"

#include <GL/glew.h>

#include <algorithm>
#include <string>

#include "fx/gl/fullscreen.h"
#include "fx/gl/sampler.h"
#include "fx/gl/shader_source.h"
#include "fx/gl/state.h"

namespace fx {

namespace {

constexpr int32_t kMinMapSize = 16;

// Nine taps at -1/3, 0 and +1/3 of a map texel around its centre: a small box
// over the texel's footprint, on premultiplied colour so that transparent
// pixels do not darken it.
const char* const kDownBody = R"(
in vec2 vUV;
out vec4 fragColor;

uniform sampler2D uIn;
uniform sampler2D uMask;
uniform vec2 uMax;   // used part of the input texture
uniform vec2 uStep;  // one map texel

void main() {
    vec4 acc = vec4(0.0);
    float m = 0.0;
    for (int j = 0; j < 3; ++j) {
        for (int i = 0; i < 3; ++i) {
            vec2 q = vUV + (vec2(float(i), float(j)) - 1.0) * 0.33 * uStep;
            acc += fxPicture(uIn, q, uMax);
            m += texture(uMask, clamp(q, 0.0, 1.0)).r;
        }
    }
    acc /= 9.0;
    m /= 9.0;
    vec3 c = acc.a > 0.002 ? acc.rgb / acc.a : vec3(0.0);
    fragColor = vec4(dot(c, vec3(0.2126, 0.7152, 0.0722)), m, acc.a, 1.0);
}
)";

// One direction of a separable Gaussian; the weights sum to 1, so alpha stays 1
// and a radius of 0 changes nothing.
const char* const kBlurBody = R"(
in vec2 vUV;
out vec4 fragColor;

uniform sampler2D uSrc;
uniform vec2 uDir;  // one map texel along the axis, times radius / 4

void main() {
    const float weight[5] = float[5](0.2270, 0.1946, 0.1216, 0.0541, 0.0162);
    vec4 acc = texture(uSrc, vUV) * weight[0];
    for (int i = 1; i < 5; ++i) {
        acc += (texture(uSrc, vUV + float(i) * uDir) + texture(uSrc, vUV - float(i) * uDir)) * weight[i];
    }
    fragColor = acc;
}
)";

}  // namespace

bool LowBlur::init() {
    if (!ensureVertexArray(vertexArray)) return false;
    if (!downProgram.link(kFullscreenVertexSource, buildFragmentSource(kDownBody).c_str(), "lowblur-down"))
        return false;
    return blurProgram.link(kFullscreenVertexSource, buildFragmentSource(kBlurBody).c_str(), "lowblur-blur");
}

uint32_t LowBlur::run(const FrameContext& frame, int32_t divisor, float radius, int32_t passes) {
    divisor = std::max(divisor, 1);
    const int32_t w = std::max(kMinMapSize, frame.width / divisor);
    const int32_t h = std::max(kMinMapSize, frame.height / divisor);
    // A failed allocation leaves bind() drawing into the host's framebuffer.
    targetA.ensure(w, h, GL_RGBA16F, true, false);
    targetB.ensure(w, h, GL_RGBA16F, true, false);

    targetA.bind(frame.outputFbo);
    glViewport(0, 0, w, h);
    preparePass();

    glUseProgram(downProgram.id);
    bindPicture(0, frame.inputTexture, frame.inputSampler);
    downProgram.setSampler("uIn", 0);
    bindOwnTexture(1, frame.maskTexture);
    downProgram.setSampler("uMask", 1);
    downProgram.set("uMax", frame.maxUV[0], frame.maxUV[1]);
    downProgram.set("uStep", 1.0f / static_cast<float>(w), 1.0f / static_cast<float>(h));
    drawFullscreen(vertexArray);

    glUseProgram(blurProgram.id);
    blurProgram.setSampler("uSrc", 0);
    for (int32_t pass = 0; pass < passes; ++pass) {
        targetB.bind(frame.outputFbo);
        bindOwnTexture(0, targetA.color.id);
        blurProgram.set("uDir", radius * 0.25f / static_cast<float>(w), 0.0f);
        drawFullscreen(vertexArray);

        targetA.bind(frame.outputFbo);
        bindOwnTexture(0, targetB.color.id);
        blurProgram.set("uDir", 0.0f, radius * 0.25f / static_cast<float>(h));
        drawFullscreen(vertexArray);
    }

    glBindFramebuffer(GL_FRAMEBUFFER, frame.outputFbo);
    glViewport(frame.x, frame.y, frame.width, frame.height);
    return targetA.color.id;
}

void LowBlur::release() {
    downProgram.destroy();
    blurProgram.destroy();
    deleteVertexArray(vertexArray);
    targetA.destroy();
    targetB.destroy();
}

}  // namespace fx
