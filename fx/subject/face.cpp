#include "fx/subject/face.h"

#include <algorithm>
#include <cmath>

namespace fx {

namespace {

struct AnchorGrid {
    int32_t cells;    // per side
    int32_t perCell;  // anchors sharing a cell's centre
};

constexpr AnchorGrid kAnchorGrids[] = {{16, 2}, {8, 6}};

constexpr float kCropPixel = 1.0f / static_cast<float>(kFaceCropSize);  // regressions are in crop pixels

// Logits beyond +-100 saturate the score anyway; clamping keeps exp finite, and
// a NaN counts as fully confident.
float faceScore(float logit) {
    const float z = std::isnan(logit) ? 100.0f : std::clamp(logit, -100.0f, 100.0f);
    return 1.0f / (1.0f + static_cast<float>(std::exp(-static_cast<double>(z))));
}

}  // namespace

FaceAnchors faceAnchors() {
    FaceAnchors anchors{};
    int32_t a = 0;
    for (const AnchorGrid& grid : kAnchorGrids) {
        const float cells = static_cast<float>(grid.cells);
        for (int32_t j = 0; j < grid.cells; ++j) {
            for (int32_t i = 0; i < grid.cells; ++i) {
                const FaceAnchor centre{(static_cast<float>(i) + 0.5f) / cells, (static_cast<float>(j) + 0.5f) / cells};
                for (int32_t k = 0; k < grid.perCell; ++k) anchors[a++] = centre;
            }
        }
    }
    return anchors;
}

void fillFaceInput(const uint8_t* crop, float* input) {
    for (int32_t r = 0; r < kFaceCropSize; ++r) {
        // Read back bottom row first; the net wants the top row first.
        const uint8_t* src = crop + (kFaceCropSize - 1 - r) * kFaceCropSize * 4;
        float* dst = input + r * kFaceCropSize * 3;
        for (int32_t x = 0; x < kFaceCropSize; ++x) {
            for (int32_t c = 0; c < 3; ++c) {
                dst[x * 3 + c] = static_cast<float>(src[x * 4 + c]) * 0.007843138f - 1.0f;
            }
        }
    }
}

void decodeBestFace(const float* regressors, const float* logits, const FaceAnchors& anchors, const float region[4],
                    SubjectInfo& info) {
    float best = 0.5f;
    float left = 0.0f, right = 0.0f, top = 0.0f, bottom = 0.0f;  // crop coordinates, y down
    for (int32_t a = 0; a < kFaceAnchorCount; ++a) {
        const float score = faceScore(logits[a]);
        if (!(score > best)) continue;
        best = score;
        const float* box = regressors + a * kFaceRegressorStride;
        const float cx = box[0] * kCropPixel + anchors[a].x;
        const float cy = box[1] * kCropPixel + anchors[a].y;
        const float halfWidth = box[2] * kCropPixel * 0.5f;
        const float halfHeight = box[3] * kCropPixel * 0.5f;
        left = cx - halfWidth;
        right = cx + halfWidth;
        top = cy - halfHeight;
        bottom = cy + halfHeight;
    }

    info.hasFace = best > 0.5f;
    if (!info.hasFace) {
        std::fill(info.face, info.face + 4, 0.0f);
        info.faceScore = 0.0f;
        return;
    }
    // The crop's top row is the region's upper edge: a depth c from the top
    // lies at 1 - c of the region in frame coordinates.
    info.face[0] = region[0] + left * region[2];
    info.face[1] = region[1] + (1.0f - bottom) * region[3];
    info.face[2] = region[0] + right * region[2];
    info.face[3] = region[1] + (1.0f - top) * region[3];
    info.faceScore = best;
}

void nextFaceRegion(const SubjectInfo& result, float frameAspect, float region[4]) {
    constexpr float kMinSide = 0.06f;
    float cx, cy, side;
    if (result.hasFace) {
        cx = (result.face[0] + result.face[2]) / 2.0f;
        cy = (result.face[1] + result.face[3]) / 2.0f;
        const float halfHeight = (result.face[3] - result.face[1]) / 2.0f;
        side = halfHeight < 0.01f ? kMinSide : 4.2f * halfHeight;
    } else {
        cx = result.head[0];
        cy = result.head[1];
        side = 4.2f * result.head[2];
    }
    side = side > kMinSide ? std::min(side, 1.0f) : kMinSide;
    const float aspect = frameAspect > 0.1f ? frameAspect : 0.1f;
    const float width = side / aspect;
    region[0] = cx - width / 2.0f;
    region[1] = cy - side / 2.0f;
    region[2] = width;
    region[3] = side;
}

}  // namespace fx
