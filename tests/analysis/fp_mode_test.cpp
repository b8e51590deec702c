// The engine's threads run in the default floating-point mode whatever mode
// the thread that starts them is in: a host's render thread may round toward
// zero or flush subnormals to zero, and a new thread inherits that on Linux.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cfenv>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fx/platform.h"
#include "fx/subject/subject.h"
#include "support/photo.h"

namespace {

constexpr unsigned kDefaultMxcsr = 0x1F80u;  // round to nearest, FTZ and DAZ off, exceptions masked
// Round toward zero, flush-to-zero and denormals-are-zero.
constexpr unsigned kHostileMxcsr = kDefaultMxcsr | 0x6000u | 0x8000u | 0x0040u;

TEST(FloatingPointMode, DefaultModeUndoesAHostileOne) {
    unsigned mxcsr = 0;
    int rounding = -1;
    std::thread thread([&] {
        _mm_setcsr(kHostileMxcsr);
        std::fesetround(FE_DOWNWARD);
        fx::useDefaultFloatingPointMode();
        mxcsr = _mm_getcsr();
        rounding = std::fegetround();
    });
    thread.join();
    EXPECT_EQ(mxcsr, kDefaultMxcsr);
    EXPECT_EQ(rounding, FE_TONEAREST);
}

// astronaut.png stretched to width x height, RGBA, bottom row first as the
// read-back delivers it.
std::vector<uint8_t> astronautPicture(int width, int height) {
    zoqtest::Photo photo;
    std::string error;
    EXPECT_TRUE(zoqtest::loadSample("astronaut.png", 4, photo, error)) << error;
    const zoqtest::Photo sized = zoqtest::resizePhoto(photo, width, height);
    if (sized.pixels.size() != static_cast<size_t>(width) * height * 4)
        return std::vector<uint8_t>(static_cast<size_t>(width) * height * 4);
    return zoqtest::bottomRowFirst(sized);
}

struct Analysed {
    std::vector<uint8_t> mask;
    fx::SubjectInfo info;
};

// Starts an analysis thread from a thread in the given SSE mode, as a host's
// render thread would, and analyses one picture.
Analysed analyseFromThreadInMode(unsigned mxcsr, const std::vector<uint8_t>& picture, int width, int height) {
    fx::Subject subject;
    std::thread starter([&] {
        _mm_setcsr(mxcsr);
        subject.startAnalysis(height);
    });
    starter.join();
    // The person detector's picture follows, as on the first picture of a
    // stage: it decides who is a person there.
    std::vector<uint8_t> bytes = picture;
    const std::vector<uint8_t> people = astronautPicture(fx::PersonDetector::kWidth, fx::PersonDetector::kHeight);
    bytes.insert(bytes.end(), people.begin(), people.end());
    EXPECT_TRUE(subject.worker().reserve(bytes.size()));
    subject.worker().post(bytes.data(), bytes.size(), [&](fx::AnalysisExchange& shared) {
        shared.picture.width = width;
        shared.picture.height = height;
        shared.picture.hasPeoplePicture = true;
        shared.picture.hasFaceCrop = false;
    });

    Analysed result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (bool done = false; !done && std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        done = subject.worker().published() == 1 && subject.worker().idle();
        if (done) {
            subject.worker().withShared([&result](const fx::AnalysisExchange& shared) {
                result.mask = shared.result.mask;
                result.info = shared.result.measured;
            });
        }
    }
    subject.stop();
    EXPECT_FALSE(result.mask.empty()) << "no result";
    return result;
}

void expectSameFloats(const float* a, const float* b, int count, const char* what) {
    for (int i = 0; i < count; ++i) EXPECT_EQ(a[i], b[i]) << what << " " << i;
}

// Under the hostile mode, without the reset, about 90 of the mask bytes of
// this photo differ on either net.
TEST(FloatingPointMode, AnalysisGivesTheSameBitsWhateverModeItWasStartedFrom) {
    for (int height : {144, 256}) {
        SCOPED_TRACE(height);
        const std::vector<uint8_t> picture = astronautPicture(256, height);
        const Analysed clean = analyseFromThreadInMode(kDefaultMxcsr, picture, 256, height);
        const Analysed hostile = analyseFromThreadInMode(kHostileMxcsr, picture, 256, height);
        ASSERT_EQ(hostile.mask.size(), clean.mask.size());
        size_t differing = 0;
        for (size_t i = 0; i < clean.mask.size(); ++i) differing += hostile.mask[i] != clean.mask[i];
        EXPECT_EQ(differing, 0u) << "of " << clean.mask.size() << " mask bytes";
        EXPECT_TRUE(clean.info.hasPerson);
        EXPECT_EQ(hostile.info.hasPerson, clean.info.hasPerson);
        expectSameFloats(hostile.info.box, clean.info.box, 4, "box");
        expectSameFloats(hostile.info.head, clean.info.head, 3, "head");
        expectSameFloats(hostile.info.personLuma, clean.info.personLuma, 3, "person luma");
        expectSameFloats(hostile.info.frameLuma, clean.info.frameLuma, 3, "frame luma");
        EXPECT_EQ(hostile.info.coverage, clean.info.coverage);
    }
}

}  // namespace
