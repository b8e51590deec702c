#include "host/pan_strip.h"

#include <algorithm>
#include <cmath>

#include "host/image.h"

namespace fx::host {

namespace {

// The photograph fills this much of the frame height; the rest is grey.
constexpr double kPhotoHeight = 0.8;
constexpr uint8_t kBackdropGrey = 110;

}  // namespace

bool makePanStrip(const std::string& path, int width, int height, PanStrip& strip, std::string& error) {
    Image photo;
    if (!readPng(path, photo, error)) return false;
    strip.photoHeight = std::max(16, int(std::lround(kPhotoHeight * height)));
    strip.photoWidth = std::max(16, int(std::lround(double(photo.width) * strip.photoHeight / photo.height)));
    strip.range = width - strip.photoWidth;
    if (strip.range < width / 4) {
        error = "the frame is too narrow for the photograph to travel; use a wider --size";
        return false;
    }
    Image scaled = resizeImage(photo, strip.photoWidth, strip.photoHeight);
    premultiply(scaled);
    strip.width = width + strip.range;
    strip.photoTop = (height - strip.photoHeight) / 2;
    strip.pixels.assign(size_t(strip.width) * height * 4, 0);
    for (size_t i = 0; i < strip.pixels.size(); i += 4) {
        strip.pixels[i] = strip.pixels[i + 1] = strip.pixels[i + 2] = kBackdropGrey;
        strip.pixels[i + 3] = 255;
    }
    for (int y = 0; y < strip.photoHeight; ++y) {
        const int row = height - 1 - (strip.photoTop + y);
        uint8_t* to = &strip.pixels[(size_t(row) * strip.width + strip.range) * 4];
        const uint8_t* from = &scaled.pixels[size_t(y) * strip.photoWidth * 4];
        for (int x = 0; x < strip.photoWidth; ++x) {
            // Opaque: the host's frame has no holes.
            to[x * 4 + 0] = from[x * 4 + 0];
            to[x * 4 + 1] = from[x * 4 + 1];
            to[x * 4 + 2] = from[x * 4 + 2];
            to[x * 4 + 3] = 255;
        }
    }
    return true;
}

}  // namespace fx::host
