// A test that drives the subject analysis itself, in lockstep with its
// thread: after each update it waits until the picture handed over (if any)
// has been analysed, so that every frame sees the same results on any
// machine.
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>

#include "fx/effect/frame_context.h"
#include "fx/subject/subject.h"

namespace zoqtest {

// A frame at 30 a second of `inputTexture` (width x height) for the
// analysis, drawing into `outputFbo`.
inline fx::FrameContext subjectFrame(int width, int height, uint32_t inputTexture, uint32_t outputFbo) {
    fx::FrameContext frame;
    frame.width = width;
    frame.height = height;
    frame.delta = 1.0 / 30.0;
    frame.inputTexture = inputTexture;
    frame.outputFbo = outputFbo;
    return frame;
}

// Waits until `subject`'s analysis thread has neither a picture waiting nor
// one in hand; false when it has not finished within a minute (it hangs).
inline bool waitUntilAnalysed(fx::Subject& subject) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!subject.worker().idle()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace zoqtest
