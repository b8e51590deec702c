// The embedded models by the names the command-line tools and benchmarks use.
#pragma once

#include "fx/nn/model.h"

namespace fx {

struct NamedModel {
    const char* name;
    const Model* model;
};

inline const NamedModel kNamedModels[] = {
    {"subject-square", &subjectSquareModel},
    {"subject-wide", &subjectWideModel},
    {"face", &faceModel},
    {"depth", &depthModel},
};

}  // namespace fx
