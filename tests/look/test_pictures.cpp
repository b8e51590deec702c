#include "test_pictures.h"

#include <algorithm>
#include <cmath>

namespace zoqtest {

namespace {

uint8_t toByte(float v) { return uint8_t(std::lround(std::min(std::max(v, 0.0f), 1.0f) * 255.0f)); }

void put(Picture& p, int x, int y, const float rgb[3], float alpha) {
    uint8_t* t = &p.rgba[(size_t(y) * p.width + x) * 4];
    const uint8_t a = toByte(alpha);
    for (int c = 0; c < 3; ++c) t[c] = std::min(toByte(rgb[c] * alpha), a);
    t[3] = a;
}

// Figure coordinates in picture heights, centred horizontally.
bool inFigure(int x, int y, int width, int height) {
    const float fx = (float(x) + 0.5f - 0.5f * float(width)) / float(height);
    const float fy = (float(y) + 0.5f) / float(height);
    const float head = fx * fx + (fy - 0.72f) * (fy - 0.72f);
    const float bx = fx / 0.16f, by = (fy - 0.3f) / 0.32f;
    return head < 0.09f * 0.09f || bx * bx + by * by < 1.0f;
}

}  // namespace

Picture gradientPicture(int width, int height) {
    Picture p{width, height, std::vector<uint8_t>(size_t(width) * height * 4)};
    for (int y = 0; y < height; ++y) {
        const float t = float(y) / float(height);
        for (int x = 0; x < width; ++x) {
            const float v = float(x) / float(width);
            const float rgb[3] = {v, v * (0.8f + 0.2f * t), v * (1.0f - 0.5f * t)};
            put(p, x, y, rgb, 1.0f);
        }
    }
    return p;
}

Picture photoPicture(int width, int height) {
    Picture p{width, height, std::vector<uint8_t>(size_t(width) * height * 4)};
    for (int y = 0; y < height; ++y) {
        const float fy = float(y) / float(height);
        for (int x = 0; x < width; ++x) {
            const float fx = float(x) / float(height);
            float rgb[3];
            if (inFigure(x, y, width, height)) {
                // Light from the upper left, a striped shirt below the neck.
                const float shade = 0.35f + 0.65f * std::max(0.0f, std::cos(4.0f * (fx - 0.7f)) * (0.5f + 0.5f * fy));
                const bool shirt = fy < 0.6f;
                const float stripe = shirt && std::sin(fy * 90.0f) > 0.3f ? 0.45f : 1.0f;
                const float base[3] = {shirt ? 0.25f : 0.92f, shirt ? 0.3f : 0.7f, shirt ? 0.55f : 0.58f};
                for (int c = 0; c < 3; ++c) rgb[c] = base[c] * shade * stripe;
            } else {
                const float texture = 0.08f * std::sin(fx * 37.0f) * std::sin(fy * 23.0f);
                rgb[0] = 0.3f + 0.35f * fy + texture;
                rgb[1] = 0.4f + 0.3f * fy + texture;
                rgb[2] = 0.55f + 0.3f * fy;
            }
            float alpha = std::min(1.0f, float(x) / (0.1f * float(width)));
            if (x > width * 3 / 4 && y > height * 4 / 5) alpha = 0.0f;
            put(p, x, y, rgb, alpha);
        }
    }
    return p;
}

Picture noisePicture(int width, int height, uint32_t seed) {
    Picture p{width, height, std::vector<uint8_t>(size_t(width) * height * 4)};
    uint32_t state = seed * 2654435761u + 1u;
    auto next = [&state]() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    for (size_t i = 0; i < p.rgba.size(); i += 4) {
        const uint32_t a = next() % 8 == 0 ? 0 : next() % 256;
        for (int c = 0; c < 3; ++c) p.rgba[i + c] = uint8_t(next() % (a + 1));
        p.rgba[i + 3] = uint8_t(a);
    }
    return p;
}

std::vector<uint8_t> figureMask(int width, int height) {
    std::vector<uint8_t> mask(size_t(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) mask[size_t(y) * width + x] = inFigure(x, y, width, height) ? 255 : 0;
    return mask;
}

}  // namespace zoqtest
