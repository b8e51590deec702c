// Resampling a probability map (network order, width x height floats):
// every output pixel is the bilinear sample of the map at a source position,
// clamped to the map's pixels, so that what lies beyond its edges repeats
// the edge.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace fx {

// `out` (the map's size) from `map`: the pixel at column x of row y samples
// the map at (sourceX(x), sourceY(y)) in pixels.
template <typename SourceX, typename SourceY>
void resampleMap(const float* map, int32_t width, int32_t height, SourceX sourceX, SourceY sourceY, float* out) {
    if (width <= 0 || height <= 0) return;
    const float lastX = static_cast<float>(width - 1), lastY = static_cast<float>(height - 1);
    for (int32_t y = 0; y < height; ++y) {
        const float fromY = std::clamp(sourceY(y), 0.0f, lastY);
        const auto top = static_cast<int32_t>(fromY);
        const int32_t bottom = std::min(top + 1, height - 1);
        const float down = fromY - static_cast<float>(top);
        const float* topRow = map + static_cast<size_t>(top) * width;
        const float* bottomRow = map + static_cast<size_t>(bottom) * width;
        float* row = out + static_cast<size_t>(y) * width;
        for (int32_t x = 0; x < width; ++x) {
            const float fromX = std::clamp(sourceX(x), 0.0f, lastX);
            const auto left = static_cast<int32_t>(fromX);
            const int32_t right = std::min(left + 1, width - 1);
            const float across = fromX - static_cast<float>(left);
            const float upper = topRow[left] + (topRow[right] - topRow[left]) * across;
            const float lower = bottomRow[left] + (bottomRow[right] - bottomRow[left]) * across;
            row[x] = upper + (lower - upper) * down;
        }
    }
}

}  // namespace fx
