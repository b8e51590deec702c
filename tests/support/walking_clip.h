// A clip of a real cut-out of a person (true alpha) walking over a background,
// as the tests on a moving performer draw it: the 640x360 layout scaled to the
// output size, frames composed on the CPU and paced as a 30 fps video.
#pragma once

#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

#include "support/photo.h"

namespace zoqtest {

// The clip at one output size: the 640x360 layout, scaled.
struct Stage {
    int width;
    int height;
    // The cut-out is scaled to this size and stands this far from the top.
    int figureWidth;
    int figureHeight;
    int figureTop;
    // Rows of the figure above this one belong to the upper body.
    int waist;

    // `length` pixels of the 640-pixel-wide layout at this size.
    int scaled(double length) const { return static_cast<int>(std::lround(length * width / 640.0)); }
};

Stage stageOf(int width, int height);

constexpr double kClipFrameInterval = 1.0 / 30.0;

// A textured background with nothing like a person in it: overlapping
// waves of colour at several scales, opaque, bottom row first.
std::vector<uint8_t> texturedBackground(const Stage& stage);

// The frame with the figure's lower body at `left` and its upper body at
// `upperLeft` (pixels from the frame's left edge): premultiplied RGBA and the
// true person, both bottom row first.
void composeFrame(const Stage& stage, const Photo& figure, const std::vector<uint8_t>& background, int left,
                  int upperLeft, std::vector<uint8_t>& texels, std::vector<uint8_t>& person);

// Intersection over union of the output's alpha (above one half) and the true
// person, over the frame's rows `firstRow` (from the top) to the bottom.
float intersectionOverUnion(const Stage& stage, const std::vector<uint8_t>& output, const std::vector<uint8_t>& person,
                            int firstRow = 0);

// Paces frames as a 30 fps video: each call waits for the next slot if it is
// still ahead; a late frame goes at once and the pace restarts from it.
class FramePacer {
  public:
    void restart() { next = std::chrono::steady_clock::now(); }
    void waitForNextSlot();

  private:
    std::chrono::steady_clock::time_point next = std::chrono::steady_clock::now();
};

// How a test host paces the frames it draws through the plugin, which it
// gives each frame's time in the clip (code 20) either way. In lockstep
// (support/analysis_lockstep.h) it finishes each frame's GL work, so that a
// read-back the frame issued has arrived when the next frame looks, and
// waits for no clock. In real time it paces the frames at 30 a second, as a
// live host does.
class FramePace {
  public:
    enum Mode { Lockstep, RealTime };

    explicit FramePace(Mode mode = RealTime) : mode(mode) {}
    bool lockstep() const { return mode == Lockstep; }
    // Real time: the next frame goes now, the following ones at 30 a second.
    void restart() { pacer.restart(); }
    // After each frame's call.
    void afterFrame();

  private:
    Mode mode;
    FramePacer pacer;
};

}  // namespace zoqtest
