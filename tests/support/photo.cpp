#include "photo.h"

#include <stb_image.h>
#include <stb_image_resize.h>

namespace zoqtest {

bool loadPhoto(const std::string& path, int channels, Photo& photo, std::string& error) {
    int width = 0, height = 0, inFile = 0;
    unsigned char* pixels = stbi_load(path.c_str(), &width, &height, &inFile, channels);
    if (!pixels) {
        error = path + ": " + stbi_failure_reason();
        return false;
    }
    photo.width = width;
    photo.height = height;
    photo.channels = channels;
    photo.pixels.assign(pixels, pixels + static_cast<size_t>(width) * height * channels);
    stbi_image_free(pixels);
    return true;
}

Photo resizePhoto(const Photo& photo, int width, int height) {
    Photo result;
    result.width = width;
    result.height = height;
    result.channels = photo.channels;
    result.pixels.resize(static_cast<size_t>(width) * height * photo.channels);
    stbir_resize_uint8(photo.pixels.data(), photo.width, photo.height, 0, result.pixels.data(), width, height, 0,
                       photo.channels);
    return result;
}

}  // namespace zoqtest
