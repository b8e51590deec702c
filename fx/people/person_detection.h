// What the person detector finds: a record per person.
#pragma once

#include <array>

#include "fx/nn/person_detector_model.h"

namespace fx {

// A point of the picture in units of its width and height, (0, 0) at the
// top-left corner.
struct PicturePoint {
    float x = 0;
    float y = 0;
};

struct PersonKeypoint {
    PicturePoint at;
    float score = 0;  // the keypoint's heat where it was placed, 0 to 1
};

// One person: a box around them, how sure the network is, and their 17
// keypoints (nose, eyes, ears, shoulders, elbows, wrists, hips, knees,
// ankles; left before right).
struct PersonDetection {
    PicturePoint topLeft;
    PicturePoint bottomRight;
    // The centre's probability times the mean score of the keypoints found
    // (those above kKeypointFound), 0 to 1.
    float score = 0;
    float centerScore = 0;
    std::array<PersonKeypoint, persondetector::kKeypoints> keypoints{};

    float width() const { return bottomRight.x - topLeft.x; }
    float height() const { return bottomRight.y - topLeft.y; }
};

}  // namespace fx
