// The walkway clip played through the subject analysis as a host plays it:
// each of the host's frames hands its picture (the clip's frame of the
// moment, at its own size) to a fx::Subject at "AI Person", and the mask the
// Subject draws for the frame (the output's shape, the performer's alpha at
// 1-pixel cells) is judged against that clip frame's truth
// (walkway_mask.h).
//
// In lockstep (the caller has put the workers in lockstep,
// fx/worker_lockstep.h) every frame's GL work is finished before the next,
// so that each frame hands a picture over and takes the result of the one
// before: one result a frame, on every machine alike. Otherwise the frames
// go at their pace in real time and the results come as the machine gives
// them.
//
// Compiled into each program that uses it rather than into a support
// library, so that it sees the core as that program links it (with or
// without the lockstep switch).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "support/walkway.h"
#include "support/walkway_mask.h"

namespace walkway {

// The clip's own rate: frame i is shown from i / kClipRate seconds on.
constexpr double kClipRate = 10.0;

// One judged host frame: its number, the clip frame it showed (RGB, top row
// first, kFullWidth x kFullHeight), its time, the mask (walkway_mask.h) and
// the frame's own figures.
struct JudgedFrame {
    int host;
    int clipFrame;
    double time;
    const std::vector<uint8_t>& rgb;
    const std::vector<uint8_t>& mask;
    const MaskTally& figures;
};

struct Play {
    double hostRate = kClipRate;                       // the host's frames a second
    bool lockstep = true;                              // otherwise real time
    int firstJudged = 30;                              // clip frames before it only warm the analysis up
    int lastFrame = kFrames - 1;                       // the last clip frame shown and judged
    std::function<void(const JudgedFrame&)> onJudged;  // called for each judged frame, when set
};

// The truth of every clip frame: the movers of each against the median
// picture of frames 0-399.
std::vector<std::vector<Mover>> truthOf(const Clip& clip);

// Plays the clip (frames 0 to play.lastFrame) through a new Subject on the
// current GL context and adds every judged frame's mask to `tally`; false,
// with why, when it cannot.
bool playWalkway(FullSizeFrames& frames, const std::vector<std::vector<Mover>>& truth, const Play& play,
                 MaskTally& tally, std::string& why);

}  // namespace walkway
