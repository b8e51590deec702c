// Conv filters moved, once at build time, from a model file's order into the
// one the engine's kernels read (fx::FilterOrder::ByTap): per kernel tap, one
// position's output channels side by side. The weights keep their offsets,
// their count and their bits; only the values inside each Conv's filter move.
#pragma once

#include "fx/nn/model.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fx::modelimport {

// `stored` is a weight array of `model`'s layers in the stored order (what
// importWeights gives); the same array with every Conv filter by tap.
std::vector<uint16_t> filtersByTap(const Model& model, std::vector<uint16_t> stored);

// Where the weight at `storedIndex` of the stored order lies in the array
// filtersByTap gives: the same index outside a Conv filter.
size_t byTapIndex(const Model& model, size_t storedIndex);

}  // namespace fx::modelimport
