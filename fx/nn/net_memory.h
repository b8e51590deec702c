// Where a loaded net keeps each tensor's values, decided once at load from
// the plan (net_plan.h).
//
// A tensor that only the steps from the one that makes it to the last one
// that reads it need (an intermediate result) lives in one block shared with
// the other intermediates, at an offset no tensor needed during any of the
// same steps overlaps. The networks' intermediates then take a few megabytes
// that stay in the caches from one step to the next, rather than tens of
// megabytes each first touched at load and walked once per run. A tensor that
// must keep its values, or whose values are read before any layer writes
// them, keeps a buffer of its own: the caller's input and outputs, a tensor
// no layer writes (it holds zeros, or whatever a no-operation layer leaves),
// the result of a Copy or Concat (which may leave part of it as it was), and
// a tensor written by more than one layer or read by the layer that writes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fx/nn/model.h"
#include "fx/nn/net_plan.h"

namespace fx {

struct NetLayer;

// Floats between the starts of two tensors in the shared block: a whole
// 64-byte line, so that each starts on one as a buffer of its own does.
constexpr size_t kSharedAlignment = 16;

struct TensorPlaces {
    // Per tensor: its offset in the shared block, in floats, or -1 for a
    // tensor with a buffer of its own.
    std::vector<int64_t> sharedOffset;
    size_t sharedFloats = 0;  // the block's size
};

// `outputs` are the tensors the caller reads (the input included).
TensorPlaces placeTensors(const std::vector<TensorDesc>& tensors, const std::vector<NetLayer>& layers,
                          const std::vector<NetStep>& steps, const std::vector<int32_t>& outputs);

}  // namespace fx
