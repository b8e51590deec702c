// Maps the nodes of a TensorFlow.js graph model onto the layer table of an
// embedded model, checks the result against the model's architecture and
// takes the weights.
//
// Only the nodes that the architecture's cut nodes depend on are read; each
// of them must be an operator the engine runs, with every attribute known and
// holding a value the engine follows, or the import stops naming the model,
// the node and the attribute. The scaling the graph applies to its input is
// checked against the architecture's and left to the caller. Weights stored
// as binary16 are carried over bit for bit (filters reordered to the engine's
// layout); float32 and affine-quantised weights are rounded to binary16, to
// nearest, ties to even.
#pragma once

#include "architecture.h"
#include "tfjs.h"

#include <cstdint>
#include <vector>

namespace fx::modelimport {

std::vector<uint16_t> importTfjsWeights(const Architecture& arch, const TfjsGraph& graph);

}  // namespace fx::modelimport
