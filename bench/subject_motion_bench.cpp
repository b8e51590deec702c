// Time the analysis thread spends finding how the figure moved between two
// probability maps (fx::estimateShift), for both analysis picture shapes and
// for shifts near and far; set beside a network run (bench-nn) it is the
// cost compensation adds to each result; and carrying the previous map along
// the shift found.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "fx/subject/motion.h"

namespace {

// A soft-edged upright figure, 0.15 of the width and 0.7 of the height.
std::vector<float> figureMap(int32_t width, int32_t height, float left) {
    std::vector<float> map(static_cast<size_t>(width) * height);
    const float figureWidth = 0.15f * static_cast<float>(width);
    const float top = 0.15f * static_cast<float>(height), bottom = 0.85f * static_cast<float>(height);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            const float cx = static_cast<float>(x) + 0.5f, cy = static_cast<float>(y) + 0.5f;
            const float inside = std::min({cx - left, left + figureWidth - cx, cy - top, bottom - cy});
            map[static_cast<size_t>(y) * width + x] = 0.02f + 0.96f * std::clamp(0.5f + 0.5f * inside, 0.0f, 1.0f);
        }
    return map;
}

// Arguments: picture height (144 or 256), shift in pixels.
void estimateShift(benchmark::State& state) {
    const auto height = static_cast<int32_t>(state.range(0));
    const auto shift = static_cast<float>(state.range(1));
    const std::vector<float> before = figureMap(256, height, 100.0f);
    const std::vector<float> after = figureMap(256, height, 100.0f + shift);
    fx::ShiftWorkspace work;
    float found = 0.0f;
    for (auto _ : state) {
        const fx::MapShift result = fx::estimateShift(before.data(), after.data(), 256, height, work);
        found = result.dx;
        benchmark::DoNotOptimize(found);
    }
    state.counters["found_px"] = found;
}
BENCHMARK(estimateShift)
    ->Args({144, 0})
    ->Args({144, 4})
    ->Args({144, 30})
    ->Args({256, 4})
    ->Unit(benchmark::kMillisecond);

// The previous map carried along the shift before the temporal smoothing.
// Argument: picture height (144 or 256).
void followShift(benchmark::State& state) {
    const auto height = static_cast<int32_t>(state.range(0));
    const std::vector<float> before = figureMap(256, height, 100.0f);
    std::vector<float> moved(before.size());
    for (auto _ : state) {
        fx::followShift(before.data(), 256, height, {6.5f, 0.25f, 1.0f}, moved.data());
        benchmark::DoNotOptimize(moved.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(followShift)->Arg(144)->Arg(256)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
