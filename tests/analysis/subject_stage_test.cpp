// The render thread's half of the subject analysis on a real headless context:
// sizes, the person modes, consumption and smoothing of results, read-back pacing.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <cmath>
#include <thread>
#include <vector>

#include "fx/gl/target.h"
#include "fx/subject/subject.h"
#include "support/headless_gl.h"

namespace {

using fx::PersonMode;

struct SizeCase {
    int32_t width, height;
    int32_t maskWidth, maskHeight;
    int32_t analysisHeight;
};

TEST(SubjectSizes, MaskAndAnalysisSizesFollowTheOutput) {
    const SizeCase cases[] = {
        {1920, 1080, 1280, 720, 144},
        {640, 480, 640, 480, 144},
        {1280, 1024, 1280, 1024, 256},
        {1080, 1920, 720, 1280, 256},
        {800, 600, 800, 600, 144},
        {3840, 2160, 1280, 720, 144},
        {1, 1, 1, 1, 256},
        {5000, 1, 1280, 1, 144},
        {1, 5000, 1, 5000, 256},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        const fx::MaskSize mask = fx::maskSizeFor(c.width, c.height);
        EXPECT_EQ(mask.width, c.maskWidth);
        EXPECT_EQ(mask.height, c.maskHeight);
        EXPECT_EQ(fx::analysisHeightFor(c.width, c.height), c.analysisHeight);
    }
}

TEST(SubjectSizes, AbsurdViewportsDoNotOverflow) {
    const fx::MaskSize wide = fx::maskSizeFor(2000000000, 1080);
    EXPECT_EQ(wide.width, 1280);
    EXPECT_GE(wide.height, 1);
    const fx::MaskSize tall = fx::maskSizeFor(1080, 2000000000);
    EXPECT_GE(tall.width, 1);
    EXPECT_LE(tall.height, 2000000000);
}

// A headless context, an input texture and a framebuffer standing in for the host's.
class SubjectStage : public testing::Test {
  protected:
    static constexpr int kWidth = 320;
    static constexpr int kHeight = 180;

    void SetUp() override {
        ASSERT_TRUE(gl.ok()) << gl.error();
        host.ensure(kWidth, kHeight, GL_RGBA8, true, false);
        ASSERT_TRUE(subject.init());
    }
    void TearDown() override {
        subject.release();
        host.destroy();
        input.destroy();
    }

    // Premultiplied RGBA input whose alpha is 255 on the left half, 0 on the right.
    void uploadHalfTransparentInput() {
        std::vector<uint8_t> pixels(kWidth * kHeight * 4);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                uint8_t* p = &pixels[(y * kWidth + x) * 4];
                const bool opaque = x < kWidth / 2;
                p[0] = opaque ? 200 : 0;
                p[1] = opaque ? 120 : 0;
                p[2] = opaque ? 40 : 0;
                p[3] = opaque ? 255 : 0;
            }
        ASSERT_TRUE(input.create(kWidth, kHeight, GL_RGBA8, true, false, pixels.data()));
    }

    void update(PersonMode mode, double time, double delta = 1.0 / 60.0) {
        fx::FrameContext frame;
        frame.width = kWidth;
        frame.height = kHeight;
        frame.delta = delta;
        frame.inputTexture = input.id;
        frame.outputFbo = host.fbo;
        fx::SubjectSettings settings;
        settings.mode = mode;
        settings.edgeSoft = 0.25f;
        subject.update(frame, settings, time);
    }

    std::vector<uint8_t> readMask() {
        const fx::MaskSize size = fx::maskSizeFor(kWidth, kHeight);
        std::vector<uint8_t> rgba(size.width * size.height * 4);
        zoqtest::readRgba(subject.mask().framebuffer(), size.width, size.height, rgba.data());
        return rgba;
    }

    // Publishes a result as the analysis thread would.
    void publish(const fx::SubjectInfo& result, uint8_t maskValue) {
        subject.worker().publish([&](fx::AnalysisExchange& shared) {
            shared.result.mask.assign(256 * 144, maskValue);
            shared.result.width = 256;
            shared.result.height = 144;
            shared.result.measured = result;
        });
    }

    // Keeps the analysis thread from taking pictures: a stand-in that only
    // waits until `release` is set.
    void startStandIn(std::promise<void>& release) {
        ASSERT_TRUE(subject.worker().start([future = release.get_future()]() mutable { future.wait(); }, "stand-in"));
    }
    // A stand-in that waits until `release` is set, then takes the picture
    // handed over into takenPicture and takenNote; `taken` says whether it had one.
    void startTaker(std::promise<void>& release) {
        std::promise<bool> done;
        taken = done.get_future();
        ASSERT_TRUE(subject.worker().start(
            [this, future = release.get_future(), done = std::move(done)]() mutable {
                future.wait();
                done.set_value(subject.worker().take(
                    takenPicture, [this](const fx::AnalysisExchange& shared) { takenNote = shared.picture; }));
            },
            "stand-in"));
    }
    void endStandIn(std::promise<void>& release) {
        release.set_value();
        subject.stop();
    }

    std::future<bool> taken;
    std::vector<uint8_t> takenPicture;
    fx::PictureNote takenNote;
    zoqtest::HeadlessGl gl;
    fx::Target host;
    fx::Texture input;
    fx::Subject subject;
};

TEST_F(SubjectStage, WholeFrameStartsNothingAndDropsTheMask) {
    uploadHalfTransparentInput();
    update(PersonMode::WholeFrame, 0.0);
    EXPECT_FALSE(subject.worker().running());
    EXPECT_EQ(subject.mask().framebuffer(), 0u);
    EXPECT_FALSE(subject.shown().hasPerson);
    EXPECT_EQ(subject.readbacks().lastReadbackTime(), -1.0);
}

TEST_F(SubjectStage, InputAlphaIsTheMaskAndIssuesNoReadback) {
    uploadHalfTransparentInput();
    update(PersonMode::InputAlpha, 0.0);
    EXPECT_EQ(subject.readbacks().lastReadbackTime(), -1.0);
    EXPECT_EQ(subject.readbacks().inFlight(), 0);
    const fx::MaskSize size = fx::maskSizeFor(kWidth, kHeight);
    GLint maskWidth = 0;
    glBindTexture(GL_TEXTURE_2D, subject.mask().texture());
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &maskWidth);
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(maskWidth, size.width);
    const std::vector<uint8_t> mask = readMask();
    const int row = size.height / 2;
    EXPECT_EQ(mask[(row * size.width + 10) * 4], 255);
    EXPECT_EQ(mask[(row * size.width + size.width - 10) * 4], 0);
    // The state the host gets back.
    GLint framebuffer = 0, program = 0, pack = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &pack);
    EXPECT_EQ(static_cast<GLuint>(framebuffer), host.fbo);
    EXPECT_EQ(program, 0);
    EXPECT_EQ(pack, 0);
}

TEST_F(SubjectStage, NoResultYetClearsTheMask) {
    uploadHalfTransparentInput();
    std::promise<void> release;
    startStandIn(release);
    update(PersonMode::AiPerson, 0.0);
    const std::vector<uint8_t> mask = readMask();
    for (size_t i = 0; i < mask.size(); i += 4) ASSERT_EQ(mask[i], 0);
    endStandIn(release);
}

TEST_F(SubjectStage, FirstResultIsTakenWholeThenSmoothedByTime) {
    uploadHalfTransparentInput();
    fx::SubjectInfo first;
    first.hasPerson = true;
    first.box[0] = 0.2f;
    first.personLuma[0] = 0.3f;
    publish(first, 255);
    update(PersonMode::InputAlpha, 0.0);
    EXPECT_TRUE(subject.hasResult());
    EXPECT_FLOAT_EQ(subject.shown().box[0], 0.2f);
    EXPECT_FLOAT_EQ(subject.shown().personLuma[0], 0.3f);

    fx::SubjectInfo second = first;
    second.box[0] = 0.6f;
    second.personLuma[0] = 0.9f;
    second.coverage = 0.5f;
    publish(second, 255);
    update(PersonMode::InputAlpha, 0.1, 0.25);
    const float k = 1.0f - static_cast<float>(std::exp(-14.0 * 0.25));
    const float k2 = 1.0f - static_cast<float>(std::exp(-3.0 * 0.25));
    EXPECT_FLOAT_EQ(subject.shown().box[0], 0.2f + (0.6f - 0.2f) * k);
    EXPECT_FLOAT_EQ(subject.shown().personLuma[0], 0.3f + (0.9f - 0.3f) * k2);
    EXPECT_FLOAT_EQ(subject.shown().coverage, 0.5f);  // taken at once

    // No new result and no time passing: nothing moves.
    const float before = subject.shown().box[0];
    update(PersonMode::InputAlpha, 0.1, 0.0);
    EXPECT_FLOAT_EQ(subject.shown().box[0], before);
}

TEST_F(SubjectStage, AutoFollowsInputHasAlpha) {
    uploadHalfTransparentInput();
    std::promise<void> release;
    startStandIn(release);
    fx::SubjectInfo withAlpha;
    withAlpha.inputHasAlpha = true;
    publish(withAlpha, 0);  // the network says "nobody"; the alpha says otherwise
    update(PersonMode::Auto, 0.0);
    const fx::MaskSize size = fx::maskSizeFor(kWidth, kHeight);
    std::vector<uint8_t> mask = readMask();
    const int row = size.height / 2;
    EXPECT_EQ(mask[(row * size.width + 10) * 4], 255);

    fx::SubjectInfo withoutAlpha;
    publish(withoutAlpha, 0);
    update(PersonMode::Auto, 0.1);
    mask = readMask();
    EXPECT_EQ(mask[(row * size.width + 10) * 4], 0);
    endStandIn(release);
}

TEST_F(SubjectStage, ReadbacksArePacedAtThirtyPerSecond) {
    uploadHalfTransparentInput();
    std::promise<void> release;
    startStandIn(release);
    // Free every slot without handing anything over, so that only the clock
    // decides whether the next update issues a read-back.
    auto forgetReadbacks = [&] { subject.readbacks().cancel(); };
    update(PersonMode::AiPerson, 10.0);
    EXPECT_EQ(subject.readbacks().lastReadbackTime(), 10.0);
    EXPECT_EQ(subject.readbacks().inFlight(), 1);
    forgetReadbacks();
    update(PersonMode::AiPerson, 10.02);
    EXPECT_EQ(subject.readbacks().lastReadbackTime(), 10.0);
    EXPECT_EQ(subject.readbacks().inFlight(), 0);
    update(PersonMode::AiPerson, 10.034);
    EXPECT_EQ(subject.readbacks().lastReadbackTime(), 10.034);
    forgetReadbacks();
    update(PersonMode::AiPerson, 5.0);  // the clock went backwards
    EXPECT_EQ(subject.readbacks().lastReadbackTime(), 5.0);
    forgetReadbacks();
    endStandIn(release);
}

TEST_F(SubjectStage, AFinishedReadbackIsHandedOverOnlyToAnIdleThread) {
    uploadHalfTransparentInput();
    std::promise<void> release;
    startTaker(release);
    update(PersonMode::AiPerson, 0.0);
    glFinish();  // the test may wait for the GPU; the plugin never does
    update(PersonMode::AiPerson, 0.01);
    EXPECT_FALSE(subject.worker().idle());
    // While a picture waits, nothing new is issued.
    update(PersonMode::AiPerson, 1.0);
    EXPECT_EQ(subject.readbacks().lastReadbackTime(), 0.0);
    release.set_value();
    ASSERT_TRUE(taken.get());
    subject.stop();
    // The first picture brings the person detector's along.
    ASSERT_TRUE(takenNote.hasPeoplePicture);
    ASSERT_EQ(takenPicture.size(), 256u * 144u * 4u + fx::kPeoplePictureBytes);
    EXPECT_EQ(takenNote.width, 256);
    EXPECT_EQ(takenNote.height, 144);
    // Bottom row first, straight colour: the left half is the opaque colour.
    EXPECT_NEAR(takenPicture[0], 200, 2);
    EXPECT_EQ(takenPicture[3], 255);
    EXPECT_EQ(takenPicture[(255) * 4 + 3], 0);
}

// The person detector's picture: on its own schedule, in the same read-back
// as the analysis picture, and showing a wide frame in two tiles of its
// shape in turn.
TEST_F(SubjectStage, ThePeoplePictureComesEveryPeopleIntervalInTheSameReadbackTileByTile) {
    uploadHalfTransparentInput();
    // The test takes each picture itself, as the analysis thread would.
    std::promise<void> release;
    startStandIn(release);
    std::vector<fx::PictureNote> notes;
    std::vector<uint8_t> lastPeople;
    // A frame every 45 ms: a picture each, and a people picture in the
    // first and then in the first frame 0.1 s or more after the last (each
    // of the wide frame's two tiles every 0.2 s).
    constexpr double kStep = 0.045;
    for (int frame = 0; frame < 12; ++frame) {
        update(PersonMode::AiPerson, frame * kStep);
        glFinish();  // the test may wait for the GPU; the plugin never does
        subject.readbacks().collect(subject.worker());
        fx::PictureNote note;
        std::vector<uint8_t> bytes;
        ASSERT_FALSE(subject.worker().idle()) << "frame " << frame << " handed no picture over";
        ASSERT_TRUE(
            subject.worker().take(bytes, [&note](const fx::AnalysisExchange& shared) { note = shared.picture; }));
        notes.push_back(note);
        if (note.hasPeoplePicture) lastPeople.assign(bytes.end() - fx::kPeoplePictureBytes, bytes.end());
        subject.worker().skip();
    }
    std::vector<int> withPeople;
    for (size_t i = 0; i < notes.size(); ++i)
        if (notes[i].hasPeoplePicture) withPeople.push_back(static_cast<int>(i));
    EXPECT_EQ(withPeople, (std::vector<int>{0, 3, 6, 9}));
    ASSERT_EQ(withPeople.size(), 4u);
    // A 16:9 frame: the left three quarters, then the right, and so on,
    // each of the picture's 4:3 shape and so filling it.
    const float lefts[4] = {0.0f, 0.25f, 0.0f, 0.25f};
    for (int i = 0; i < 4; ++i) {
        const fx::PictureNote& tile = notes[static_cast<size_t>(withPeople[static_cast<size_t>(i)])];
        EXPECT_FLOAT_EQ(tile.peopleTile[0], lefts[i]);
        EXPECT_FLOAT_EQ(tile.peopleTile[2], 0.75f);
        for (int c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(tile.peopleRegion[c], c < 2 ? 0.0f : 1.0f);
    }
    // The right tile (the last): its left third is the opaque half of the frame.
    const auto texel = [&lastPeople](int x, int y) { return &lastPeople[(static_cast<size_t>(y) * 384 + x) * 4]; };
    EXPECT_NEAR(texel(10, 100)[0], 200, 2);
    EXPECT_EQ(texel(10, 100)[3], 255);
    EXPECT_EQ(texel(122, 100)[3], 255);
    EXPECT_EQ(texel(134, 100)[3], 0);
    EXPECT_EQ(texel(380, 280)[3], 0);
    endStandIn(release);
}

TEST_F(SubjectStage, UpdateAfterReleaseDoesNothing) {
    uploadHalfTransparentInput();
    subject.release();
    update(PersonMode::AiPerson, 0.0);
    EXPECT_FALSE(subject.worker().running());
    EXPECT_EQ(subject.mask().framebuffer(), 0u);
}

TEST_F(SubjectStage, CaptureTimeTravelsWithThePicture) {
    uploadHalfTransparentInput();
    std::promise<void> release;
    startTaker(release);
    update(PersonMode::AiPerson, 7.5);
    glFinish();
    update(PersonMode::AiPerson, 7.51);
    EXPECT_FALSE(subject.worker().idle());
    release.set_value();
    ASSERT_TRUE(taken.get());
    subject.stop();
    EXPECT_EQ(takenNote.captureTime, 7.5);
}

// A moving figure: the network mask and the measurements are carried by
// velocity x (now - capture time); the input's alpha is never carried.
class MovingSubject : public SubjectStage {
  protected:
    void SetUp() override {
        SubjectStage::SetUp();
        // A plain input, so the refine pass weighs mask texels by distance alone.
        std::vector<uint8_t> pixels(kWidth * kHeight * 4, 255);
        ASSERT_TRUE(input.create(kWidth, kHeight, GL_RGBA8, true, false, pixels.data()));
        // Keep the real analysis thread out.
        startStandIn(standIn);
    }
    void TearDown() override {
        endStandIn(standIn);
        SubjectStage::TearDown();
    }

    // A result whose figure fills the left half of the picture, box x0 0.2.
    void publishMoving(float vx, float vy, double captureTime, float boxLeft = 0.2f) {
        fx::SubjectInfo result;
        result.hasPerson = true;
        result.box[0] = boxLeft;
        subject.worker().publish([&](fx::AnalysisExchange& shared) {
            shared.result.mask.assign(256 * 144, 0);
            for (int y = 0; y < 144; ++y)
                for (int x = 0; x < 128; ++x) shared.result.mask[y * 256 + x] = 255;
            shared.result.width = 256;
            shared.result.height = 144;
            shared.result.measured = result;
            shared.result.motion.captureTime = captureTime;
            shared.result.motion.velocity[0] = vx;
            shared.result.motion.velocity[1] = vy;
        });
    }

    // The first column of the middle row outside the figure.
    int maskEdge() {
        const std::vector<uint8_t> mask = readMask();
        const fx::MaskSize size = fx::maskSizeFor(kWidth, kHeight);
        const int row = size.height / 2;
        for (int x = 0; x < size.width; ++x)
            if (mask[(row * size.width + x) * 4] < 128) return x;
        return size.width;
    }

    std::promise<void> standIn;
};

TEST_F(MovingSubject, MaskAndBoxAreCarriedByVelocityTimesAge) {
    struct Case {
        float vx;
        double age;
        float displacement;  // texture units
    };
    const Case cases[] = {
        {0.0f, 0.1, 0.0f},     // still
        {0.5f, 0.1, 0.05f},    // right
        {-0.5f, 0.1, -0.05f},  // left
        {0.5f, 0.2, 0.1f},     // older picture, further
        {3.0f, 0.2, 0.25f},    // capped
    };
    publishMoving(0.0f, 0.0f, 1.0);
    update(PersonMode::AiPerson, 1.0);
    const int stillEdge = maskEdge();
    const std::vector<uint8_t> stillMask = readMask();
    double time = 1.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "velocity " << c.vx << ", age " << c.age);
        time += 1.0;
        publishMoving(c.vx, 0.0f, time - c.age);
        // A long frame: the smoothing reaches the result's box whole.
        update(PersonMode::AiPerson, time, 10.0);
        EXPECT_FLOAT_EQ(subject.displacement()[0], c.displacement);
        EXPECT_EQ(subject.displacement()[1], 0.0f);
        EXPECT_NEAR(maskEdge() - stillEdge, c.displacement * kWidth, 1.0);
        EXPECT_NEAR(subject.shown().box[0], 0.2f + c.displacement, 1e-4f);
        if (c.vx == 0.0f) {
            EXPECT_EQ(readMask(), stillMask);  // not a byte changed
        }
    }
}

TEST_F(MovingSubject, VerticalMotionCarriesTheBoxUp) {
    publishMoving(0.0f, 0.5f, 1.0);
    update(PersonMode::AiPerson, 1.1);
    EXPECT_FLOAT_EQ(subject.displacement()[1], 0.05f);
    EXPECT_NEAR(subject.shown().box[1], 0.1f + 0.05f, 1e-5f);
    EXPECT_NEAR(subject.shown().box[3], 0.9f + 0.05f, 1e-5f);
    EXPECT_NEAR(subject.shown().head[1], 0.8f + 0.05f, 1e-5f);
    EXPECT_EQ(subject.shown().head[2], 0.06f);  // sizes stay
}

TEST_F(MovingSubject, TheInputsAlphaIsNeverCarried) {
    publishMoving(0.5f, 0.0f, 1.0);
    update(PersonMode::InputAlpha, 1.1);
    EXPECT_EQ(subject.displacement()[0], 0.0f);
    EXPECT_EQ(subject.shown().box[0], 0.2f);
    const fx::MaskSize size = fx::maskSizeFor(kWidth, kHeight);
    EXPECT_EQ(maskEdge(), size.width);  // the plain input is opaque everywhere
    // A newer result is smoothed toward as it always was.
    publishMoving(0.5f, 0.0f, 1.1, 0.25f);
    update(PersonMode::InputAlpha, 1.2, 0.1);
    const float k = 1.0f - static_cast<float>(std::exp(-14.0 * 0.1));
    EXPECT_EQ(subject.shown().box[0], 0.2f + (0.25f - 0.2f) * k);
}

TEST_F(MovingSubject, ANewerResultDoesNotPullTheBoxBack) {
    // The figure's left edge walks at 0.5 widths a second: 0.2 at 1.0, 0.25 at 1.1.
    publishMoving(0.5f, 0.0f, 1.0, 0.2f);
    update(PersonMode::AiPerson, 1.1, 0.1);
    EXPECT_NEAR(subject.shown().box[0], 0.25f, 1e-5f);
    publishMoving(0.5f, 0.0f, 1.1, 0.25f);
    update(PersonMode::AiPerson, 1.2, 0.1);
    EXPECT_NEAR(subject.shown().box[0], 0.3f, 1e-5f);
}

}  // namespace
