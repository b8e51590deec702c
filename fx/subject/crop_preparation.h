// A crop as the person network sees it best, whatever the light.
//
// On a stage the light is often one colour, or dim: a performer under a
// blue or a red wash, or lit at a third of white, is a picture unlike the
// people the network learnt from, and it cuts them out worse (its map
// spills onto the stage around them, or loses the figure's limbs).
// Balancing the crop's colour and stretching its tones (the 1st to the 99th
// percentile of its luma spread over 0 to 1, or three times their range at
// most) gives the network nearly the same picture of a person under any
// light.
//
// The balance divides out the light's colour as the crop's brightest
// surfaces show it (each channel's white point), not as its mean does: a
// stage is not grey on average (pools of coloured light on a dark floor,
// a backdrop), and balancing it to grey tints the performer, which cost a
// figure under green light a fifth of its outline.
#pragma once

#include <cstdint>

namespace fx {

// Balances and stretches `pixels` RGB triples (0 to 1, interleaved) in place.
void prepareCrop(float* rgb, int32_t pixels);

}  // namespace fx
