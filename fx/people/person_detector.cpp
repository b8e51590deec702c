#include "fx/people/person_detector.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "fx/nn/model.h"

namespace fx {

namespace pd = persondetector;

bool PersonDetector::load() {
    try {
        net_.load(personDetectorModel);
    } catch (const std::bad_alloc&) {
        net_ = Net();
        return false;
    }
    found_.reserve(32);
    return true;
}

float* PersonDetector::input() { return net_.buffers[static_cast<size_t>(net_.inputIndex)].data(); }

void PersonDetector::fillRgb(const uint8_t* rgb) {
    float* in = input();
    for (size_t i = 0; i < static_cast<size_t>(kWidth) * kHeight * 3; ++i) in[i] = inputValue(rgb[i]);
}

void PersonDetector::fillRgbaBottomUp(const uint8_t* rgba) {
    float* in = input();
    for (int row = 0; row < kHeight; ++row) {
        const uint8_t* from = rgba + static_cast<size_t>(kHeight - 1 - row) * kWidth * 4;
        float* to = in + static_cast<size_t>(row) * kWidth * 3;
        for (int x = 0; x < kWidth; ++x)
            for (int c = 0; c < 3; ++c) to[x * 3 + c] = inputValue(from[x * 4 + c]);
    }
}

void PersonDetector::fillRgbaFitted(const uint8_t* rgba, int width, int height, float (&placed)[4]) {
    const float scale = std::min(static_cast<float>(kWidth) / static_cast<float>(width),
                                 static_cast<float>(kHeight) / static_cast<float>(height));
    const int columns = std::clamp(static_cast<int>(std::lround(width * scale)), 1, kWidth);
    const int rows = std::clamp(static_cast<int>(std::lround(height * scale)), 1, kHeight);
    const int left = (kWidth - columns) / 2, top = (kHeight - rows) / 2;
    float* in = input();
    std::fill(in, in + static_cast<size_t>(kWidth) * kHeight * 3, inputValue(0));
    for (int row = 0; row < rows; ++row) {
        // Input rows run from the top, the picture's from the bottom.
        const float sy = std::clamp((static_cast<float>(row) + 0.5f) * height / rows - 0.5f, 0.0f, height - 1.0f);
        const int y0 = static_cast<int>(sy), y1 = std::min(y0 + 1, height - 1);
        const float fy = sy - static_cast<float>(y0);
        const uint8_t* upper = rgba + static_cast<size_t>(height - 1 - y0) * width * 4;
        const uint8_t* lower = rgba + static_cast<size_t>(height - 1 - y1) * width * 4;
        float* to = in + (static_cast<size_t>(top + row) * kWidth + left) * 3;
        for (int x = 0; x < columns; ++x) {
            const float sx = std::clamp((static_cast<float>(x) + 0.5f) * width / columns - 0.5f, 0.0f, width - 1.0f);
            const int x0 = static_cast<int>(sx), x1 = std::min(x0 + 1, width - 1);
            const float fx = sx - static_cast<float>(x0);
            for (int c = 0; c < 3; ++c) {
                const float a = upper[x0 * 4 + c] + (upper[x1 * 4 + c] - upper[x0 * 4 + c]) * fx;
                const float b = lower[x0 * 4 + c] + (lower[x1 * 4 + c] - lower[x0 * 4 + c]) * fx;
                to[x * 3 + c] = (a + (b - a) * fy) * persondetector::kInputScale - persondetector::kInputOffset;
            }
        }
    }
    placed[0] = static_cast<float>(left) / kWidth;
    placed[1] = static_cast<float>(kHeight - top - rows) / kHeight;
    placed[2] = static_cast<float>(columns) / kWidth;
    placed[3] = static_cast<float>(rows) / kHeight;
}

const std::vector<PersonDetection>& PersonDetector::run(const PersonDecodeSettings& settings) {
    net_.run();
    const TensorDesc& out = net_.tensors[static_cast<size_t>(net_.outputIndex)];
    decodePersons(net_.buffers[static_cast<size_t>(net_.outputIndex)].data(), out.h, out.w, settings, found_);
    return found_;
}

void boxInTexture(const PersonDetection& person, float (&box)[4]) {
    box[0] = person.topLeft.x;
    box[1] = 1.0f - person.bottomRight.y;
    box[2] = person.bottomRight.x;
    box[3] = 1.0f - person.topLeft.y;
}

}  // namespace fx
