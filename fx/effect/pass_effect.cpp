#include "fx/effect/pass_effect.h"

#include <GL/glew.h>

#include <string>

#include "fx/effect/frame_uniforms.h"
#include "fx/gl/fullscreen.h"
#include "fx/gl/shader_source.h"
#include "fx/gl/state.h"

namespace fx {

const char* const kPassHeader = R"(
in vec2 vUV;
out vec4 fragColor;

uniform sampler2D uIn;    // the host's input, premultiplied alpha
uniform sampler2D uMask;  // red = person, over the whole output
uniform vec2 uMax;        // used part of the input texture
uniform vec2 uRes;        // output size in pixels
uniform float uTime;      // seconds
uniform float uMix;
uniform float uP[32];     // the look's parameters; 0 past its own
uniform vec4 uBox;        // person box x0, y0, x1, y1
uniform vec3 uHead;       // head centre x, y; radius in picture heights
uniform vec4 uFace;
uniform float uHasFace;
uniform float uHasPerson;
uniform float uPerson;    // 1 when the mask separates a person
uniform float uBeat;      // bar phase
uniform float uFrame;     // frame number modulo 100000
uniform vec3 uPLum;       // person luma at 10 %, 50 %, 90 %
uniform vec3 uFLum;       // frame luma at 10 %, 50 %, 90 %

// Maps a measured luma range onto 0..1; a very narrow range is not stretched
// beyond a span of 0.08.
float autoLevel(float l, vec3 r) {
    return clamp((l - r.x) / max(r.z - r.x, 0.08), 0.0, 1.0);
}

// The host's texture may be larger than its picture, hence uMax.
vec4 srcPM(vec2 uv) { return fxPicture(uIn, uv, uMax); }

vec3 srcRGB(vec2 uv) {
    vec4 c = srcPM(uv);
    return c.a > 0.0001 ? c.rgb / c.a : vec3(0.0);
}

float srcA(vec2 uv) { return srcPM(uv).a; }

// The mask covers the output itself, so it is not scaled by uMax.
float person(vec2 uv) { return texture(uMask, clamp(uv, 0.0, 1.0)).r; }

// Fine vertical stripes whose period follows the output height: 2 pixels up
// to 1280 lines, 3 at 1920. The cosine is taken at the pixel's column index:
// at fragment centres (x + 0.5) a 2-pixel period would sit on its zeros and
// give a flat dimming instead of stripes.
float scanV(vec2 px, float amount) {
    float per = max(2.0, uRes.y / 640.0);
    float s = 0.5 + 0.5 * cos(6.2831853 * floor(px.x) / per);
    return 1.0 - amount * 0.22 * s;
}
)";

const char* const kPassMain = R"(
void main() {
    vec4 o = effect(vUV);
    vec4 s = srcPM(vUV);
    fragColor = mix(s, clamp(o, 0.0, 1.0), clamp(uMix, 0.0, 1.0));
}
)";

bool PassEffect::init() {
    if (!ensureVertexArray(vertexArray)) return false;
    std::string source = buildFragmentSource(kPassHeader);
    source += body;
    source += kPassMain;
    // Compile and link failures are logged under the look's display name.
    if (!program.link(kFullscreenVertexSource, source.c_str(), name)) return false;
    return onInit();
}

void PassEffect::release() {
    onRelease();
    program.destroy();
    deleteVertexArray(vertexArray);
}

void PassEffect::render(const FrameContext& frame) {
    beforeRender(frame);
    glBindFramebuffer(GL_FRAMEBUFFER, frame.outputFbo);
    glViewport(frame.x, frame.y, frame.width, frame.height);
    // The pass overwrites the framebuffer (Mix happens inside the shader), all
    // of the host's viewport whatever draw state the host left.
    prepareHostPass(frame.outputSrgbWrites);
    uploadFrameUniforms(program, frame, paramCount);
    setExtraUniforms(frame, program);
    drawFullscreen(vertexArray);
}

}  // namespace fx
