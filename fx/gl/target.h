// A render target: one framebuffer object with one colour texture.
//
// Targets persist from frame to frame; ensure() reallocates only when the size
// or format changes, and costs a few comparisons (no GL call) otherwise.
#pragma once

#include <cstdint>

#include "fx/gl/texture.h"

namespace fx {

struct Target {
    uint32_t fbo = 0;
    Texture color;

    // Keeps the target when it is complete and matches; otherwise rebuilds it.
    bool ensure(int32_t width, int32_t height, uint32_t internalFormat, bool linear, bool repeat);
    // (Re)allocates texture and framebuffer, cleared to transparent black.
    // Logs "fbo incomplete ..." and leaves the target empty when GL refuses it.
    bool create(int32_t width, int32_t height, uint32_t internalFormat, bool linear, bool repeat);
    // Binds the framebuffer, or `fallbackFramebuffer` when there is none, so a
    // pass whose target could not be made still draws somewhere harmless.
    // Never sets the viewport.
    void bind(uint32_t fallbackFramebuffer) const;
    void destroy();
};

}  // namespace fx
