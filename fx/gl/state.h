// The host lends us its GL context. It hands it over in whatever state its own
// drawing left (pixel-store settings from its uploads, pixel buffers bound,
// scissor, depth and stencil tests, culling, a colour mask, rasterizer
// discard, sRGB writes) and expects it back: what the host interface lists at
// its default, everything else as the host had it.
//
// So every full-screen pass and every transfer sets what it depends on
// (preparePass, prepareUpload, prepareReadback) instead of trusting the host.
// Of what they change, resetGlState returns the interface's defaults; the rest
// is read in one batch at the start of each host call that draws or transfers
// (saveHostState) and put back at its end (restoreHostState).
#pragma once

#include <cstdint>

namespace fx {

// Returns what the plugin's passes touch to the defaults: no program, vertex
// array, buffers (array, pixel pack/unpack, uniform) or 2D textures bound (units 7..0), unit 0 active, blending
// off with FUNC_ADD and ONE/ZERO, scissor and depth tests off, colour mask all on. The
// framebuffer binding and the viewport are the caller's to restore.
void resetGlState();

// Empties GL's error queue (at most 16 reads, so a broken context cannot keep
// us looping). Returns the last error read, GL_NO_ERROR when the queue emptied.
uint32_t drainGlErrors();

// The host's settings of the state that restoreHostState hands back.
struct HostState {
    static constexpr int kPixelStoreCount = 8;
    static constexpr int kCapabilityCount = 4;
    int32_t pixelStore[kPixelStoreCount] = {};
    bool enabled[kCapabilityCount] = {};
};
// One batch of queries, at the start of a host call that draws or transfers.
void saveHostState(HostState& state);
// At the end of that call, after resetGlState.
void restoreHostState(const HostState& state);

// Before every full-screen pass or clear: the whole target is drawn and every
// channel written as the shader computes it (no blending, no scissor, depth,
// stencil or culling, no rasterizer discard, no sRGB encoding).
void preparePass();

// Before glTexImage2D/glTexSubImage2D from client memory: rows tightly packed
// from the first byte, no pixel-unpack buffer in the way.
void prepareUpload();
// Before glReadPixels into `packBuffer` (0: client memory), which it binds:
// rows tightly packed from the first byte.
void prepareReadback(uint32_t packBuffer);
// After an upload or a read-back: alignments back to GL's default of 4.
void finishTransfer();

}  // namespace fx
