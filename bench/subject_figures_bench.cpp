// What the subject analysis costs as performers come on stage, 0 to 8 of
// them: per result, the person network on the whole frame's picture, then
// (fx::analyseCrops) on the crops of the figures the list follows (at most
// fx::kMaxCropsPerPicture a picture, going round the figures when there are
// more), with the figures judged, the list renewed and the whole picture's
// regions cleared; and the person detector's own run, which a picture brings
// every fx::kPeopleInterval seconds. Counters: network runs and read-back
// bytes per result, and the analysis thread's CPU share of a second at the
// result rate the benchmark reaches (with the detector at its pace).
// Set the time beside the frame rate the render thread keeps (unchanged by
// the figures: it only draws the crops into the one read-back) to see the
// result rate a machine reaches.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "fx/gl/worker_readback.h"
#include "fx/nn/model.h"
#include "fx/nn/net.h"
#include "fx/people/person_detector.h"
#include "fx/subject/analysis.h"
#include "fx/subject/figure_crops.h"
#include "fx/subject/readback_ring.h"

namespace {

constexpr int32_t kWidth = 256, kHeight = 144;
constexpr double kFrameTime = 1.0 / 30.0;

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

// `count` people side by side, 0.3 of the frame tall, as the detector reports them.
std::vector<fx::DetectedPerson> people(int32_t count) {
    std::vector<fx::DetectedPerson> found(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        const float x = 0.03f + 0.12f * static_cast<float>(i);
        found[static_cast<size_t>(i)] = {{x, 0.05f, x + 0.06f, 0.35f}, 0.6f, 0.9f};
    }
    return found;
}

// Argument: people followed, 0 to 8. The detector's own cost is apart
// (detectorRun); the crops are analysed without its second look, which only
// a candidate gets.
void analysisPerResult(benchmark::State& state) {
    const auto count = static_cast<int32_t>(state.range(0));
    fx::Net net;
    net.load(fx::subjectWideModel);
    const std::vector<fx::DetectedPerson> detected = people(count);
    const std::vector<uint8_t> bytes = pictures(1 + fx::kMaxCropsPerPicture);
    const size_t pixels = static_cast<size_t>(kWidth) * kHeight;
    std::vector<float> wholeMap(pixels);
    std::vector<uint8_t> wholeMask(pixels);
    fx::CropAnalysis crops;
    fx::FigureCrops drawn;
    std::vector<uint8_t> masks[fx::kMaxTrackedFigures];
    fx::MaskMotion motions[fx::kMaxTrackedFigures];
    fx::PictureNote note;
    note.width = kWidth;
    note.height = kHeight;
    double lastDetection = -1.0;
    int64_t runs = 0, results = 0;
    const auto analyse = [&] {
        fx::unpackPicture(bytes.data(), kWidth, kHeight, net.buffers[net.inputIndex].data(),
                          [](uint8_t byte) { return byte * fx::kByteToUnit; });
        net.run();
        const fx::FloatBuffer& output = net.buffers[net.outputIndex];
        std::copy(output.begin(), output.begin() + static_cast<std::ptrdiff_t>(pixels), wholeMap.begin());
        fx::SubjectInfo info;
        note.captureTime += kFrameTime;
        // The detector's findings come with a picture every kPeopleInterval.
        const bool detects = lastDetection < 0.0 || note.captureTime - lastDetection >= fx::kPeopleInterval;
        if (detects) lastDetection = note.captureTime;
        fx::analyseCrops(net, nullptr, bytes.data() + pixels * 4, note, false, 16.0f / 9.0f,
                         detects ? &detected : nullptr, wholeMap.data(), wholeMask, info, crops, drawn, masks, motions);
        runs += 1 + note.crops.count;
        note.crops = fx::nextCrops(crops);
    };
    // The people are followed before the timing starts.
    for (int i = 0; i < 3; ++i) analyse();
    runs = 0;
    for (auto _ : state) {
        analyse();
        ++results;
        benchmark::DoNotOptimize(masks[0].data());
        benchmark::ClobberMemory();
    }
    state.counters["followed"] = crops.figures.count;
    state.counters["network_runs"] = static_cast<double>(runs) / static_cast<double>(std::max<int64_t>(results, 1));
    state.counters["readback_bytes"] = static_cast<double>(pixels * 4 * static_cast<size_t>(1 + note.crops.count)) +
                                       static_cast<double>(fx::kPeoplePictureBytes) * kFrameTime / fx::kPeopleInterval;
}
BENCHMARK(analysisPerResult)->Arg(0)->Arg(1)->Arg(3)->Arg(8)->Unit(benchmark::kMillisecond);

// One run of the person detector on its picture, decoding included.
void detectorRun(benchmark::State& state) {
    fx::PersonDetector detector;
    if (!detector.load()) {
        state.SkipWithError("the detector does not fit in memory");
        return;
    }
    std::vector<uint8_t> rgba(fx::kPeoplePictureBytes);
    for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<uint8_t>((i * 7 + i / 1536 * 3) % 251);
    for (auto _ : state) {
        detector.fillRgbaBottomUp(rgba.data());
        benchmark::DoNotOptimize(detector.run().data());
    }
    state.counters["runs_per_second_of_analysis"] = 1.0 / fx::kPeopleInterval;
}
BENCHMARK(detectorRun)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
