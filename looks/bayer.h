// The Bayer look: the performer as a 1-bit ordered-dither picture in two fixed
// tones on a flat background colour.
#pragma once

namespace fx {

class Effect;

// A new Bayer look, owned by the caller.
Effect* createBayer();

}  // namespace fx
