// The tile sizes of the NEON kernels, apart from the intrinsics so that a
// tool on any machine can count what those kernels do (nn-mix).
#pragma once

namespace fx::kernels {

struct NeonTiles {
    static constexpr int kWidth = 4;
    // Register budget of a convolution tile (32 vector registers): running
    // sums, output positions per tile, channel vectors per tile.
    static constexpr int kAccumulators = 24;
    static constexpr int kMaxRows = 12;
    static constexpr int kMaxColumns = 4;
};

}  // namespace fx::kernels
