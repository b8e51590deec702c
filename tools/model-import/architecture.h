// The layer tables that the embedded models must have, written out from the
// architecture of each network. The import checks a model file against these,
// layer by layer, and only then takes its weights.
#pragma once

#include "fx/nn/model.h"

#include <cstdint>
#include <string>
#include <vector>

namespace fx::modelimport {

struct Architecture {
    std::string name;    // the name the tool is called with, e.g. "subject-square"
    std::string symbol;  // the fx::Model it defines, e.g. "subjectSquareModel"
    std::vector<TensorDesc> tensors;
    std::vector<LayerDesc> layers;  // weight offsets packed back to back in layer order
    int32_t weightCount = 0;
    int32_t outputIndex = 0;
    int32_t secondOutputIndex = -1;
    int32_t outputCount = 1;
    // TensorFlow.js models: the graph is cut after these nodes, whose results
    // the table joins per position, in this order, into its one output; the
    // graph's own post-processing beyond them is left out.
    std::vector<std::string> cutNodes;
    // TensorFlow.js models: the scaling the graph applies to its input bytes
    // (byte x inputScale - inputOffset), which the caller applies instead.
    float inputScale = 0;
    float inputOffset = 0;
};

Architecture subjectArchitecture(bool wide);
Architecture faceArchitecture();
Architecture depthArchitecture();
// MoveNet MultiPose Lightning's heads at an input of rows x columns (multiples
// of 32): "person-detector" at the embedded size.
Architecture personDetectorArchitecture(int32_t rows, int32_t columns);

// By tool name; null when there is no such model.
const Architecture* findArchitecture(const std::string& name);
std::vector<std::string> architectureNames();

bool isWeighted(int32_t kind);
const char* kindName(int32_t kind);
const char* fieldName(int field);  // 0 to 11, the LayerDesc fields in order

}  // namespace fx::modelimport
