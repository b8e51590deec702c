// Decoding the person detector's output: peaks of the centre map, their
// boxes, keypoints placed by heat near where the centre regresses them, and
// the score, on maps made by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fx/people/person_decode.h"

namespace {

namespace pd = fx::persondetector;

constexpr int kRows = 24;
constexpr int kColumns = 32;

struct Map {
    std::vector<float> v = std::vector<float>(static_cast<size_t>(kRows) * kColumns * pd::kChannels, 0.0f);
    float& at(int y, int x, int c) {
        return v[(static_cast<size_t>(y) * kColumns + static_cast<size_t>(x)) * pd::kChannels + static_cast<size_t>(c)];
    }

    // A person centred at (y, x): centre probability, box offset and size,
    // and every keypoint regressed to (y + dy, x + dx) with heat `heat` at
    // the nearest position.
    void person(int y, int x, float center, float height, float width, int dy, int dx, float heat) {
        at(y, x, pd::kCenter) = center;
        at(y, x, pd::kBoxOffset) = 0.25f;
        at(y, x, pd::kBoxOffset + 1) = -0.5f;
        at(y, x, pd::kBoxSize) = height;
        at(y, x, pd::kBoxSize + 1) = width;
        for (int k = 0; k < pd::kKeypoints; ++k) {
            at(y, x, pd::kKeypointRegression + 2 * k) = static_cast<float>(dy) + 0.4f;
            at(y, x, pd::kKeypointRegression + 2 * k + 1) = static_cast<float>(dx) - 0.3f;
            at(y + dy, x + dx, pd::kKeypointHeat + k) = heat;
            at(y + dy, x + dx, pd::kKeypointOffset + 2 * k) = 0.5f;
            at(y + dy, x + dx, pd::kKeypointOffset + 2 * k + 1) = 0.25f;
        }
    }
};

std::vector<fx::PersonDetection> decode(const Map& m, fx::PersonDecodeSettings s = {}) {
    std::vector<fx::PersonDetection> out;
    fx::decodePersons(m.v.data(), kRows, kColumns, s, out);
    return out;
}

TEST(PersonDecode, BoxKeypointsAndScoreOfOnePerson) {
    Map m;
    m.person(10, 12, 0.8f, 8.0f, 4.0f, 2, -1, 0.6f);
    const auto found = decode(m);
    ASSERT_EQ(found.size(), 1u);
    const fx::PersonDetection& d = found[0];
    // Centre (10.25, 11.5), 8 rows by 4 columns: rows 6.25 to 14.25, columns 9.5 to 13.5.
    EXPECT_FLOAT_EQ(d.topLeft.y, 6.25f / kRows);
    EXPECT_FLOAT_EQ(d.bottomRight.y, 14.25f / kRows);
    EXPECT_FLOAT_EQ(d.topLeft.x, 9.5f / kColumns);
    EXPECT_FLOAT_EQ(d.bottomRight.x, 13.5f / kColumns);
    EXPECT_FLOAT_EQ(d.centerScore, 0.8f);
    for (const fx::PersonKeypoint& k : d.keypoints) {
        // The heat's position (12, 11) plus its offset (0.5, 0.25).
        EXPECT_FLOAT_EQ(k.at.y, 12.5f / kRows);
        EXPECT_FLOAT_EQ(k.at.x, 11.25f / kColumns);
        EXPECT_FLOAT_EQ(k.score, 0.6f);
    }
    EXPECT_FLOAT_EQ(d.score, 0.8f * 0.6f);
}

TEST(PersonDecode, PeaksWindowsOrderAndLimits) {
    Map m;
    m.person(6, 6, 0.5f, 6.0f, 3.0f, 1, 0, 0.9f);
    m.person(16, 24, 0.9f, 6.0f, 3.0f, 1, 0, 0.3f);
    // Within two positions of the first person's peak, lower: no person.
    m.at(7, 7, pd::kCenter) = 0.45f;
    // Three positions from that and four from the peak: a person of its own,
    // its box empty, its keypoints unseen.
    m.at(6, 10, pd::kCenter) = 0.4f;
    const auto found = decode(m);
    ASSERT_EQ(found.size(), 3u);
    // By score: 0.5 x 0.9 = 0.45 before 0.9 x 0.3 = 0.27 before the one
    // whose keypoints have no heat above kKeypointFound.
    EXPECT_FLOAT_EQ(found[0].score, 0.45f);
    EXPECT_FLOAT_EQ(found[1].score, 0.27f);
    EXPECT_FLOAT_EQ(found[2].centerScore, 0.4f);
    EXPECT_FLOAT_EQ(found[2].score, 0.0f);

    EXPECT_EQ(decode(m, {0.45f, 10}).size(), 2u);  // minCenter
    const auto one = decode(m, {0.1f, 1});         // the highest centre only
    ASSERT_EQ(one.size(), 1u);
    EXPECT_FLOAT_EQ(one[0].centerScore, 0.9f);
    EXPECT_TRUE(decode(Map{}).empty());
}

TEST(PersonDecode, BoxesClipToThePictureAndNegativeSizesAreZero) {
    Map m;
    m.person(1, 30, 0.7f, 10.0f, 8.0f, 0, 0, 0.5f);
    m.person(20, 5, 0.6f, -3.0f, 2.0f, 0, 0, 0.5f);
    const auto found = decode(m);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_FLOAT_EQ(found[0].topLeft.y, 0.0f);
    EXPECT_FLOAT_EQ(found[0].bottomRight.x, 1.0f);
    EXPECT_FLOAT_EQ(found[0].bottomRight.y, 6.25f / kRows);
    // No height: no position inside the box, keypoints at their regressed
    // place, unscored, and so no score.
    EXPECT_FLOAT_EQ(found[1].height(), 0.0f);
    EXPECT_FLOAT_EQ(found[1].keypoints[0].at.y, 20.4f / kRows);
    EXPECT_FLOAT_EQ(found[1].keypoints[0].score, 0.0f);
    EXPECT_FLOAT_EQ(found[1].score, 0.0f);
}

// The heat far from where the centre regresses a keypoint loses to weaker
// heat near it: exp(-d^2 / (kKeypointSpread x the shorter side)).
TEST(PersonDecode, KeypointsPreferHeatNearTheirRegressedPlace) {
    Map m;
    m.person(12, 16, 0.8f, 20.0f, 20.0f, 0, 0, 0.3f);
    m.at(4, 16, pd::kKeypointHeat + 5) = 0.9f;    // 8.4 rows away: 0.9 x exp(-70.65 / 7.2) is far below 0.3
    m.at(13, 16, pd::kKeypointHeat + 6) = 0.35f;  // next to it
    const auto found = decode(m);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_FLOAT_EQ(found[0].keypoints[5].score, 0.3f);
    EXPECT_FLOAT_EQ(found[0].keypoints[6].score, 0.35f);
    EXPECT_FLOAT_EQ(found[0].keypoints[6].at.y, 13.0f / kRows);
}

}  // namespace
