#include "support/walking_clip.h"

#include <GL/glew.h>

#include <algorithm>
#include <thread>

namespace zoqtest {

Stage stageOf(int width, int height) {
    Stage stage{width, height, 0, 0, 0, 0};
    stage.figureWidth = stage.scaled(180);
    stage.figureHeight = stage.scaled(288);
    stage.figureTop = stage.scaled(40);
    stage.waist = stage.scaled(130);
    return stage;
}

std::vector<uint8_t> texturedBackground(const Stage& stage) {
    const int width = stage.width, height = stage.height;
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double u = x / static_cast<double>(width), v = y / static_cast<double>(height);
            const double waves[3] = {
                0.50 + 0.22 * std::sin(9.0 * u + 4.0 * v) + 0.10 * std::sin(41.0 * u - 23.0 * v),
                0.45 + 0.20 * std::sin(7.0 * v - 5.0 * u + 1.0) + 0.10 * std::sin(37.0 * v + 29.0 * u),
                0.40 + 0.25 * std::sin(11.0 * u + 2.0) * std::cos(6.0 * v) + 0.08 * std::sin(60.0 * u)};
            uint8_t* texel = &pixels[(static_cast<size_t>(height - 1 - y) * width + x) * 4];
            for (int c = 0; c < 3; ++c) texel[c] = static_cast<uint8_t>(std::clamp(waves[c], 0.0, 1.0) * 255.0 + 0.5);
            texel[3] = 255;
        }
    return pixels;
}

void composeFrame(const Stage& stage, const Photo& figure, const std::vector<uint8_t>& background, int left,
                  int upperLeft, std::vector<uint8_t>& texels, std::vector<uint8_t>& person) {
    const int width = stage.width, height = stage.height;
    texels = background;
    person.assign(static_cast<size_t>(width) * height, 0);
    for (int fy = 0; fy < figure.height; ++fy) {
        const int y = stage.figureTop + fy;
        const int rowLeft = fy < stage.waist ? upperLeft : left;
        for (int fx = 0; fx < figure.width; ++fx) {
            const int x = rowLeft + fx;
            if (x < 0 || x >= width || y < 0 || y >= height) continue;
            const uint8_t* source = &figure.pixels[(static_cast<size_t>(fy) * figure.width + fx) * 4];
            const int alpha = source[3];
            const size_t index = static_cast<size_t>(height - 1 - y) * width + x;
            uint8_t* texel = &texels[index * 4];
            for (int c = 0; c < 3; ++c)
                texel[c] = static_cast<uint8_t>((source[c] * alpha + texel[c] * (255 - alpha) + 127) / 255);
            person[index] = alpha > 127;
        }
    }
}

float intersectionOverUnion(const Stage& stage, const std::vector<uint8_t>& output, const std::vector<uint8_t>& person,
                            int firstRow) {
    size_t both = 0, either = 0;
    const size_t end = static_cast<size_t>(stage.height - firstRow) * stage.width;  // rows are stored bottom first
    for (size_t i = 0; i < end; ++i) {
        const bool shown = output[i * 4 + 3] > 127;
        both += shown && person[i];
        either += shown || person[i];
    }
    return either ? static_cast<float>(both) / static_cast<float>(either) : 1.0f;
}

void FramePacer::waitForNextSlot() {
    using Clock = std::chrono::steady_clock;
    next += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kClipFrameInterval));
    const Clock::time_point now = Clock::now();
    if (next > now) {
        std::this_thread::sleep_until(next);
    } else {
        next = now;
    }
}

void FramePace::afterFrame() {
    if (mode == Lockstep)
        glFinish();
    else
        pacer.waitForNextSlot();
}

}  // namespace zoqtest
