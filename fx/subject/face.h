// Face detection around the performer's head: the face model's input and the
// decoding of its outputs, and the placement of the next crop.
//
// The model is a single-shot anchor detector over a 128 x 128 crop with 896
// anchors on two grids (16 x 16 cells of 2 anchors, then 8 x 8 cells of 6). Its
// first output holds 16 regression values per anchor (box centre offset and
// size come first, in crop pixels), its second one score logit per anchor.
// A run on the face net is: fillFaceInput, run, decodeBestFace.
//
// Regions (x, y, w, h) and face boxes (x0, y0, x1, y1) are in frame texture
// coordinates: 0..1, origin at the lower left, y up.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "fx/effect/frame_context.h"

namespace fx {

constexpr int32_t kFaceCropSize = 128;
// The crop as read back after the analysis picture: RGBA bytes.
constexpr size_t kFaceCropBytes = size_t{kFaceCropSize} * kFaceCropSize * 4;
constexpr int32_t kFaceAnchorCount = 896;
constexpr int32_t kFaceRegressorStride = 16;  // values per anchor in the first output

// Centre of an anchor in crop coordinates: 0..1 across the crop, y down.
struct FaceAnchor {
    float x;
    float y;
};

using FaceAnchors = std::array<FaceAnchor, kFaceAnchorCount>;

// The anchor centres in the order of the model's outputs: each grid's cells
// row by row from the top, the anchors of a cell one after the other.
FaceAnchors faceAnchors();

// Fills the face net's input (128 x 128 x 3 floats, top row first, -1..1) from
// the crop as read back (128 x 128 pixels of R, G, B, A bytes, bottom row
// first). Alpha is not used.
void fillFaceInput(const uint8_t* crop, float* input);

// Keeps the single most confident detection whose score is above 0.5 (the
// first anchor on equal scores) and maps it through the region the crop was
// cut from. Sets hasFace, face and faceScore of `info`; without a detection
// they become false, (0, 0, 0, 0) and 0.
//  regressors  896 x 16 floats, the model's first output
//  logits      896 floats, the model's second output
//  region      x, y, w, h of the crop in the frame
void decodeBestFace(const float* regressors, const float* logits, const FaceAnchors& anchors, const float region[4],
                    SubjectInfo& info);

// The region (x, y, w, h) of the next crop: around the detected face, or
// around the estimated head when there is none. Its side is in frame heights
// and its width is divided by the output aspect (width / height), so that the
// region is square in output pixels. It may reach outside the frame.
void nextFaceRegion(const SubjectInfo& result, float frameAspect, float region[4]);

}  // namespace fx
