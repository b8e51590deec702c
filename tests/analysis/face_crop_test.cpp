// The face-crop path of the subject analysis on a real context, end to end on
// the render and analysis threads: once a person is found, a crop around the
// expected face is drawn and read back with the analysis picture, the face net
// finds her face in it, and the box comes back in frame coordinates.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "fx/gl/target.h"
#include "fx/gl/texture.h"
#include "fx/subject/subject.h"
#include "support/headless_gl.h"
#include "support/photo.h"

namespace {

// A 3:2 frame in the lower-left of a larger texture (so uMax is below 1),
// with astronaut.png scaled to the frame's height in its middle on grey.
constexpr int kFrameWidth = 768, kFrameHeight = 512;
constexpr int kTextureSide = 1024;
constexpr int kPhotoSide = 512;  // astronaut.png
constexpr int kPhotoLeft = (kFrameWidth - kFrameHeight) / 2;

// Her face in the photo (pixels, y down): hairline to chin, cheek to cheek.
constexpr float kFacePhoto[4] = {178.0f, 72.0f, 280.0f, 182.0f};

std::vector<uint8_t> framedAstronaut() {
    zoqtest::Photo photo;
    std::string error;
    EXPECT_TRUE(zoqtest::loadSample("astronaut.png", 4, photo, error)) << error;
    const zoqtest::Photo sized = zoqtest::resizePhoto(photo, kFrameHeight, kFrameHeight);
    std::vector<uint8_t> texels(static_cast<size_t>(kTextureSide) * kTextureSide * 4, 128);
    for (size_t i = 3; i < texels.size(); i += 4) texels[i] = 255;
    if (sized.pixels.size() != static_cast<size_t>(kFrameHeight) * kFrameHeight * 4) return texels;
    for (int y = 0; y < kFrameHeight; ++y) {
        // Texture rows run from the bottom, the photo's from the top.
        uint8_t* row = &texels[(static_cast<size_t>(kFrameHeight - 1 - y) * kTextureSide + kPhotoLeft) * 4];
        const uint8_t* source = &sized.pixels[static_cast<size_t>(y) * kFrameHeight * 4];
        std::copy(source, source + kFrameHeight * 4, row);
    }
    return texels;
}

TEST(FaceCrop, FindsTheFaceInTheFrameAndPlacesItsBox) {
    zoqtest::HeadlessGl gl;
    ASSERT_TRUE(gl.ok()) << gl.error();
    fx::Target host;
    ASSERT_TRUE(host.ensure(kFrameWidth, kFrameHeight, GL_RGBA8, true, false));
    const std::vector<uint8_t> texels = framedAstronaut();
    fx::Texture input;
    ASSERT_TRUE(input.create(kTextureSide, kTextureSide, GL_RGBA8, true, false, texels.data()));
    const float maxU = static_cast<float>(kFrameWidth) / kTextureSide;
    const float maxV = static_cast<float>(kFrameHeight) / kTextureSide;

    fx::Subject subject;
    ASSERT_TRUE(subject.init());
    fx::FrameContext frame;
    frame.width = kFrameWidth;
    frame.height = kFrameHeight;
    frame.delta = 1.0 / 30.0;
    frame.inputTexture = input.id;
    frame.maxUV[0] = maxU;
    frame.maxUV[1] = maxV;
    frame.outputFbo = host.fbo;
    fx::SubjectSettings settings;
    settings.mode = fx::PersonMode::AiPerson;
    settings.edgeSoft = 0.25f;
    settings.faceCrop = true;
    double time = 0.0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    while (!subject.shown().hasFace && std::chrono::steady_clock::now() < deadline) {
        subject.update(frame, settings, time);
        glFinish();
        time += 1.0 / 30.0;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const fx::SubjectInfo info = subject.shown();
    subject.release();
    input.destroy();
    host.destroy();

    ASSERT_TRUE(info.hasPerson);
    ASSERT_TRUE(info.hasFace) << "no face within the time allowed";
    EXPECT_GT(info.faceScore, 0.5f);
    // Her face in frame pixels, y down.
    const float scale = static_cast<float>(kFrameHeight) / kPhotoSide;
    const float face[4] = {kPhotoLeft + kFacePhoto[0] * scale, kFacePhoto[1] * scale,
                           kPhotoLeft + kFacePhoto[2] * scale, kFacePhoto[3] * scale};
    // The box (0..1, y up) in frame pixels, y down.
    const float left = info.face[0] * kFrameWidth, right = info.face[2] * kFrameWidth;
    const float top = (1.0f - info.face[3]) * kFrameHeight, bottom = (1.0f - info.face[1]) * kFrameHeight;
    std::printf("[ figures ] face score %.3f, box x %.0f..%.0f y %.0f..%.0f (her face: x %.0f..%.0f y %.0f..%.0f)\n",
                info.faceScore, left, right, top, bottom, face[0], face[2], face[1], face[3]);
    // Its centre inside her face, and more than half of their union shared.
    const float centreX = (left + right) / 2, centreY = (top + bottom) / 2;
    EXPECT_GT(centreX, face[0]);
    EXPECT_LT(centreX, face[2]);
    EXPECT_GT(centreY, face[1]);
    EXPECT_LT(centreY, face[3]);
    const float overlapWidth = std::fmin(right, face[2]) - std::fmax(left, face[0]);
    const float overlapHeight = std::fmin(bottom, face[3]) - std::fmax(top, face[1]);
    const float overlap = overlapWidth > 0 && overlapHeight > 0 ? overlapWidth * overlapHeight : 0.0f;
    const float unionArea = (right - left) * (bottom - top) + (face[2] - face[0]) * (face[3] - face[1]) - overlap;
    EXPECT_GT(overlap / unionArea, 0.5f);
}

}  // namespace
