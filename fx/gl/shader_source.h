// Fragment shader text: every pass is "#version 410 core", the shared prelude
// of GLSL helpers, then the pass's own body.
#pragma once

#include <string>

namespace fx {

// Helpers every fragment shader receives: fxHash12, fxHash22, fxHash11,
// fxNoise, fxLuma (BT.709), fxUnpremul, fxStripe, and fxPicture, the one way to
// sample the host's input. Declares no inputs, outputs or uniforms; begins and
// ends with a line break.
extern const char* const kPrelude;

// "#version 410 core\n" + kPrelude + body. The body declares its own
// `in vec2 vUV;`, `out vec4 fragColor;` and uniforms.
std::string buildFragmentSource(const char* body);

}  // namespace fx
