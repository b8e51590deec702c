// The mask renderer's fragment bodies. Each declares its own input,
// output and uniforms and is completed by buildFragmentSource.
#include "fx/subject/mask_renderer.h"

namespace fx {

// Joint bilateral up-sampling: each output pixel averages the 4 x 4 nearest
// mask texels, weighted by distance and by how alike the full-resolution input
// looks there, so the low-resolution mask snaps to the picture's own edges.
// The mask shows the figure where it was when its picture was captured;
// uShift carries it to where it is now, so each mask texel is compared with
// the current picture at the place its content has moved to.
// The whole frame's map is up-sampled this way, and so is each figure's
// crop map where it lies: a crop sees its figure several times finer than the
// whole frame does, so inside its region it replaces the whole frame's map,
// blended in over its outer texels so that no seam shows. The maps stand one
// above the other in uMask, the whole frame's at the bottom.
const char* const kSubjectRefineBody = R"(
in vec2 vUV;
out vec4 fragColor;
uniform sampler2D uMask;
uniform sampler2D uIn;
uniform vec2 uMax;
uniform vec2 uMaskSize;  // one map's size in texels
uniform float uSoft;     // Edge Soft, 0..1
uniform vec2 uShift;     // how far the figure moved since the mask's picture, texture units
uniform vec4 uCropRegion[3];  // x, y, w, h of each crop in input coordinates
uniform float uCropCount;     // crops in use, from the first

// Map `map` of uMask (0: the whole frame), which shows `region` of the
// input, at the output pixel; `g` is the input's colour there.
float refineMap(float map, vec4 region, vec3 g) {
    float texelsTall = float(textureSize(uMask, 0).y);
    vec2 mp = (vUV - uShift - region.xy) / region.zw * uMaskSize - 0.5;
    vec2 base = floor(mp);
    float acc = 0.0;
    float wsum = 0.0;
    for (int j = -1; j <= 2; ++j) {
        for (int i = -1; i <= 2; ++i) {
            vec2 cell = base + vec2(float(i), float(j));
            vec2 c = (cell + 0.5) / uMaskSize;
            // Each map's edge repeats, as a texture of its own would.
            vec2 texel = clamp(cell, vec2(0.0), uMaskSize - 1.0);
            float m = texture(uMask, vec2((texel.x + 0.5) / uMaskSize.x,
                                          (texel.y + 0.5 + map * uMaskSize.y) / texelsTall)).r;
            vec3 gc = fxPicture(uIn, region.xy + c * region.zw + uShift, uMax).rgb;
            vec2 d = cell - mp;
            float ws = exp(-dot(d, d) * 0.78);
            vec3 dg = g - gc;
            float wr = exp(-dot(dg, dg) * 40.0);
            float w = ws * (wr + 0.02);
            acc += m * w;
            wsum += w;
        }
    }
    return acc / max(wsum, 1e-5);
}

void main() {
    vec3 g = fxPicture(uIn, vUV, uMax).rgb;
    float m = refineMap(0.0, vec4(0.0, 0.0, 1.0, 1.0), g);
    for (int k = 0; k < 3; ++k) {
        if (float(k) >= uCropCount) break;
        vec4 region = uCropRegion[k];
        vec2 q = (vUV - uShift - region.xy) / region.zw;
        vec2 inside = min(q, 1.0 - q) * uMaskSize;  // texels from the crop's edges
        float share = clamp((min(inside.x, inside.y) - 1.0) / 4.0, 0.0, 1.0);
        if (share > 0.0) m = mix(m, refineMap(float(k + 1), region, g), share);
    }
    float s = 0.03 + 0.45 * uSoft;
    fragColor = vec4(smoothstep(0.5 - s, 0.5 + s, m));
}
)";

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
