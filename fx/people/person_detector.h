// The person detector: MoveNet MultiPose Lightning on the CPU engine, over a
// whole picture of persondetector::kInputWidth x kInputHeight, giving a box,
// a score and keypoints for each person in it, small ones included.
//
// A plain object for one thread, as fx::Net is: load once, then per picture
// fill the input and run.
#pragma once

#include <cstdint>
#include <vector>

#include "fx/nn/net.h"
#include "fx/people/person_decode.h"

namespace fx {

class PersonDetector {
  public:
    // Loads the network; false when it does not fit in memory (logged by
    // nothing here: the caller says what it was doing).
    bool load();
    bool loaded() const { return !net_.layers.empty(); }

    static constexpr int kWidth = persondetector::kInputWidth;
    static constexpr int kHeight = persondetector::kInputHeight;

    // What the network reads for a byte of the picture.
    static float inputValue(uint8_t byte) {
        return static_cast<float>(byte) * persondetector::kInputScale - persondetector::kInputOffset;
    }

    // The input, kHeight x kWidth x 3 (R, G, B), top row first: fill it with
    // inputValue of each byte, or call fillRgb.
    float* input();
    // `rgb` holds kHeight rows of kWidth pixels (R, G, B), top row first.
    void fillRgb(const uint8_t* rgb);
    // `rgba` holds kHeight rows of kWidth pixels (R, G, B, A), bottom row
    // first, as a GL read-back gives them; the alpha is not read.
    void fillRgbaBottomUp(const uint8_t* rgba);
    // `rgba` holds `height` rows of `width` pixels (R, G, B, A), bottom row
    // first: scaled between its four nearest pixels to fill the input as far
    // as its shape allows, in the middle, the rest black. Where it lies goes
    // to `placed` (x, y, w, h in the input's texture units, y up).
    void fillRgbaFitted(const uint8_t* rgba, int width, int height, float (&placed)[4]);

    // Runs the network on the input and decodes it; the detections stay
    // valid until the next run.
    const std::vector<PersonDetection>& run(const PersonDecodeSettings& settings = {});

    // The network's output of the last run (for tests and tools).
    const Net& net() const { return net_; }

  private:
    Net net_;
    std::vector<PersonDetection> found_;
};

// The detection's box as x0, y0, x1, y1 in texture units of the picture it
// was found in (y up, as GL's texture coordinates): where the subject
// analysis places its figures.
void boxInTexture(const PersonDetection& person, float (&box)[4]);

}  // namespace fx
