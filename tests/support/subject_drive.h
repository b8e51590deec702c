// A fx::Subject driven as a host drives it, at "AI Person": one input
// texture of a fixed size handed over each frame, and the mask the Subject
// draws for the frame (the output's shape: the performer's alpha as the look
// sees it at 1-pixel cells) read back.
//
// In lockstep (the caller has put the workers in lockstep,
// fx/worker_lockstep.h) every frame's GL work is finished before the next,
// so that each frame hands its picture over and takes the result of the one
// before: one result a frame, the same masks on any machine. Otherwise the
// results come as the machine gives them.
//
// Compiled into each program that uses it rather than into a support
// library, so that it sees the core as that program links it (with or
// without the lockstep switch).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fx/gl/target.h"
#include "fx/gl/texture.h"
#include "fx/subject/subject.h"
#include "support/stage_scene.h"

namespace zoqtest {

class SubjectDrive {
  public:
    SubjectDrive() = default;
    ~SubjectDrive() { destroy(); }
    SubjectDrive(const SubjectDrive&) = delete;
    SubjectDrive& operator=(const SubjectDrive&) = delete;

    // On the current GL context; false, with why, when it cannot.
    bool create(int width, int height, bool lockstep, std::string& why);
    void destroy();
    // The next frames' picture: opaque RGBA, bottom row first.
    void show(const uint8_t* texels);
    // One frame at `now` seconds of the host's clock, `delta` after the last.
    void frame(double now, double delta);
    // This frame's mask: one byte a pixel, bottom row first.
    void readMask(std::vector<uint8_t>& mask);
    // How many results the analysis has published since create.
    uint64_t results() { return subject.worker().published(); }

  private:
    int width = 0, height = 0;
    bool lockstep = true;
    fx::Target output;
    fx::Texture input;
    fx::Subject subject;
    std::vector<uint8_t> rgba;
};

// Shows `picture` for `frames` frames at 30 a second through a new Subject
// in lockstep and hands the mask of each of the last `judged` frames to
// `judge` (as SubjectDrive::readMask gives it, the layout of
// StagePicture::figureOf). False, with why, when it cannot.
bool shootStill(const StagePicture& picture, int frames, int judged,
                const std::function<void(const std::vector<uint8_t>& mask)>& judge, std::string& why);

}  // namespace zoqtest
