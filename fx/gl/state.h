// The host lends us its GL context and expects it back in its default state.
#pragma once

#include <cstdint>

namespace fx {

// Returns what the plugin's passes touch to the defaults: no program, vertex
// array, buffers (array, pixel pack/unpack, uniform) or 2D textures bound (units 7..0), unit 0 active, blending
// off with FUNC_ADD and ONE/ZERO, scissor off, colour mask all on. The
// framebuffer binding and the viewport are the caller's to restore.
void resetGlState();

// Empties GL's error queue (at most 16 reads, so a broken context cannot keep
// us looping). Returns the last error read, GL_NO_ERROR when the queue emptied.
uint32_t drainGlErrors();

}  // namespace fx
