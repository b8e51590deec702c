// Pictures in memory and as PNG files: 8-bit RGBA, top row first. Colour is
// straight (not premultiplied) unless a function says otherwise; the GL side
// of the host works premultiplied, as FFGL hosts hand pictures to plugins.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fx::host {

struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;  // width * height * 4 bytes
};

Image makeImage(int width, int height);

// Reads any PNG (grey, palette, 16-bit and so on) as 8-bit RGBA.
bool readPng(const std::string& path, Image& image, std::string& error);
bool writePng(const std::string& path, const Image& image, std::string& error);

// Straight <-> premultiplied alpha, rounded to the nearest 8-bit value.
// Fully transparent pixels become (0, 0, 0, 0) both ways.
void premultiply(Image& image);
void unpremultiply(Image& image);

// Scales a straight-alpha picture to width x height with a tent filter as wide
// as the reduction, weighting colour by alpha so that transparent pixels do not
// bleed their colour into the edges.
Image resizeImage(const Image& image, int width, int height);

// The two pictures next to each other, left then right, into `result` (reused
// when it has the right size); the shorter one sits at the top over
// transparent pixels.
void sideBySide(const Image& left, const Image& right, Image& result);

}  // namespace fx::host
