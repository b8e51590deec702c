// Writes an embedded model as C++ source: the tensor and layer tables and the
// binary16 weight array, defining the fx::Model record of the architecture.
// The weights are given in the stored order and written with the Conv
// filters by tap (filter_order.h), the order the engine runs.
#pragma once

#include "architecture.h"

#include <cstdint>
#include <string>
#include <vector>

namespace fx::modelimport {

// `weights` empty gives an all-zero weight array of the architecture's size.
// `origin` names the source of the weights in the file's heading. The file
// appears only when complete, so a failed run leaves no half-written source.
void writeModelSource(const std::string& path, const Architecture& arch, const std::vector<uint16_t>& weights,
                      const std::string& origin);

}  // namespace fx::modelimport
