// The full-screen pass: one triangle that covers the viewport, generated from
// gl_VertexID so that no vertex data is needed. The core profile still wants a
// vertex array bound for every draw, so each owner of programs keeps one empty
// vertex array.
#pragma once

#include <cstdint>

namespace fx {

// vUV runs from (0, 0) at the lower-left corner to (1, 1) at the upper right.
extern const char* const kFullscreenVertexSource;

// Generates a vertex array when `vertexArray` is 0; true when it is non-zero afterwards.
bool ensureVertexArray(uint32_t& vertexArray);
void deleteVertexArray(uint32_t& vertexArray);
// Draws the triangle with `vertexArray`, then binds vertex array 0.
void drawFullscreen(uint32_t vertexArray);

}  // namespace fx
