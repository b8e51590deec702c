#include "support/walkway_play.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "support/subject_drive.h"

namespace walkway {

namespace {

// The clip frame's RGB as an opaque RGBA texture's texels, bottom row first.
void toTexels(const std::vector<uint8_t>& rgb, std::vector<uint8_t>& texels) {
    texels.resize(static_cast<size_t>(kFullWidth) * kFullHeight * 4);
    for (int y = 0; y < kFullHeight; ++y) {
        const uint8_t* from = rgb.data() + static_cast<size_t>(y) * kFullWidth * 3;
        uint8_t* to = texels.data() + static_cast<size_t>(kFullHeight - 1 - y) * kFullWidth * 4;
        for (int x = 0; x < kFullWidth; ++x, from += 3, to += 4) {
            to[0] = from[0];
            to[1] = from[1];
            to[2] = from[2];
            to[3] = 255;
        }
    }
}

// The mask top row first, from bottom row first.
void topRowFirst(const std::vector<uint8_t>& bottomFirst, std::vector<uint8_t>& mask) {
    mask.resize(bottomFirst.size());
    for (int y = 0; y < kFullHeight; ++y)
        std::copy_n(bottomFirst.data() + static_cast<size_t>(kFullHeight - 1 - y) * kFullWidth, kFullWidth,
                    mask.data() + static_cast<size_t>(y) * kFullWidth);
}

}  // namespace

std::vector<std::vector<Mover>> truthOf(const Clip& clip) {
    const std::vector<uint8_t> median = medianPicture(clip);
    std::vector<std::vector<Mover>> truth(kFrames);
    for (int i = 0; i < kFrames; ++i) truth[static_cast<size_t>(i)] = movers(clip.frame(i), median);
    return truth;
}

bool playWalkway(FullSizeFrames& frames, const std::vector<std::vector<Mover>>& truth, const Play& play,
                 MaskTally& tally, std::string& why) {
    zoqtest::SubjectDrive drive;
    if (!drive.create(kFullWidth, kFullHeight, play.lockstep, why)) return false;
    std::vector<uint8_t> rgb, texels, drawn, mask;
    const int hostFrames = static_cast<int>(std::floor((play.lastFrame + 1) * play.hostRate / kClipRate + 1e-9));
    const auto start = std::chrono::steady_clock::now();
    int shown = -1;
    for (int host = 0; host < hostFrames; ++host) {
        // In lockstep the frame's time is the clip's, and nothing waits for a clock.
        double now = host / play.hostRate;
        if (!play.lockstep) {
            std::this_thread::sleep_until(start + std::chrono::duration<double>(now));
            now = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
        const int index = std::min(play.lastFrame, static_cast<int>(std::floor(now * kClipRate + 1e-9)));
        if (index != shown) {
            if (!frames.read(index, rgb)) {
                why = "frame " + std::to_string(index) + " of the walkway clip cannot be read";
                return false;
            }
            toTexels(rgb, texels);
            drive.show(texels.data());
            shown = index;
        }
        drive.frame(now, 1.0 / play.hostRate);
        if (index < play.firstJudged) continue;
        drive.readMask(drawn);
        topRowFirst(drawn, mask);
        MaskTally one;
        one.add(truth[static_cast<size_t>(index)], mask);
        tally.add(one);
        if (play.onJudged) play.onJudged({host, index, now, rgb, mask, one});
    }
    return true;
}

}  // namespace walkway
