#include "photo.h"

#include <stb_image.h>
#include <stb_image_resize.h>

#include <algorithm>
#include <cstdlib>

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

bool loadSample(const char* name, int channels, Photo& photo, std::string& error) {
    const char* root = std::getenv("ZOQ_SOURCE_DIR");
    return loadPhoto(std::string(root ? root : ".") + "/samples/" + name, channels, photo, error);
}

bool loadCutout(const std::string& folder, const std::string& name, Photo& photo, std::string& why) {
    std::string error;
    if (loadPhoto(folder + "/" + name, 4, photo, error)) return true;
    why = name + " is not in " + folder +
          ": the test photos come from Debian's tuxpaint-stamps-default at test time (see the output of the "
          "test fetch_test_photos); " +
          error;
    return false;
}

std::vector<uint8_t> bottomRowFirst(const Photo& photo) {
    std::vector<uint8_t> flipped(photo.pixels.size());
    const size_t row = static_cast<size_t>(photo.width) * photo.channels;
    for (int y = 0; y < photo.height; ++y)
        std::copy_n(&photo.pixels[static_cast<size_t>(y) * row], row,
                    &flipped[static_cast<size_t>(photo.height - 1 - y) * row]);
    return flipped;
}

}  // namespace zoqtest
