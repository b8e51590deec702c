// The mask renderer's fragment bodies. Each declares its own input,
// output and uniforms and is completed by buildFragmentSource.
#include "fx/subject/mask_renderer.h"

#include <string>

namespace fx {

namespace {

// What the two up-sampling passes share, put in front of each: the weight of
// one mask texel, by its distance `d` in texels from the output pixel's place
// and by how alike the input looks at the output pixel (`g`) and where the
// texel's content lies now (`gc`); and the cut of the up-sampled value by
// Edge Soft.
const char* const kBilateralHelpers = R"(
float bilateralWeight(vec2 d, vec3 g, vec3 gc) {
    float ws = exp(-dot(d, d) * 0.78);
    vec3 dg = g - gc;
    float wr = exp(-dot(dg, dg) * 40.0);
    return ws * (wr + 0.02);
}

float softEdge(float m, float soft) {
    float s = 0.03 + 0.45 * soft;
    return smoothstep(0.5 - s, 0.5 + s, m);
}
)";

// Joint bilateral up-sampling: each output pixel averages the 4 x 4 nearest
// mask texels, weighted by distance and by how alike the full-resolution input
// looks there, so the low-resolution mask snaps to the picture's own edges.
// The mask shows the figure where it was when its picture was captured;
// uShift carries it to where it is now, so each mask texel is compared with
// the current picture at the place its content has moved to.
const char* const kRefineMain = R"(
in vec2 vUV;
out vec4 fragColor;
uniform sampler2D uMask;
uniform sampler2D uIn;
uniform vec2 uMax;
uniform vec2 uMaskSize;  // mask size in texels
uniform float uSoft;     // Edge Soft, 0..1
uniform vec2 uShift;     // how far the figure moved since the mask's picture, texture units

void main() {
    vec3 g = fxPicture(uIn, vUV, uMax).rgb;
    vec2 mp = (vUV - uShift) * uMaskSize - 0.5;
    vec2 base = floor(mp);
    float acc = 0.0;
    float wsum = 0.0;
    for (int j = -1; j <= 2; ++j) {
        for (int i = -1; i <= 2; ++i) {
            vec2 cell = base + vec2(float(i), float(j));
            vec2 c = (cell + 0.5) / uMaskSize;
            float m = texture(uMask, c).r;
            vec3 gc = fxPicture(uIn, c + uShift, uMax).rgb;
            float w = bilateralWeight(cell - mp, g, gc);
            acc += m * w;
            wsum += w;
        }
    }
    fragColor = vec4(softEdge(acc / max(wsum, 1e-5), uSoft));
}
)";

// A figure's crop map, up-sampled the same way over its region of the mask
// (the viewport, uView) and drawn over the whole frame's with blending: a
// crop sees its figure several times finer than the whole frame does, so
// inside its region it takes the whole frame's place, blended in over its
// outer texels (alpha) so that no seam shows. The crop maps stand one above
// the other in uCrops.
const char* const kCropMain = R"(
in vec2 vUV;
out vec4 fragColor;
uniform sampler2D uCrops;
uniform sampler2D uIn;
uniform vec2 uMax;
uniform vec2 uMaskSize;  // one crop map's size in texels
uniform float uMap;      // which of the crop maps
uniform vec4 uRegion;    // x, y, w, h of the crop in input coordinates
uniform vec4 uView;      // x, y, w, h of the viewport in mask coordinates
uniform float uSoft;     // Edge Soft, 0..1
uniform vec2 uShift;     // how far the figure moved since the mask's picture, texture units

void main() {
    vec2 uv = uView.xy + vUV * uView.zw;
    vec3 g = fxPicture(uIn, uv, uMax).rgb;
    float texelsTall = float(textureSize(uCrops, 0).y);
    vec2 mp = (uv - uShift - uRegion.xy) / uRegion.zw * uMaskSize - 0.5;
    vec2 base = floor(mp);
    float acc = 0.0;
    float wsum = 0.0;
    for (int j = -1; j <= 2; ++j) {
        for (int i = -1; i <= 2; ++i) {
            vec2 cell = base + vec2(float(i), float(j));
            vec2 c = (cell + 0.5) / uMaskSize;
            // Each map's edge repeats, as a texture of its own would.
            vec2 texel = clamp(cell, vec2(0.0), uMaskSize - 1.0);
            float m = texture(uCrops, vec2((texel.x + 0.5) / uMaskSize.x,
                                           (texel.y + 0.5 + uMap * uMaskSize.y) / texelsTall)).r;
            vec3 gc = fxPicture(uIn, uRegion.xy + c * uRegion.zw + uShift, uMax).rgb;
            float w = bilateralWeight(cell - mp, g, gc);
            acc += m * w;
            wsum += w;
        }
    }
    vec2 q = (uv - uShift - uRegion.xy) / uRegion.zw;
    vec2 inside = min(q, 1.0 - q) * uMaskSize;  // texels from the crop's edges
    float share = clamp((min(inside.x, inside.y) - 1.0) / 4.0, 0.0, 1.0);
    fragColor = vec4(softEdge(acc / max(wsum, 1e-5), uSoft), 0.0, 0.0, share);
}
)";

// Joined once, when the library loads.
const std::string kRefineSource = std::string(kBilateralHelpers) + kRefineMain;
const std::string kCropSource = std::string(kBilateralHelpers) + kCropMain;

}  // namespace

const char* const kSubjectRefineBody = kRefineSource.c_str();
const char* const kSubjectCropBody = kCropSource.c_str();

const char* const kSubjectAlphaBody = R"(
in vec2 vUV;
out vec4 fragColor;
uniform sampler2D uIn;
uniform vec2 uMax;

void main() {
    fragColor = vec4(fxPicture(uIn, vUV, uMax).a);
}
)";

}  // namespace fx
