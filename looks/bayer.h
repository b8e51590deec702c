// The Bayer look: the performer as a 1-bit ordered-dither picture in two fixed
// tones on a flat background colour.
#pragma once

#include "fx/effect/effect_info.h"

namespace fx {

class Effect;

// What the plugin shell knows of the look before any GL work.
extern const EffectInfo kBayerInfo;

// A new Bayer look, owned by the caller.
Effect* createBayer();

// GLSL names for the look's parameters in the uP array (uPixelSize for uP[0]
// and so on), kept with the table that orders them (bayer_info.cpp).
extern const char* const kBayerParamSlots;

}  // namespace fx
