// Turns the person detector's output into detections, after the network's
// published description (a CenterNet: each person is a peak of the centre
// map; the box and the keypoints are read where the peak is).
//
// 1. Peaks: positions whose centre probability is at least `minCenter` and
//    no lower than any other within two positions (a 5 x 5 window), taken by
//    probability, highest first (ties by position, top row first), at most
//    `maxPersons`.
// 2. Box: the peak's position plus its box offset is the centre; the box
//    size (negative sizes taken as zero) spans it, clipped to the map.
// 3. Keypoints: each one regressed from the peak (position plus regression)
//    and then placed on the position inside the box where its heat, damped
//    by exp(-d^2 / (kSpread x the map's shorter side)) with d the distance to
//    the regressed point, is largest, plus that position's keypoint offset;
//    its score is the heat there.
// 4. Score: the centre probability times the mean score of the keypoints
//    above kKeypointFound (0 when none is).
//
// Positions are in map units until the end, where they become units of the
// picture: the network's map has one position per kOutputStride input
// pixels, position (y, x) covering the pixels from (y, x) x kOutputStride.
#pragma once

#include <vector>

#include "fx/people/person_detection.h"

namespace fx {

struct PersonDecodeSettings {
    float minCenter = 0.1f;
    int maxPersons = 10;
};

constexpr float kKeypointFound = 0.127f;
constexpr float kKeypointSpread = 0.3f;

// `heads` holds rows x columns positions of persondetector::kChannels values.
// The result is sorted by score, highest first.
void decodePersons(const float* heads, int rows, int columns, const PersonDecodeSettings& settings,
                   std::vector<PersonDetection>& out);

}  // namespace fx
