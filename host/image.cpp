#include "host/image.h"

#include <algorithm>
#include <cmath>

#include <stb_image.h>
#include <stb_image_write.h>

namespace fx::host {

Image makeImage(int width, int height) {
    Image image;
    image.width = width;
    image.height = height;
    image.pixels.assign(static_cast<size_t>(width) * height * 4, 0);
    return image;
}

bool readPng(const std::string& path, Image& image, std::string& error) {
    int width = 0, height = 0, channels = 0;
    unsigned char* data = stbi_load(path.c_str(), &width, &height, &channels, 4);
    if (!data) {
        error = "cannot read " + path + ": " + stbi_failure_reason();
        return false;
    }
    image = makeImage(width, height);
    std::copy(data, data + image.pixels.size(), image.pixels.begin());
    stbi_image_free(data);
    return true;
}

bool writePng(const std::string& path, const Image& image, std::string& error) {
    if (image.width <= 0 || image.height <= 0 ||
        !stbi_write_png(path.c_str(), image.width, image.height, 4, image.pixels.data(), image.width * 4)) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

void premultiply(Image& image) {
    for (size_t i = 0; i < image.pixels.size(); i += 4) {
        unsigned alpha = image.pixels[i + 3];
        if (alpha == 255) continue;
        for (size_t c = 0; c < 3; ++c)
            image.pixels[i + c] = static_cast<uint8_t>((image.pixels[i + c] * alpha + 127) / 255);
    }
}

void unpremultiply(Image& image) {
    for (size_t i = 0; i < image.pixels.size(); i += 4) {
        unsigned alpha = image.pixels[i + 3];
        if (alpha == 255) continue;
        for (size_t c = 0; c < 3; ++c) {
            unsigned value = alpha ? (image.pixels[i + c] * 255u + alpha / 2) / alpha : 0u;
            image.pixels[i + c] = static_cast<uint8_t>(std::min(value, 255u));
        }
    }
}

namespace {

// The source pixels and weights that make one destination pixel along an axis.
struct Taps {
    int first = 0;
    std::vector<float> weights;
};

std::vector<Taps> axisTaps(int source, int destination) {
    double scale = static_cast<double>(source) / destination;
    double radius = std::max(1.0, scale);
    std::vector<Taps> taps(destination);
    for (int d = 0; d < destination; ++d) {
        double centre = (d + 0.5) * scale - 0.5;
        int low = static_cast<int>(std::ceil(centre - radius));
        int high = static_cast<int>(std::floor(centre + radius));
        Taps& tap = taps[d];
        tap.first = std::clamp(low, 0, source - 1);
        int last = std::clamp(high, 0, source - 1);
        tap.weights.assign(last - tap.first + 1, 0.0f);
        double total = 0.0;
        for (int s = low; s <= high; ++s) {
            double weight = std::max(0.0, 1.0 - std::abs(s - centre) / radius);
            tap.weights[std::clamp(s, 0, source - 1) - tap.first] += static_cast<float>(weight);
            total += weight;
        }
        for (float& weight : tap.weights) weight = static_cast<float>(weight / total);
    }
    return taps;
}

}  // namespace

Image resizeImage(const Image& image, int width, int height) {
    if (width == image.width && height == image.height) return image;
    std::vector<Taps> across = axisTaps(image.width, width);
    std::vector<Taps> down = axisTaps(image.height, height);

    // Horizontal pass on premultiplied floats, then the vertical pass.
    std::vector<float> rows(static_cast<size_t>(width) * image.height * 4);
    for (int y = 0; y < image.height; ++y) {
        const uint8_t* source = &image.pixels[static_cast<size_t>(y) * image.width * 4];
        float* row = &rows[static_cast<size_t>(y) * width * 4];
        for (int x = 0; x < width; ++x) {
            const Taps& tap = across[x];
            float sum[4] = {};
            for (size_t k = 0; k < tap.weights.size(); ++k) {
                const uint8_t* pixel = source + (tap.first + k) * 4;
                float alpha = pixel[3] / 255.0f;
                for (int c = 0; c < 3; ++c) sum[c] += tap.weights[k] * pixel[c] * alpha;
                sum[3] += tap.weights[k] * pixel[3];
            }
            std::copy(sum, sum + 4, row + x * 4);
        }
    }
    Image result = makeImage(width, height);
    for (int y = 0; y < height; ++y) {
        const Taps& tap = down[y];
        for (int x = 0; x < width; ++x) {
            float sum[4] = {};
            for (size_t k = 0; k < tap.weights.size(); ++k) {
                const float* pixel = &rows[((tap.first + k) * width + x) * 4];
                for (int c = 0; c < 4; ++c) sum[c] += tap.weights[k] * pixel[c];
            }
            uint8_t* out = &result.pixels[(static_cast<size_t>(y) * width + x) * 4];
            float alpha = sum[3] / 255.0f;
            for (int c = 0; c < 3; ++c) {
                float straight = alpha > 0.0f ? sum[c] / alpha : 0.0f;
                out[c] = static_cast<uint8_t>(std::clamp(std::lround(straight), 0l, 255l));
            }
            out[3] = static_cast<uint8_t>(std::clamp(std::lround(sum[3]), 0l, 255l));
        }
    }
    return result;
}

void sideBySide(const Image& left, const Image& right, Image& result) {
    int width = left.width + right.width, height = std::max(left.height, right.height);
    if (result.width != width || result.height != height) result = makeImage(width, height);
    size_t rowBytes = static_cast<size_t>(result.width) * 4;
    for (int y = 0; y < left.height; ++y)
        std::copy_n(&left.pixels[static_cast<size_t>(y) * left.width * 4], left.width * 4,
                    &result.pixels[y * rowBytes]);
    for (int y = 0; y < right.height; ++y)
        std::copy_n(&right.pixels[static_cast<size_t>(y) * right.width * 4], right.width * 4,
                    &result.pixels[y * rowBytes + left.width * 4]);
}

}  // namespace fx::host
