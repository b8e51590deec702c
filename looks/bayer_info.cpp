// What the plugin shell knows of the Bayer look before any GL work.
#include "looks/bayer.h"
#include "fx/effect/effect_info.h"

namespace fx {

namespace {

// Host order, which is also where the shader finds each value in uP: the
// names below give every slot its meaning.
const ParamDesc kBayerParams[] = {
    {"Pixel Size", ParamKind::Float, 0.3f, "Look", nullptr, "1|20|%.1f px"},
    {"Matrix", ParamKind::Option, 1.0f, "Look", "Bayer 2x2|Bayer 4x4|Bayer 8x8|Noise", nullptr},
    {"Level", ParamKind::Float, 0.5f, "Look", nullptr, "-50|50|%.0f"},
    {"Contrast", ParamKind::Float, 0.5f, "Look", nullptr, "0|100|%.0f %%"},
    {"BG Color", ParamKind::Option, 0.0f, "Look", "Red|Blue|Green|Yellow|Black|White", nullptr},
    {"Background", ParamKind::Option, 0.0f, "Look", "Colour|Dither Too|Transparent", nullptr},
    {"Scanlines", ParamKind::Float, 0.55f, "Look", nullptr, "0|100|%.0f %%"},
};

}  // namespace

const char* const kBayerParamSlots = R"(
#define uPixelSize uP[0]
#define uMatrix uP[1]
#define uLevel uP[2]
#define uContrast uP[3]
#define uBgColor uP[4]
#define uBackground uP[5]
#define uScanlines uP[6]
)";
static_assert(sizeof kBayerParams / sizeof kBayerParams[0] == 7, "one uP name per parameter");

const EffectInfo kBayerInfo = {
    "Qm27",
    "Zoq FX Bayer",
    "zoq-fx-bayer",
    "1-bit ordered-dither (Bayer) performer on a flat colour background, retro Mac look (https://www.vantrel.com)",
    UsesSubject,
    kBayerParams,
    static_cast<int32_t>(sizeof kBayerParams / sizeof kBayerParams[0]),
    createBayer,
};

}  // namespace fx
