// The standard uniforms every look's pass reads (the pass header of
// pass_effect.cpp), filled from the frame.
#pragma once

#include <cstdint>

#include "fx/effect/frame_context.h"
#include "fx/gl/program.h"

namespace fx {

// Binds `program`, the frame's input and mask textures (units 0 and 1) and
// sets the standard pass uniforms; `paramCount` look parameters go to uP.
void uploadFrameUniforms(Program& program, const FrameContext& frame, int32_t paramCount);

}  // namespace fx
