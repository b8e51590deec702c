// The embedded networks on real photographs, on this CPU's fastest kernels:
// both person nets find the astronaut and not the room around her, the face
// net finds her face, and the depth net gives its authors' prediction for
// their own test picture.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fx/nn/isa.h"
#include "fx/nn/model.h"
#include "fx/nn/net.h"
#include "fx/subject/face.h"
#include "fx/subject/face_detect.h"
#include "support/npy.h"
#include "support/photo.h"

namespace {

std::string sourcePath(const std::string& relative) {
    const char* root = std::getenv("ZOQ_SOURCE_DIR");
    return std::string(root ? root : ".") + "/" + relative;
}

zoqtest::Photo astronaut() {
    zoqtest::Photo photo;
    std::string error;
    EXPECT_TRUE(zoqtest::loadPhoto(sourcePath("samples/astronaut.png"), 3, photo, error)) << error;
    return photo;
}

// A rectangle of astronaut.png (512 x 512) in photo pixels, y down.
struct Region {
    const char* what;
    int x0, y0, x1, y1;
};

// Picked by looking at the photo. Person: her head from the hair down to
// the mouth, between her cheeks (lower down the face narrows to the chin and
// the neck, where the box would take in background), and the chest of her
// suit between the collar ring and the name badge, clear of both arms.
// Background: the outer 4 % on each side, down to where the suit's left
// sleeve and the helmet on the right come near the edge - the flag on the
// left, the wall and the black table under the shuttle model on the right.
const Region kHead = {"head", 180, 35, 275, 140};
const Region kChest = {"chest", 110, 250, 320, 340};
const Region kLeftBorder = {"left border", 0, 0, 20, 230};
const Region kRightBorder = {"right border", 492, 0, 512, 330};

// Fraction of the net's output pixels inside `region` (by their centres,
// mapped onto the photo) whose person probability is above 0.5.
float personFraction(const fx::FloatBuffer& probability, int width, int height, const Region& region, int photoWidth,
                     int photoHeight) {
    int inside = 0, person = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const float px = (x + 0.5f) * photoWidth / width;
            const float py = (y + 0.5f) * photoHeight / height;
            if (px < region.x0 || px >= region.x1 || py < region.y0 || py >= region.y1) continue;
            ++inside;
            person += probability[static_cast<size_t>(y) * width + x] > 0.5f;
        }
    return inside ? static_cast<float>(person) / inside : -1.0f;
}

struct PersonNet {
    const char* name;
    const fx::Model* model;
};

class PersonNets : public testing::TestWithParam<PersonNet> {};

INSTANTIATE_TEST_SUITE_P(Astronaut, PersonNets,
                         testing::Values(PersonNet{"square", &fx::subjectSquareModel},
                                         PersonNet{"wide", &fx::subjectWideModel}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(PersonNets, MarkTheAstronautAndNotTheRoom) {
    const zoqtest::Photo photo = astronaut();
    ASSERT_FALSE(photo.pixels.empty());
    fx::Net net;
    net.load(*GetParam().model);
    const fx::TensorDesc& shape = net.tensors[static_cast<size_t>(net.inputIndex)];
    // Stretched to the input, as the analysis picture is; bytes times the
    // float nearest 1/255, top row first.
    const zoqtest::Photo resized = zoqtest::resizePhoto(photo, shape.w, shape.h);
    fx::FloatBuffer& input = net.buffers[static_cast<size_t>(net.inputIndex)];
    ASSERT_EQ(input.size(), resized.pixels.size());
    for (size_t i = 0; i < input.size(); ++i) input[i] = resized.pixels[i] * 0.003921569f;
    net.run();
    const fx::FloatBuffer& output = net.buffers[static_cast<size_t>(net.outputIndex)];

    std::printf("[ figures ] subject-%s (%dx%d, %s) on the astronaut:", GetParam().name, shape.w, shape.h,
                fx::isaName(fx::activeIsa()));
    const struct {
        const Region& region;
        bool person;
    } checks[] = {{kHead, true}, {kChest, true}, {kLeftBorder, false}, {kRightBorder, false}};
    for (const auto& check : checks) {
        const float fraction = personFraction(output, shape.w, shape.h, check.region, photo.width, photo.height);
        std::printf(" %s %.3f", check.region.what, fraction);
        if (check.person) {
            EXPECT_GT(fraction, 0.9f) << check.region.what;
        } else {
            EXPECT_GE(fraction, 0.0f) << check.region.what;
            EXPECT_LT(fraction, 0.05f) << check.region.what;
        }
    }
    std::printf("\n");
}

// Her face in the photo (pixels, y down): hairline to chin, cheek to cheek.
const Region kFace = {"face", 178, 72, 280, 182};

TEST(FaceNet, FindsTheAstronautsFace) {
    const zoqtest::Photo photo = astronaut();
    ASSERT_FALSE(photo.pixels.empty());
    // A square crop around her head, about 2.4 face widths wide, as the
    // analysis cuts one around the estimated head.
    constexpr int kCropX = 110, kCropY = 10, kCropSide = 240;
    zoqtest::Photo cropped;
    cropped.width = cropped.height = kCropSide;
    cropped.channels = 3;
    for (int y = kCropY; y < kCropY + kCropSide; ++y) {
        const uint8_t* row = &photo.pixels[(static_cast<size_t>(y) * photo.width + kCropX) * 3];
        cropped.pixels.insert(cropped.pixels.end(), row, row + kCropSide * 3);
    }
    const zoqtest::Photo small = zoqtest::resizePhoto(cropped, fx::kFaceCropSize, fx::kFaceCropSize);
    // As the read-back delivers a crop: RGBA, bottom row first.
    std::vector<uint8_t> crop(fx::kFaceCropSize * fx::kFaceCropSize * 4, 255);
    for (int y = 0; y < fx::kFaceCropSize; ++y)
        for (int x = 0; x < fx::kFaceCropSize; ++x)
            for (int c = 0; c < 3; ++c)
                crop[((fx::kFaceCropSize - 1 - y) * fx::kFaceCropSize + x) * 4 + c] =
                    small.pixels[(y * fx::kFaceCropSize + x) * 3 + c];

    // The crop's region in frame coordinates: 0..1, y up.
    const float side = static_cast<float>(kCropSide) / photo.width;
    const float region[4] = {static_cast<float>(kCropX) / photo.width,
                             1.0f - static_cast<float>(kCropY + kCropSide) / photo.height, side, side};
    fx::Net net;
    fx::SubjectInfo info;
    fx::detectFace(net, fx::faceAnchors(), crop.data(), region, info);

    // Back to photo pixels, y down.
    const float left = info.face[0] * photo.width, right = info.face[2] * photo.width;
    const float top = (1.0f - info.face[3]) * photo.height, bottom = (1.0f - info.face[1]) * photo.height;
    std::printf("[ figures ] face net (%s): score %.3f, box x %.0f..%.0f y %.0f..%.0f (her face: x %d..%d y %d..%d)\n",
                fx::isaName(fx::activeIsa()), info.faceScore, left, right, top, bottom, kFace.x0, kFace.x1, kFace.y0,
                kFace.y1);
    ASSERT_TRUE(info.hasFace);
    EXPECT_GT(info.faceScore, 0.5f);
    // The box sits on her face: its centre inside the face, and it overlaps
    // the face by more than half of their union.
    const float centreX = (left + right) / 2, centreY = (top + bottom) / 2;
    EXPECT_GT(centreX, kFace.x0);
    EXPECT_LT(centreX, kFace.x1);
    EXPECT_GT(centreY, kFace.y0);
    EXPECT_LT(centreY, kFace.y1);
    const float overlapW = std::fmin(right, float(kFace.x1)) - std::fmax(left, float(kFace.x0));
    const float overlapH = std::fmin(bottom, float(kFace.y1)) - std::fmax(top, float(kFace.y0));
    const float overlap = overlapW > 0 && overlapH > 0 ? overlapW * overlapH : 0.0f;
    const float unionArea =
        (right - left) * (bottom - top) + float(kFace.x1 - kFace.x0) * float(kFace.y1 - kFace.y0) - overlap;
    EXPECT_GT(overlap / unionArea, 0.5f);
}

bool depthWeightsPresent() {
    for (int32_t i = 0; i < fx::depthModel.weightCount; ++i)
        if (fx::depthModel.weights[i] & 0x7FFF) return true;
    return false;
}

double correlation(const fx::FloatBuffer& a, const std::vector<float>& b) {
    double sumA = 0, sumB = 0, sumAA = 0, sumBB = 0, sumAB = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        sumA += a[i];
        sumB += b[i];
        sumAA += double(a[i]) * a[i];
        sumBB += double(b[i]) * b[i];
        sumAB += double(a[i]) * b[i];
    }
    const double n = static_cast<double>(a.size());
    return (sumAB - sumA * sumB / n) / std::sqrt((sumAA - sumA * sumA / n) * (sumBB - sumB * sumB / n));
}

TEST(DepthNet, GivesTheAuthorsPredictionForTheirTestPicture) {
    if (!depthWeightsPresent()) GTEST_SKIP() << "the depth weights were not found at configure time (all zero)";
    const std::string folder = sourcePath("../shared/models/depth-reference/");
    const std::vector<float> rgb = zoqtest::readNpy(folder + "rgb.npy");
    const std::vector<float> pred = zoqtest::readNpy(folder + "pred.npy");
    fx::Net net;
    net.load(fx::depthModel);
    fx::FloatBuffer& input = net.buffers[static_cast<size_t>(net.inputIndex)];
    const fx::FloatBuffer& output = net.buffers[static_cast<size_t>(net.outputIndex)];
    if (rgb.size() != input.size() || pred.size() != output.size())
        GTEST_SKIP() << "the reference picture and prediction (rgb.npy, pred.npy) are not in " << folder;

    // Already 0..1 (byte / 255), rows from the top, channels interleaved.
    input.assign(rgb.begin(), rgb.end());
    net.run();
    const double r = correlation(output, pred);
    std::printf("[ figures ] depth net (%s) vs the authors' prediction: correlation %.4f\n",
                fx::isaName(fx::activeIsa()), r);
    EXPECT_GT(r, 0.99);
}

}  // namespace
