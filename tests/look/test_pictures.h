// Synthetic inputs for the look's tests: premultiplied RGBA8, bottom row first.
#pragma once

#include <cstdint>
#include <vector>

#include "bayer_model.h"

namespace zoqtest {

// Opaque; luma rises left to right, with a colour tint that changes upwards.
Picture gradientPicture(int width, int height);
// A lit figure (head and body) before a textured backdrop; alpha ramps up
// over the left tenth and is 0 in a top-right block.
Picture photoPicture(int width, int height);
// Random premultiplied pixels, one in eight fully transparent.
Picture noisePicture(int width, int height, uint32_t seed);
// R8 mask of photoPicture's figure: 255 inside, 0 outside.
std::vector<uint8_t> figureMask(int width, int height);

}  // namespace zoqtest
