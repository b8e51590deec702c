// A stage picture through a plugin as a host drives it: a fresh instance of
// the plugin's analysis per picture ("AI Person" over a Transparent
// background, so that the output's alpha is the mask), the host's time set
// to each frame's place in the shot, frames paced in lockstep with the
// analysis or at 30 a second (FramePace), each output scored against the
// picture's figures.
#pragma once

#include <functional>

#include "support/ffgl_host.h"
#include "support/stage_scene.h"
#include "support/walking_clip.h"

namespace zoqtest {

// What a run of frames gave: the scores averaged over its last frames.
struct StageRunScore {
    StageScore mean;
    int counted = 0;
};

// Plays `frames` frames of one fresh instance on `frame` (whose input and
// output have the pictures' size) at `pace`, the picture of frame i made by
// `pictureAt(i, picture)` (which may leave the last one as it is); scores the
// last `counted`, and hands each frame's score to `eachFrame` when given.
StageRunScore playStage(const Host& host, HostFrame& frame, FramePace& pace, int frames, int counted,
                        const std::function<void(int, StagePicture&)>& pictureAt,
                        const std::function<void(int, const StageScore&)>& eachFrame = nullptr);

}  // namespace zoqtest
