#include "looks/bayer.h"

#include <string>

#include "fx/effect/pass_effect.h"

namespace fx {

namespace {

// The parameters by their names of kBayerParamSlots. Option values arrive as
// unsnapped floats; +0.5 and truncation turn them into indices.
const char* const kBayerBody = R"(
// Ordered-dither thresholds for an integer cell position (y up); every value
// occurs once per tile.
float bayer2(vec2 p) {
    p = mod(p, 2.0);
    // (0,0) 0, (1,0) 2, (0,1) 3, (1,1) 1
    return mod(2.0 * p.x + 3.0 * p.y, 4.0);
}

float bayer4(vec2 p) { return 4.0 * bayer2(p) + bayer2(floor(p / 2.0)); }

float bayer8(vec2 p) { return 4.0 * bayer4(p) + bayer2(floor(p / 4.0)); }

vec3 bgCol(int k) {
    if (k == 1) return vec3(0.05, 0.20, 0.85);   // Blue
    if (k == 2) return vec3(0.05, 0.65, 0.25);   // Green
    if (k == 3) return vec3(0.98, 0.85, 0.05);   // Yellow
    if (k == 4) return vec3(0.02, 0.02, 0.02);   // Black
    if (k == 5) return vec3(0.88, 0.87, 0.85);   // White
    return vec3(0.882, 0.004, 0.012);            // Red
}

vec4 effect(vec2 uv) {
    vec2 px = uv * uRes;
    // Cells keep their look across output sizes: 1 at 1080 lines.
    float u = min(uRes.x, uRes.y) / 1080.0;
    float a = srcA(uv);

    float ps = mix(1.0, 20.0, uPixelSize * uPixelSize) * u;
    vec2 cell = floor(px / ps);
    // Colour and mask are read once per cell, so the figure's outline follows
    // the cell grid.
    vec2 cuv = (cell + 0.5) * ps / uRes;
    float l = fxLuma(srcRGB(cuv));

    // Level the performer by their own luma range; without a mask, by a
    // fixed one.
    vec3 r = uPerson > 0.5 ? uPLum : vec3(0.05, 0.5, 0.95);
    float v = autoLevel(l, r) + (uLevel - 0.5) * 0.6;
    v = clamp((v - 0.5) * mix(0.6, 2.0, uContrast) + 0.5, 0.0, 1.0);

    int m = int(uMatrix + 0.5);
    float th;
    if (m == 0) {
        th = (bayer2(cell) + 0.5) / 4.0;
    } else if (m == 1) {
        th = (bayer4(cell) + 0.5) / 16.0;
    } else if (m == 2) {
        th = (bayer8(cell) + 0.5) / 64.0;
    } else {
        // Re-seeded 12 times a second. The step count wraps every 4096 steps
        // (5.7 minutes; a power of two keeps mod exact in a float) so that the
        // hash's input stays as small, and its thresholds as varied, after
        // hours on stage as in the first minute.
        th = fxHash12(cell + mod(floor(uTime * 12.0), 4096.0) * 7.1);
    }
    bool light = v >= th;
    vec3 fig = light ? vec3(0.878, 0.871, 0.855) : vec3(0.035, 0.012, 0.035);

    float pm = uPerson > 0.5 ? person(cuv) : 1.0;
    bool isFigure = pm >= 0.5;

    int bk = int(uBackground + 0.5);
    vec3 bg = bgCol(int(uBgColor + 0.5));
    // Dither Too keeps the pattern behind the performer, in the background colour.
    vec3 bgPix = (bk == 1 && !light) ? 0.18 * bg : bg;
    float bgA = bk == 2 ? 0.0 : 1.0;

    vec3 col = (isFigure ? fig : bgPix) * scanV(px, uScanlines);
    float al = (isFigure ? 1.0 : bgA) * a;
    return vec4(col * al, al);
}
)";

const std::string& bayerSource() {
    static const std::string source = std::string(kBayerParamSlots) + kBayerBody;
    return source;
}

class Bayer final : public PassEffect {
  public:
    Bayer() : PassEffect(kBayerInfo.name, kBayerInfo.paramCount, bayerSource().c_str()) {}
};

}  // namespace

Effect* createBayer() { return new Bayer(); }

}  // namespace fx
