#include "host/pattern.h"

#include <algorithm>

namespace fx::host {

const std::vector<std::string>& patternNames() {
    static const std::vector<std::string> names = {"gradient", "checker", "bars"};
    return names;
}

namespace {

uint8_t ramp(int position, int size) {
    return static_cast<uint8_t>(size > 1 ? (position * 255 + (size - 1) / 2) / (size - 1) : 0);
}

void gradient(Image& image) {
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            uint8_t* pixel = &image.pixels[(static_cast<size_t>(y) * image.width + x) * 4];
            pixel[0] = ramp(x, image.width);
            pixel[1] = ramp(y, image.height);
            pixel[2] = static_cast<uint8_t>(255 - pixel[0]);
            pixel[3] = 255;
        }
}

void checker(Image& image) {
    int cell = std::max(1, std::min(image.width, image.height) / 8);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            uint8_t grey = ((x / cell + y / cell) % 2) ? 217 : 38;
            uint8_t* pixel = &image.pixels[(static_cast<size_t>(y) * image.width + x) * 4];
            pixel[0] = pixel[1] = pixel[2] = grey;
            pixel[3] = 255;
        }
}

void bars(Image& image) {
    static const uint8_t colours[7][3] = {{191, 191, 191}, {191, 191, 0}, {0, 191, 191}, {0, 191, 0},
                                          {191, 0, 191},   {191, 0, 0},   {0, 0, 191}};
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const uint8_t* colour = colours[static_cast<size_t>(x) * 7 / image.width];
            uint8_t* pixel = &image.pixels[(static_cast<size_t>(y) * image.width + x) * 4];
            std::copy_n(colour, 3, pixel);
            pixel[3] = 255;
        }
}

}  // namespace

bool makePattern(const std::string& name, int width, int height, Image& image) {
    image = makeImage(width, height);
    if (name == "gradient")
        gradient(image);
    else if (name == "checker")
        checker(image);
    else if (name == "bars")
        bars(image);
    else
        return false;
    return true;
}

}  // namespace fx::host
