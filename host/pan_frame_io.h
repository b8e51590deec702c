// The bench's traffic with the GPU around each frame: the photograph's
// window of the strip into the input texture, and the figure's left edge
// read back from a few rows of what the plugin drew.
#pragma once

#include <cstdint>
#include <vector>

#include "host/gl_frame.h"
#include "host/pan_strip.h"

namespace fx::host {

// Uploads the frame in which the photograph's left edge stands at column
// `photoLeft`.
void uploadPanned(const InputTexture& texture, const PanStrip& strip, int photoLeft);

// The output column of the figure's left edge: the median over rows that
// cross the performer's hair, -1 when most rows show none. `row` is scratch.
int figureEdge(const OutputTarget& output, const PanStrip& strip, std::vector<uint8_t>& row);

}  // namespace fx::host
