// Time the analysis thread spends finding how the figure moved between two
// probability maps (fx::estimateShift), for both analysis picture shapes and
// for shifts near and far; set beside a network run (bench-nn) it is the
// cost compensation adds to each result; carrying the previous map along
// the shift found; and the bridge over the network's dropouts
// (fx::bridgeDropout), on a result that finds the figure (what every picture
// pays) and on one that lost it (the held figure carried and faded).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "fx/subject/bridge.h"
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

// Arguments: picture height (144 or 256), 1 when the network lost the figure.
void bridgeDropout(benchmark::State& state) {
    const auto height = static_cast<int32_t>(state.range(0));
    const bool lost = state.range(1) != 0;
    const size_t pixels = size_t{256} * static_cast<size_t>(height);
    const std::vector<float> figure = figureMap(256, height, 100.0f);
    const std::vector<float> nobody(pixels, 0.02f);
    const std::vector<float> colours(pixels * 3, 0.5f);
    fx::SubjectInfo found;
    found.hasPerson = true;
    found.coverage = 0.1f;
    fx::MaskMotion moving;
    moving.velocity[0] = 0.1f;
    fx::DropoutBridge bridge;
    std::vector<float> map;
    std::vector<uint8_t> mask(pixels);
    // Two results that find the figure: it is held.
    for (double time = 0.0; time < 0.15; time += 0.1) {
        map = figure;
        fx::SubjectInfo info = found;
        moving.captureTime = time;
        fx::MaskMotion motion = moving;
        fx::bridgeDropout(bridge, figure.data(), map, colours.data(), 256, height, time, info, motion, mask);
    }
    const std::vector<float>& network = lost ? nobody : figure;
    int64_t bridged = 0;
    for (auto _ : state) {
        state.PauseTiming();
        map = network;
        fx::SubjectInfo info = lost ? fx::SubjectInfo{} : found;
        fx::MaskMotion motion = moving;
        motion.captureTime = 0.3;
        state.ResumeTiming();
        bridged += fx::bridgeDropout(bridge, network.data(), map, colours.data(), 256, height, 0.3, info, motion, mask);
        benchmark::DoNotOptimize(mask.data());
        benchmark::ClobberMemory();
    }
    state.counters["bridged"] = static_cast<double>(bridged) / static_cast<double>(state.iterations());
}
BENCHMARK(bridgeDropout)->Args({144, 0})->Args({144, 1})->Args({256, 0})->Args({256, 1})->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
