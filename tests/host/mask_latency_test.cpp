// The capture-to-mask latency, found from frame records alone: synthetic
// runs in which the mask shows each captured picture a known number of
// frames later, with its edge a known offset from the photograph's.
#include <gtest/gtest.h>

#include <vector>

#include "host/mask_latency.h"

namespace {

using fx::host::FrameRecord;
using fx::host::kPanSpeed;
using fx::host::kStillSeconds;

constexpr int kWidth = 1000;
// Wider than the photograph travels in these runs, so that it never jumps back.
constexpr int kRange = 4000;

struct PanRun {
    double fps;
    int captureEvery;  // frames between captures of the analysis
    int delayFrames;   // from a capture to the first frame that shows its mask
    int bias;          // the mask's edge less the photograph's
    double panSeconds;
};

struct Synthetic {
    std::vector<FrameRecord> frames;
    int shownCaptures = 0;  // captures whose mask moved the edge within the run
};

// Still frames, then panning frames; the analysis captures every
// captureEvery-th panning frame, and its mask appears delayFrames later.
Synthetic synthesise(const PanRun& run) {
    Synthetic s;
    const int total = int((kStillSeconds + run.panSeconds) * run.fps);
    int shownLeft = kRange / 2;  // the still picture's mask
    int firstPanning = -1;
    for (int i = 0; i < total; ++i) {
        FrameRecord r;
        r.time = i / run.fps;
        r.panning = r.time >= kStillSeconds;
        r.photoLeft = kRange / 2;
        if (r.panning) {
            if (firstPanning < 0) firstPanning = i;
            r.photoLeft = int(kPanSpeed * kWidth * (r.time - kStillSeconds) + kRange / 2);
        }
        const int capture = i - run.delayFrames;
        if (firstPanning >= 0 && capture > firstPanning && (capture - firstPanning) % run.captureEvery == 0) {
            shownLeft = s.frames[size_t(capture)].photoLeft;
            ++s.shownCaptures;
        }
        r.edge = shownLeft + run.bias;
        s.frames.push_back(r);
    }
    return s;
}

TEST(MaskLatency, FindsTheCaptureOfEveryNewMask) {
    const PanRun runs[] = {
        {60.0, 3, 4, 12, 2.0},   // 20 results a second, 4 frames late
        {60.0, 2, 1, -30, 1.5},  // the fastest the analysis goes
        {30.0, 2, 3, 0, 3.0},    // a slow host
        {144.0, 9, 20, 5, 1.0},  // a fast host, a slow analysis
    };
    for (const PanRun& run : runs) {
        SCOPED_TRACE(testing::Message() << run.fps << " fps, every " << run.captureEvery << ", " << run.delayFrames
                                        << " frames late");
        const Synthetic s = synthesise(run);
        const fx::host::MaskLatency latency = fx::host::analyseMaskLatency(s.frames, kWidth);
        ASSERT_TRUE(latency.measured);
        EXPECT_EQ(latency.bias, run.bias);
        EXPECT_EQ(latency.steps, s.shownCaptures);
        ASSERT_EQ(latency.seconds.size(), size_t(s.shownCaptures));
        for (size_t i = 0; i < latency.seconds.size(); ++i) {
            EXPECT_NEAR(latency.seconds[i], run.delayFrames / run.fps, 1e-9) << "result " << i;
            EXPECT_EQ(latency.frames[i], run.delayFrames) << "result " << i;
        }
    }
}

TEST(MaskLatency, WithoutAnEdgeOnTheStillFramesNothingIsMeasured) {
    Synthetic s = synthesise({60.0, 3, 4, 12, 1.0});
    for (FrameRecord& r : s.frames)
        if (!r.panning) r.edge = -1;
    const fx::host::MaskLatency latency = fx::host::analyseMaskLatency(s.frames, kWidth);
    EXPECT_FALSE(latency.measured);
    EXPECT_EQ(latency.steps, 0);
    EXPECT_TRUE(latency.seconds.empty());
}

TEST(MaskLatency, EdgesFarFromEveryPositionAreStepsWithoutACapture) {
    Synthetic s = synthesise({60.0, 3, 4, 12, 1.0});
    // While panning the look draws the edge where the photograph never stands.
    for (FrameRecord& r : s.frames)
        if (r.panning) r.edge += kRange;
    const fx::host::MaskLatency latency = fx::host::analyseMaskLatency(s.frames, kWidth);
    ASSERT_TRUE(latency.measured);
    EXPECT_EQ(latency.steps, s.shownCaptures);
    EXPECT_TRUE(latency.seconds.empty());
}

}  // namespace
