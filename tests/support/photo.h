// Photographs for tests: PNG or JPEG files read with Debian's stb library into
// 8-bit pixels, top row first, straight (not premultiplied) alpha.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zoqtest {

struct Photo {
    int width = 0;
    int height = 0;
    int channels = 0;             // 3 (RGB) or 4 (RGBA)
    std::vector<uint8_t> pixels;  // width * height * channels bytes
};

// Reads the file with `channels` channels per pixel (3 or 4, converting as
// needed); false with `error` set when it cannot.
bool loadPhoto(const std::string& path, int channels, Photo& photo, std::string& error);

// The photo stretched to width x height with stb's default filter, every
// channel alike (as nn-run feeds the networks).
Photo resizePhoto(const Photo& photo, int width, int height);

// A photograph of samples/ (e.g. "astronaut.png") in the source tree that
// ctest names in ZOQ_SOURCE_DIR (the working folder without it).
bool loadSample(const char* name, int channels, Photo& photo, std::string& error);

// A cut-out of the test photos (RGBA, true alpha) from `folder`, which the
// analysis tests fetch at test time; false with `why` saying where the photos
// come from when it is missing, for the test to skip with.
bool loadCutout(const std::string& folder, const std::string& name, Photo& photo, std::string& why);

// The photo's pixels with the rows in the opposite order: bottom row first, as
// GL textures and read-backs hold them.
std::vector<uint8_t> bottomRowFirst(const Photo& photo);

}  // namespace zoqtest
