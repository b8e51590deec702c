// A crop as the person network sees it best, whatever the light.
//
// On a stage the light is often one colour, or dim: a performer under a
// blue or a red wash, or lit at a third of white, is a picture unlike the
// people the network learnt from, and it cuts them out worse (its map
// spills onto the stage around them). Balancing the crop's colour (each
// channel scaled to the crop's grey mean) and stretching its tones (the 1st
// to the 99th percentile of its luma spread over 0 to 1) gives the network
// nearly the same picture of a person under any light.
#pragma once

#include <cstdint>

namespace fx {

// Balances and stretches `pixels` RGB triples (0 to 1, interleaved) in place.
void prepareCrop(float* rgb, int32_t pixels);

}  // namespace fx
