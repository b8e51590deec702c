// The look interface that the plugin instance drives.
//
// A look is created by its description's factory (no GL work), initialised and
// released on the host's GL thread, and renders one frame at a time into the
// host's framebuffer. Destructors free CPU memory only; GL objects go in release().
#pragma once

#include "fx/effect/frame_context.h"

namespace fx {

class Effect {
  public:
    virtual ~Effect() = default;
    // Creates GL objects and programs; false = the look cannot run.
    virtual bool init() = 0;
    // Deletes every GL object; init() may follow again.
    virtual void release() = 0;
    // Draws one frame into frame.outputFbo.
    virtual void render(const FrameContext& frame) = 0;
    // Asked on each effect frame before the subject analysis runs; false skips
    // the analysis, and the look gets the whole-frame mask.
    virtual bool wantsSubject(const float* params) {
        (void)params;
        return true;
    }
    // The first effect frame after one or more passthrough frames.
    virtual void resume() {}
};

}  // namespace fx
