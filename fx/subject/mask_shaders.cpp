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
// texels of a map, weighted by distance and by how alike the full-resolution
// input looks there, so the low-resolution map snaps to the picture's own
// edges. The maps stand one above the other in uMaps: the whole frame's
// first, then each figure's crop map, each the analysis picture's size.
// A map shows its figure where it was when its picture was captured; its
// shift carries it to where it is now, so each texel is compared with the
// current picture at the place its content has moved to.
//
// Each figure has one source: a figure the whole frame shows tall is in the
// whole frame's map (the analysis left nothing else in it); a smaller one is
// in its crop's map, which sees it several times finer. The mask is the
// larger of the sources at each pixel, so no map erases another's figure,
// and a crop's map fades out over a band at its edges, so that where a crop
// ends, or two crops meet, the mask has no edge of its own.
const char* const kRefineMain = R"(
in vec2 vUV;
out vec4 fragColor;
uniform sampler2D uMaps;
uniform sampler2D uIn;
uniform vec2 uMax;
uniform vec2 uMapSize;    // one map's size in texels
uniform float uSoft;      // Edge Soft, 0..1
uniform vec2 uShift;      // how far the whole frame's figure moved since its picture, texture units
uniform float uCropCount;
// Per crop: x, y, w, h of its region in input coordinates, then its shift.
uniform float uCropPlaces[CROP_PLACES];

const float kBand = 6.0;  // texels of a crop map over which it fades out at its edges

float mapTexel(float map, vec2 texel) {
    // Each map's edge repeats, as a texture of its own would.
    texel = clamp(texel, vec2(0.0), uMapSize - 1.0);
    float texelsTall = float(textureSize(uMaps, 0).y);
    return texture(uMaps, vec2((texel.x + 0.5) / uMapSize.x, (texel.y + 0.5 + map * uMapSize.y) / texelsTall)).r;
}

// Map `map`, which shows the input's region `region` (the whole frame's is
// 0, 0, 1, 1) carried by `shift`, up-sampled at `uv`, where the input is `g`.
float refined(float map, vec4 region, vec2 shift, vec2 uv, vec3 g) {
    vec2 mp = (uv - shift - region.xy) / region.zw * uMapSize - 0.5;
    vec2 base = floor(mp);
    float acc = 0.0;
    float wsum = 0.0;
    for (int j = -1; j <= 2; ++j) {
        for (int i = -1; i <= 2; ++i) {
            vec2 cell = base + vec2(float(i), float(j));
            vec2 c = (cell + 0.5) / uMapSize;
            vec3 gc = fxPicture(uIn, region.xy + c * region.zw + shift, uMax).rgb;
            float w = bilateralWeight(cell - mp, g, gc);
            acc += mapTexel(map, cell) * w;
            wsum += w;
        }
    }
    return softEdge(acc / max(wsum, 1e-5), uSoft);
}

void main() {
    vec3 g = fxPicture(uIn, vUV, uMax).rgb;
    float mask = refined(0.0, vec4(0.0, 0.0, 1.0, 1.0), uShift, vUV, g);
    for (int crop = 0; crop < MAX_CROPS; ++crop) {
        if (float(crop) >= uCropCount) break;
        int at = crop * 6;
        vec4 region = vec4(uCropPlaces[at], uCropPlaces[at + 1], uCropPlaces[at + 2], uCropPlaces[at + 3]);
        vec2 shift = vec2(uCropPlaces[at + 4], uCropPlaces[at + 5]);
        vec2 q = (vUV - shift - region.xy) / region.zw;
        // Texels from the crop's edges; an edge on the frame's is none of the mask's.
        vec2 fromLow = mix(q * uMapSize, vec2(1e6), lessThanEqual(region.xy, vec2(0.001)));
        vec2 fromHigh = mix((1.0 - q) * uMapSize, vec2(1e6), greaterThanEqual(region.xy + region.zw, vec2(0.999)));
        vec2 inside = min(fromLow, fromHigh);
        float share = clamp((min(inside.x, inside.y) - 1.0) / kBand, 0.0, 1.0);
        if (share <= 0.0) continue;
        mask = max(mask, share * refined(float(crop + 1), region, shift, vUV, g));
    }
    fragColor = vec4(mask);
}
)";

// Joined once, when the library loads, with the number of crops the
// renderer hands the pass.
const std::string kRefineSource = "#define MAX_CROPS " + std::to_string(kMaxTrackedFigures) + "\n#define CROP_PLACES " +
                                  std::to_string(kMaxTrackedFigures * kCropPlaceFloats) + "\n" + kBilateralHelpers +
                                  kRefineMain;

}  // namespace

const char* const kSubjectRefineBody = kRefineSource.c_str();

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
