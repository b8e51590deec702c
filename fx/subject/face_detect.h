// One run of the face detector on a crop, on the analysis thread.
#pragma once

#include <cstdint>

#include "fx/effect/frame_context.h"
#include "fx/subject/face.h"

namespace fx {

struct Net;

// Loads `faceNet` on first use, runs it on the 128 x 128 RGBA crop (bottom row
// first) and sets hasFace, face and faceScore of `info`, mapping the best box
// through `region` (x, y, w, h), the part of the frame the crop was cut from.
void detectFace(Net& faceNet, const FaceAnchors& anchors, const uint8_t* crop, const float region[4],
                SubjectInfo& info);

}  // namespace fx
