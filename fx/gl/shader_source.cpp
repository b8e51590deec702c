/*
 * Holds the GLSL helpers shared by the fragment shaders and joins them with a pass's body into one
 * source text.
 */
#include "fx/gl/shader_source.h"

namespace fx {

// For a picture 100 texels wide in a texture of 128, fxPicture gets maxUV.x = 0.78125 and a half
// texel of 0.5 / 128, so it samples between texel positions 0.5 and 99.5. fxStripe gives 1 while
// the fraction of the period is at most `duty`, else 0.
const char* const kPrelude = R"(
float fxHash12(vec2 p) {
    vec3 p3 = fract(vec3(p.xyx) * 0.1031);
    p3 += dot(p3, p3.yzx + 33.33);
    return fract((p3.x + p3.y) * p3.z);
}

vec2 fxHash22(vec2 p) {
    vec3 p3 = fract(vec3(p.xyx) * vec3(0.1031, 0.1030, 0.0973));
    p3 += dot(p3, p3.yzx + 33.33);
    return fract((p3.xx + p3.yz) * p3.zy);
}

float fxHash11(float p) {
    p = fract(p * 0.1031);
    p *= p + 33.33;
    p *= p + p;
    return fract(p);
}

// Smooth value noise on the unit lattice.
float fxNoise(vec2 p) {
    vec2 i = floor(p);
    vec2 f = fract(p);
    vec2 u = f * f * (3.0 - 2.0 * f);
    return mix(mix(fxHash12(i), fxHash12(i + vec2(1.0, 0.0)), u.x),
               mix(fxHash12(i + vec2(0.0, 1.0)), fxHash12(i + vec2(1.0, 1.0)), u.x), u.y);
}

// BT.709 luma weights.
float fxLuma(vec3 c) { return dot(c, vec3(0.2126, 0.7152, 0.0722)); }

// Premultiplied to straight colour; black where there is (almost) no coverage.
vec3 fxUnpremul(vec4 c) { return c.a > 0.0001 ? c.rgb / c.a : vec3(0.0); }

float fxStripe(float coord, float period, float duty) { return step(fract(coord / period), duty); }

// A sample of the host's picture at uv (0..1 over the picture), which fills the
// lower-left maxUV of its texture. Held to the centres of the outermost picture
// texels, so that neither the padding beyond them nor, with GL_REPEAT, the
// opposite edge is filtered in; and read from level 0, so that mipmaps the host
// made change nothing.
vec4 fxPicture(sampler2D picture, vec2 uv, vec2 maxUV) {
    vec2 halfTexel = 0.5 / vec2(textureSize(picture, 0));
    return textureLod(picture, clamp(uv * maxUV, halfTexel, maxUV - halfTexel), 0.0);
}
)";

// GLSL wants #version ahead of any other code, so the body must not bring its own. The prelude
// precedes the body because GLSL functions must be declared before they are called.
std::string buildFragmentSource(const char* body) {
    std::string source = "#version 410 core\n";
    source += kPrelude;
    source += body;
    return source;
}

}  // namespace fx
