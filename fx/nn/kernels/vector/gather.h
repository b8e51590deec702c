// Turning NHWC positions into vectors of one channel across neighbouring
// positions, for kernels that vectorise over positions where a layer has too
// few output channels to fill a vector.
#pragma once

#include "fx/nn/kernels/vector/vector_math.h"

namespace fx::kernels {

// Channels whose gathered vectors fit the stack.
constexpr int kGatherMaxChannels = 256;
static_assert(kGatherMaxChannels % 16 == 0, "whole blocks of the widest vectors");

// columns[inC]: input channel inC of the `count` positions from x (lanes
// past count read as zero).
template <class Ops>
static inline void gatherColumns(const float* x, int count, int channels, typename Ops::V* columns) {
    using V = typename Ops::V;
    constexpr int W = Ops::kWidth;
    if (count == W) {
        // W positions by W channels at a time, turned in place (the stack
        // holds whole blocks: kGatherMaxChannels is a multiple of W; the
        // columns past the channels are never read).
        for (int block = 0; block < channels; block += W) {
            const int inBlock = channels - block < W ? channels - block : W;
            V* rows = columns + block;
            for (int lane = 0; lane < W; ++lane) {
                rows[lane] = inBlock == W ? Ops::load(x + lane * channels + block)
                                          : Ops::loadPart(x + lane * channels + block, inBlock);
            }
            Ops::transpose(rows);
        }
        return;
    }
    alignas(64) float lanes[W];
    for (int inC = 0; inC < channels; ++inC) {
        for (int lane = 0; lane < W; ++lane) lanes[lane] = lane < count ? x[lane * channels + inC] : 0.0f;
        columns[inC] = Ops::load(lanes);
    }
}

}  // namespace fx::kernels
