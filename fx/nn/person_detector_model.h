// The embedded person detector, MoveNet MultiPose Lightning (a CenterNet on a
// MobileNetV2 with a feature pyramid): its input and the channels of its one
// output. The import builds the table from these and checks the model file's
// own input scaling against them; the detector (fx/people/) fills the input
// and reads the output by them.
#pragma once

namespace fx::persondetector {

// The input picture, rows x columns (multiples of 32, the network's stride).
constexpr int kInputHeight = 288;
constexpr int kInputWidth = 384;

// Input value = byte x kInputScale - kInputOffset, each step rounded to float:
// the model file's own scaling (its constant 1/127.5 is stored in binary16).
constexpr float kInputScale = 0.007843017578125f;
constexpr float kInputOffset = 1.0f;

// One output position per kOutputStride x kOutputStride input pixels.
constexpr int kOutputStride = 4;
constexpr int kKeypoints = 17;

// The output's channels at each position: the network's six heads, in this
// order. Centre and keypoint heat are probabilities (the network's own
// sigmoid); the rest are in output positions.
enum Channel : int {
    kCenter = 0,                                           // a person's centre
    kBoxOffset = 1,                                        // centre's sub-position: rows, columns
    kBoxSize = 3,                                          // box height, width
    kKeypointRegression = 5,                               // 17 x (rows, columns) from the centre
    kKeypointHeat = kKeypointRegression + 2 * kKeypoints,  // 17 heat maps
    kKeypointOffset = kKeypointHeat + kKeypoints,          // 17 x (rows, columns) sub-position
    kChannels = kKeypointOffset + 2 * kKeypoints,
};

}  // namespace fx::persondetector
