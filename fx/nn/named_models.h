// The embedded models by the names the command-line tools, tests and
// benchmarks use, with what those need to feed them and judge their outputs.
#pragma once

#include "fx/nn/model.h"

namespace fx {

struct NamedModel {
    const char* name;
    const Model* model;
    // The range the analysis scales input bytes to: [0, 1], or [-1, 1] for
    // the face and person detectors.
    float inputLow;
    float inputHigh;
    // The output is a probability per pixel (person segmentation), not
    // logits, box offsets or depth.
    bool probabilities;
};

inline const NamedModel kNamedModels[] = {
    {"subject-square", &subjectSquareModel, 0.0f, 1.0f, true},
    {"subject-wide", &subjectWideModel, 0.0f, 1.0f, true},
    {"face", &faceModel, -1.0f, 1.0f, false},
    {"depth", &depthModel, 0.0f, 1.0f, false},
    {"person-detector", &personDetectorModel, -1.0f, 1.0f, false},
};

}  // namespace fx
