#include "support/walkway_play.h"

#include <GL/glew.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "fx/gl/target.h"
#include "fx/gl/texture.h"
#include "fx/subject/subject.h"
#include "support/headless_gl.h"
#include "support/subject_lockstep.h"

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

// The mask's red (the performer's alpha), top row first, from its RGBA read-back.
void toMask(const std::vector<uint8_t>& rgba, std::vector<uint8_t>& mask) {
    mask.resize(static_cast<size_t>(kFullWidth) * kFullHeight);
    for (int y = 0; y < kFullHeight; ++y) {
        const uint8_t* from = rgba.data() + static_cast<size_t>(kFullHeight - 1 - y) * kFullWidth * 4;
        uint8_t* to = mask.data() + static_cast<size_t>(y) * kFullWidth;
        for (int x = 0; x < kFullWidth; ++x) to[x] = from[4 * x];
    }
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
    fx::Target output;
    fx::Texture input;
    fx::Subject subject;
    bool ok = output.ensure(kFullWidth, kFullHeight, GL_RGBA8, true, false) &&
              input.create(kFullWidth, kFullHeight, GL_RGBA8, true, false) && subject.init();
    if (!ok) why = "the subject analysis or its textures could not be made on this context";
    const fx::MaskSize size = fx::maskSizeFor(kFullWidth, kFullHeight);
    if (ok && (size.width != kFullWidth || size.height != kFullHeight)) {
        why = "the mask is not at the frame's size";
        ok = false;
    }

    fx::FrameContext frame = zoqtest::subjectFrame(kFullWidth, kFullHeight, input.id, output.fbo);
    frame.delta = 1.0 / play.hostRate;
    fx::SubjectSettings settings;
    settings.mode = fx::PersonMode::AiPerson;
    std::vector<uint8_t> rgb, texels, rgba(static_cast<size_t>(kFullWidth) * kFullHeight * 4), mask;
    const int hostFrames = static_cast<int>(std::floor((play.lastFrame + 1) * play.hostRate / kClipRate + 1e-9));
    const auto start = std::chrono::steady_clock::now();
    int shown = -1;
    for (int host = 0; ok && host < hostFrames; ++host) {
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
                ok = false;
                break;
            }
            toTexels(rgb, texels);
            glBindTexture(GL_TEXTURE_2D, input.id);
            glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kFullWidth, kFullHeight, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
            glBindTexture(GL_TEXTURE_2D, 0);
            shown = index;
        }
        subject.update(frame, settings, now);
        // So that the read-back this frame issued has arrived when the next looks.
        if (play.lockstep) glFinish();
        if (index < play.firstJudged) continue;
        zoqtest::readRgba(subject.mask().framebuffer(), kFullWidth, kFullHeight, rgba.data());
        toMask(rgba, mask);
        MaskTally one;
        one.add(truth[static_cast<size_t>(index)], mask);
        tally.add(one);
        if (play.onJudged) play.onJudged({host, index, now, rgb, mask, one});
    }
    subject.release();
    input.destroy();
    output.destroy();
    return ok;
}

}  // namespace walkway
