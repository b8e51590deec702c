// The host lends us its GL context. It hands it over in whatever state its own
// drawing left (pixel-store settings from its uploads, pixel buffers bound,
// scissor, depth and stencil tests, culling, a colour mask, rasterizer
// discard, sRGB writes, a wireframe polygon mode, a logic op, a sample mask or
// alpha-to-coverage on a multisampled framebuffer, sampler objects on its
// units, a viewport and clear values of its own) and expects it back: what
// the host interface lists at its default, everything else as the host had it.
// Our clears name their value (glClearBufferfv), so the host's clear values
// are never touched and need no saving.
//
// One table in state.cpp, kGlState, lists every piece of GL state any of our
// passes and transfers touches, top to bottom: what the passes draw with,
// how transfers lay out their rows, what the passes bind. Each row says who
// sets it (preparePass before every pass, prepareUpload and prepareReadback
// before every transfer, or the passes as they draw: bindings, viewports,
// blending) and where it goes when the host call ends: to the default the
// host interface lists (resetGlState), or back to what the host had, read in
// one batch when the call started (saveHostState, restoreHostState). The
// HostStateGuard does both; the framebuffer binding is the guard's too.
#pragma once

#include <cstdint>

namespace fx {

// Returns the table's rows that go back to the interface's defaults to them:
// no program, vertex array, buffers or 2D textures bound, unit 0 active,
// blending, scissor and depth tests off with FUNC_ADD and ONE/ZERO, colour
// mask all on. The framebuffer binding is the caller's to restore.
void resetGlState();

// Empties GL's error queue (at most 16 reads, so a broken context cannot keep
// us looping). Returns the last error read, GL_NO_ERROR when the queue emptied.
uint32_t drainGlErrors();

// The host's settings of the table's rows that go back to the host's (pixel
// store, capabilities, polygon mode, viewport, sampler bindings), in table
// order: what restoreHostState hands back.
struct HostState {
    static constexpr int kSettingCount = 20;
    static constexpr int kMostValues = 4;  // the viewport
    double values[kSettingCount][kMostValues] = {};

    // Whether the host has GL encode what lands in an sRGB framebuffer.
    bool srgbWrites() const;
};
// One batch of queries, at the start of a host call that draws or transfers.
void saveHostState(HostState& state);
// At the end of that call, after resetGlState.
void restoreHostState(const HostState& state);

// The one place where a host call that draws, transfers, makes or deletes GL
// objects hands the context back. Made at the start of the call, it reads the
// host's settings in one batch (saveHostState); when it goes, however the
// call ends (an exception included), it returns what the passes touched to
// the interface's defaults (resetGlState), puts the host's own settings back
// (restoreHostState: the viewport included, so that a frame stopped part-way
// never leaves one of our targets' viewports behind) and, for a frame, binds
// the host's framebuffer.
class HostStateGuard {
  public:
    // Initialisation and de-initialisation: they leave the framebuffer binding as they found it.
    HostStateGuard();
    // A frame: `hostFramebuffer` (the frame record's, checked to be a framebuffer) is bound at the end.
    explicit HostStateGuard(uint32_t hostFramebuffer);
    ~HostStateGuard();
    HostStateGuard(const HostStateGuard&) = delete;
    HostStateGuard& operator=(const HostStateGuard&) = delete;

    const HostState& host() const { return saved; }

  private:
    HostState saved;
    bool bindsFramebuffer;
    uint32_t hostFramebuffer;
};

// Before every full-screen pass or clear into a target of ours: the whole
// target is drawn and every channel written as the shader computes it (filled
// polygons; no blending, no scissor, depth, stencil or culling, no rasterizer
// discard, no logic op, no sample mask or coverage, no sRGB encoding).
void preparePass();
// The same before the pass into the host's framebuffer, except that sRGB
// encoding is as the host had it (`hostSrgbWrites`, HostState::srgbWrites): a
// host that works in linear light gets its picture encoded as its own
// drawing would be, and Mix 0 stays an exact copy there too.
void prepareHostPass(bool hostSrgbWrites);
// Clears the bound framebuffer's colour to transparent black (after
// preparePass), naming the value rather than setting the host's clear colour.
void clearToNothing();

// Before glTexImage2D/glTexSubImage2D from client memory: rows tightly packed
// from the first byte, no pixel-unpack buffer in the way.
void prepareUpload();
// Before glReadPixels into `packBuffer` (0: client memory), which it binds:
// rows tightly packed from the first byte.
void prepareReadback(uint32_t packBuffer);
// After an upload or a read-back: alignments back to GL's default of 4.
void finishTransfer();

}  // namespace fx
