// A soft, low-resolution picture of the frame for looks that want one.
//
// run() reduces the input and the person mask to a small half-float map and
// blurs it with a separable 9-tap Gaussian `passes` times. Each texel holds
//     red   = luma of the local mean colour (un-premultiplied)
//     green = local mean of the mask's red channel (person coverage)
//     blue  = local mean alpha
//     alpha = 1
// The map is max(16, width / divisor) x max(16, height / divisor) texels
// (a divisor below 1 counts as 1), linearly filtered and clamped to the edge,
// so a look can sample it with its own output uv.
//
// Use from a look (a PassEffect subclass):
//     onInit()           -> lowBlur.init()
//     onRelease()        -> lowBlur.release()
//     beforeRender(f)    -> map = lowBlur.run(f, 4, 2.0f, 2)
//     setExtraUniforms() -> bind `map` on unit 2 or above (0 and 1 are the
//                           input and mask) and point a sampler uniform at it
// run() draws before the look's own pass: it leaves f.outputFbo bound with
// the full viewport, blending off, its blur program in use and units 0 and 1
// holding its last inputs, all of which the pass sets again.
//
// The targets persist and are reallocated only when the map size changes. If
// a target cannot be allocated, the passes fall back to drawing into the
// host's framebuffer (which the look's pass overwrites) and the returned
// texture is not a valid map; the blur logs nothing itself.
#pragma once

#include <cstdint>

#include "fx/effect/frame_context.h"
#include "fx/gl/program.h"
#include "fx/gl/target.h"

namespace fx {

struct LowBlur {
    Program downProgram;  // "lowblur-down"
    Program blurProgram;  // "lowblur-blur"
    uint32_t vertexArray = 0;
    Target targetA;  // holds the result
    Target targetB;

    // Builds the vertex array and both programs; GL thread, at initialisation.
    bool init();
    // Renders the map and returns the GL name of its texture. `radius` is the
    // distance of the outermost tap in map texels; `passes` of 0 or less give
    // the reduced map unblurred.
    uint32_t run(const FrameContext& frame, int32_t divisor, float radius, int32_t passes);
    void release();
};

}  // namespace fx
