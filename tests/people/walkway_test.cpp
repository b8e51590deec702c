// The person detector on real footage: people walking at a distance before a
// fixed camera (support/walkway.h: OpenCV's vtest.avi, frames 0-399, at the
// detector's 384 x 288, a walker 25 to 80 pixels tall), against the truth of
// the camera's own picture (the moving regions against the clip's median).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "fx/nn/isa.h"
#include "fx/people/person_detector.h"
#include "model_builder.h"
#include "support/walkway.h"

namespace {

// A detection counts from this score. What the detector must do on the clip
// at its embedded 384 x 288 (measured with people-walkway: 90.1 % of 192
// walkers found, 3 boxes on no walker in 37 frames, at score 0.1).
constexpr float kMinScore = 0.1f;
constexpr double kMinFound = 0.88;
constexpr double kMaxFalseBoxesPerFrame = 0.2;
constexpr size_t kMaxEmptyWalkwayBoxes = 0;  // measured: none

const walkway::Clip* clip() {
    static walkway::Clip c;
    static bool loaded = false;
    static std::string why;
    if (!loaded && why.empty() && !walkway::load(ZOQ_TEST_WALKWAY_DIR, c, why)) return nullptr;
    loaded = true;
    return &c;
}

const std::vector<uint8_t>& median() {
    static const std::vector<uint8_t> m = walkway::medianPicture(*clip());
    return m;
}

std::vector<walkway::Box> boxes(const std::vector<fx::PersonDetection>& found) {
    std::vector<walkway::Box> out;
    for (const fx::PersonDetection& d : found)
        if (d.score >= kMinScore)
            out.push_back(walkway::Box::fromUnits(d.topLeft.x, d.topLeft.y, d.bottomRight.x, d.bottomRight.y));
    return out;
}

const std::vector<fx::PersonDetection>& detect(fx::PersonDetector& detector, const uint8_t* rgb) {
    if (!detector.loaded()) {
        EXPECT_TRUE(detector.load());
    }
    detector.fillRgb(rgb);
    return detector.run({kMinScore, 10});
}

// Frames 30 to 390, every tenth: a walker is found when one box (score at
// least kMinScore) holds at least half of their moving pixels; a box is false
// when it holds no moving pixel at all.
TEST(PeopleWalkway, FindsPeopleWalkingAtADistance) {
    if (!clip()) GTEST_SKIP() << "no walkway clip (see the test fetch_walkway_clip)";
    fx::PersonDetector detector;
    walkway::Tally t;
    for (int f = 30; f < walkway::kFrames; f += 10)
        t.add(walkway::movers(clip()->frame(f), median()), boxes(detect(detector, clip()->frame(f))));
    std::printf("walkway: %d of %d walkers found (%.1f %%) in %d frames; %d boxes on no walker (%.2f a frame)\n",
                t.found, t.walkers, 100 * t.share(), t.frames, t.falseBoxes,
                static_cast<double>(t.falseBoxes) / t.frames);
    EXPECT_GE(t.walkers, 5 * t.frames);  // the truth sees the crowd: 3 to 7 walkers a frame
    EXPECT_GE(t.share(), kMinFound);
    EXPECT_LE(t.falseBoxes, kMaxFalseBoxesPerFrame * t.frames);
}
// The walkway without its walkers (the clip's median picture): no box.
TEST(PeopleWalkway, EmptyWalkwayGetsFewBoxes) {
    if (!clip()) GTEST_SKIP() << "no walkway clip (see the test fetch_walkway_clip)";
    fx::PersonDetector detector;
    const std::vector<walkway::Box> bs = boxes(detect(detector, median().data()));
    std::printf("empty walkway: %zu boxes\n", bs.size());
    EXPECT_LE(bs.size(), kMaxEmptyWalkwayBoxes);
}

// Every engine path gives the reference's bits for the network's output, and
// so the same detections.
TEST(PeopleWalkway, SameDetectionsOnEveryEnginePath) {
    if (!clip()) GTEST_SKIP() << "no walkway clip (see the test fetch_walkway_clip)";
    const uint8_t* frame = clip()->frame(150);
    std::vector<float> reference;
    std::vector<fx::PersonDetection> referenceFound;
    {
        nntest::IsaScope scope(fx::Isa::Reference);
        fx::PersonDetector detector;
        referenceFound = detect(detector, frame);
        const fx::Net& net = detector.net();
        const fx::FloatBuffer& out = net.buffers[static_cast<size_t>(net.outputIndex)];
        reference.assign(out.begin(), out.end());
    }
    ASSERT_FALSE(referenceFound.empty());
    for (const fx::Isa isa : nntest::vectorIsas()) {
        if (!fx::isaSupported(isa)) continue;
        SCOPED_TRACE(fx::isaName(isa));
        nntest::IsaScope scope(isa);
        fx::PersonDetector detector;
        const std::vector<fx::PersonDetection> found = detect(detector, frame);
        const fx::FloatBuffer& out = detector.net().buffers[static_cast<size_t>(detector.net().outputIndex)];
        ASSERT_EQ(out.size(), reference.size());
        size_t differ = 0;
        for (size_t i = 0; i < out.size(); ++i) differ += nntest::bitsOf(out[i]) != nntest::bitsOf(reference[i]);
        EXPECT_EQ(differ, 0u);
        ASSERT_EQ(found.size(), referenceFound.size());
        for (size_t i = 0; i < found.size(); ++i)
            EXPECT_EQ(0, std::memcmp(&found[i], &referenceFound[i], sizeof(fx::PersonDetection)));
    }
}

}  // namespace
