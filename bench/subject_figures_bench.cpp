// What the subject analysis costs per result as performers come on stage:
// the person network on the whole frame's picture, then (fx::analyseCrops)
// on a crop around each of 0 to 3 tracked figures and on one search tile,
// with the figures found, judged and the whole picture's unconfirmed
// regions cleared. Counters: network runs and read-back bytes per result.
// Set the time beside the frame rate the render thread keeps (unchanged by
// the figures: it only draws the crops into the one read-back) to see the
// result rate a machine reaches.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "fx/gl/worker_readback.h"
#include "fx/nn/model.h"
#include "fx/nn/net.h"
#include "fx/subject/analysis.h"
#include "fx/subject/figure_crops.h"

namespace {

constexpr int32_t kWidth = 256, kHeight = 144;

// A picture's bytes with a light upright figure on a dark ground, each of
// `count` pictures alike, bottom row first.
std::vector<uint8_t> pictures(int32_t count) {
    std::vector<uint8_t> bytes(static_cast<size_t>(kWidth) * kHeight * 4 * static_cast<size_t>(count));
    for (int32_t picture = 0; picture < count; ++picture)
        for (int32_t y = 0; y < kHeight; ++y)
            for (int32_t x = 0; x < kWidth; ++x) {
                const bool figure = x > 110 && x < 146 && y > 20 && y < 120;
                uint8_t* texel = &bytes[((static_cast<size_t>(picture) * kHeight + y) * kWidth + x) * 4];
                texel[0] = texel[1] = texel[2] = figure ? 190 : static_cast<uint8_t>(20 + (x * 7 + y * 3) % 23);
                texel[3] = 255;
            }
    return bytes;
}

// Argument: tracked figures, 0 to 3.
void analysisPerResult(benchmark::State& state) {
    const auto figures = static_cast<int32_t>(state.range(0));
    fx::Net net;
    net.load(fx::subjectWideModel);
    fx::PictureNote note;
    note.width = kWidth;
    note.height = kHeight;
    note.crops.count = figures;
    for (int32_t i = 0; i < figures; ++i) {
        const float region[4] = {0.1f + 0.3f * static_cast<float>(i), 0.0f, 0.3f, 0.3f};
        std::copy(region, region + 4, note.crops.regions[i]);
    }
    // As the analysis schedules them: every crop a tile while no figure is followed.
    note.crops.tiles = figures == 0 ? fx::kMaxCropsPerPicture : 1;
    for (int32_t tile = 0; tile < note.crops.tiles; ++tile)
        fx::searchTile(tile, 16.0f / 9.0f, 16.0f / 9.0f, note.crops.searchTiles[tile]);
    const std::vector<uint8_t> bytes = pictures(1 + note.crops.pictures());
    const size_t pixels = static_cast<size_t>(kWidth) * kHeight;
    std::vector<float> wholeMap(pixels);
    std::vector<uint8_t> wholeMask(pixels);
    fx::CropAnalysis crops;
    fx::FigureCrops confirmed;
    std::vector<uint8_t> masks[fx::kMaxTrackedFigures];
    fx::MaskMotion motions[fx::kMaxTrackedFigures];
    for (auto _ : state) {
        fx::unpackPicture(bytes.data(), kWidth, kHeight, net.buffers[net.inputIndex].data(),
                          [](uint8_t byte) { return byte * 0.003921569f; });
        net.run();
        const fx::FloatBuffer& output = net.buffers[net.outputIndex];
        std::copy(output.begin(), output.begin() + static_cast<std::ptrdiff_t>(pixels), wholeMap.begin());
        fx::SubjectInfo info;
        note.captureTime += 0.1;
        fx::analyseCrops(net, bytes.data() + pixels * 4, note, false, 16.0f / 9.0f, wholeMap.data(), wholeMask, info,
                         crops, confirmed, masks, motions);
        benchmark::DoNotOptimize(masks[0].data());
        benchmark::ClobberMemory();
    }
    state.counters["network_runs"] = 1 + note.crops.pictures();
    state.counters["readback_bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(analysisPerResult)->DenseRange(0, fx::kMaxTrackedFigures)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
