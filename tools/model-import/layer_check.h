// Checks the layers read from a model file, whatever its format, against the
// architecture the engine expects: every field of every layer, the tensor
// shapes, the outputs and the weight count.
#pragma once

#include "architecture.h"

#include <cstdint>
#include <string>
#include <vector>

namespace fx::modelimport {

// One layer as a model file gives it.
struct ImportedLayer {
    LayerDesc d{};
    TensorDesc shape{};  // of its output
    std::string source;  // where in the file it came from, for messages
};

// Throws ImportError listing every difference (the first twenty), each naming
// the model, the layer, its source and the field.
void checkAgainstArchitecture(const Architecture& arch, const std::vector<ImportedLayer>& layers,
                              const TensorDesc& inputShape, const std::vector<int32_t>& outputs, int64_t weightsUsed);

std::string shapeText(const TensorDesc& t);
bool sameShape(const TensorDesc& a, const TensorDesc& b);

}  // namespace fx::modelimport
