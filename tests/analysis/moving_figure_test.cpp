// A performer who walks: the built plugin through plugMain on a real headless
// context, fed a clip of a real cut-out of a person (true alpha) crossing a
// textured background at several speeds, turning round, stopping, and moving
// only the upper body. Each output frame's alpha ("AI Person", Transparent
// background, Pixel Size 0) is compared with the person's true alpha in the
// same frame (intersection over union).
//
// The clip is a 30 fps video as ffgl-host renders one: frame i shows the
// figure where it stands at i / 30 s, and frames are paced at 30 a second,
// a late one going at once. A loaded machine draws fewer frames a second,
// but the figure still moves as far from frame to frame, and a result still
// reaches the screen as many frames after its picture; the plugin measures
// the figure's velocity and a result's age on one clock, so what it shows
// does not depend on the machine's speed, only on how evenly it draws.
// Results arrive asynchronously, so every judgement is an average over many
// frames, with a margin.
//
// The clip prints its figures. ZOQ_PLUGIN_UNDER_TEST names another build of
// the plugin to measure on the same clip.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "support/ffgl_host.h"
#include "support/headless_gl.h"
#include "support/photo.h"

namespace {

// Parameter indices as the host sees them.
constexpr uint32_t kPixelSize = 0;
constexpr uint32_t kBackground = 5;
constexpr uint32_t kMix = 7;
constexpr uint32_t kPerson = 8;
constexpr float kTransparent = 2.0f;
constexpr float kAiPerson = 1.0f;

constexpr int kWidth = 640;
constexpr int kHeight = 360;
// The cut-out is scaled to this size and stands this far from the top.
constexpr int kFigureWidth = 180;
constexpr int kFigureHeight = 288;
constexpr int kFigureTop = 40;
// Rows of the figure above this one belong to the upper body.
constexpr int kWaist = 130;
constexpr double kFrameInterval = 1.0 / 30.0;
// The first frames of every segment are reported apart: a change of motion
// reaches the mask only with the results of pictures taken after it (a
// result takes two to three frames, and the velocity needs two of them).
constexpr size_t kSettlingFrames = 8;

using Clock = std::chrono::steady_clock;

std::string pluginPath() {
    const char* other = std::getenv("ZOQ_PLUGIN_UNDER_TEST");
    return other && *other ? other : ZOQ_PLUGIN_PATH;
}

// A stretch of the clip: for `seconds` of frames, the figure moves at `speed`
// and its upper body at `speed + upperSpeed` (frame widths a second of the
// clip, to the right).
struct Segment {
    double seconds;
    double speed;
    double upperSpeed;
};

// One frame's IoU over the whole frame and over the rows of the lower body.
struct FrameIou {
    float whole;
    float lower;
};

// What one segment gave, frame by frame, in its settling part and after.
struct SegmentFigures {
    std::vector<FrameIou> settling;
    std::vector<FrameIou> steady;
};

float mean(const std::vector<FrameIou>& values, float FrameIou::*part = &FrameIou::whole) {
    double sum = 0.0;
    for (const FrameIou& value : values) sum += value.*part;
    return values.empty() ? 0.0f : static_cast<float>(sum / static_cast<double>(values.size()));
}

// A textured background with nothing like a person in it: overlapping
// waves of colour at several scales, opaque.
std::vector<uint8_t> makeBackground() {
    std::vector<uint8_t> pixels(static_cast<size_t>(kWidth) * kHeight * 4);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const double u = x / 640.0, v = y / 360.0;
            const double waves[3] = {
                0.50 + 0.22 * std::sin(9.0 * u + 4.0 * v) + 0.10 * std::sin(41.0 * u - 23.0 * v),
                0.45 + 0.20 * std::sin(7.0 * v - 5.0 * u + 1.0) + 0.10 * std::sin(37.0 * v + 29.0 * u),
                0.40 + 0.25 * std::sin(11.0 * u + 2.0) * std::cos(6.0 * v) + 0.08 * std::sin(60.0 * u)};
            uint8_t* texel = &pixels[(static_cast<size_t>(kHeight - 1 - y) * kWidth + x) * 4];
            for (int c = 0; c < 3; ++c) texel[c] = static_cast<uint8_t>(std::clamp(waves[c], 0.0, 1.0) * 255.0 + 0.5);
            texel[3] = 255;
        }
    return pixels;
}

// The frame with the figure's lower body at `left` and its upper body at
// `upperLeft` (pixels from the frame's left edge): premultiplied RGBA and the
// true person, both bottom row first.
void composeFrame(const zoqtest::Photo& figure, const std::vector<uint8_t>& background, int left, int upperLeft,
                  std::vector<uint8_t>& texels, std::vector<uint8_t>& person) {
    texels = background;
    person.assign(static_cast<size_t>(kWidth) * kHeight, 0);
    for (int fy = 0; fy < figure.height; ++fy) {
        const int y = kFigureTop + fy;
        const int rowLeft = fy < kWaist ? upperLeft : left;
        for (int fx = 0; fx < figure.width; ++fx) {
            const int x = rowLeft + fx;
            if (x < 0 || x >= kWidth || y < 0 || y >= kHeight) continue;
            const uint8_t* source = &figure.pixels[(static_cast<size_t>(fy) * figure.width + fx) * 4];
            const int alpha = source[3];
            const size_t index = static_cast<size_t>(kHeight - 1 - y) * kWidth + x;
            uint8_t* texel = &texels[index * 4];
            for (int c = 0; c < 3; ++c)
                texel[c] = static_cast<uint8_t>((source[c] * alpha + texel[c] * (255 - alpha) + 127) / 255);
            person[index] = alpha > 127;
        }
    }
}

// Over the frame's rows `firstRow` (from the top) to the bottom.
float intersectionOverUnion(const std::vector<uint8_t>& output, const std::vector<uint8_t>& person, int firstRow = 0) {
    size_t both = 0, either = 0;
    const size_t end = static_cast<size_t>(kHeight - firstRow) * kWidth;  // rows are stored bottom first
    for (size_t i = 0; i < end; ++i) {
        const bool shown = output[i * 4 + 3] > 127;
        both += shown && person[i];
        either += shown || person[i];
    }
    return either ? static_cast<float>(both) / static_cast<float>(either) : 1.0f;
}

zoqtest::HeadlessGl& gl() {
    static zoqtest::HeadlessGl context;
    return context;
}

class MovingFigure : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The module pins itself once an analysis thread ran: load it once.
        if (!library) library = dlopen(pluginPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    }

    void SetUp() override {
        ASSERT_TRUE(gl().ok()) << gl().error();
        ASSERT_NE(library, nullptr) << dlerror();
        host.plugMain = reinterpret_cast<ffgl::PlugMainFunction>(dlsym(library, "plugMain"));
        ASSERT_NE(host.plugMain, nullptr);
        zoqtest::Photo cutout;
        std::string error;
        const std::string path = std::string(ZOQ_TEST_PHOTOS_DIR) + "/fireman240a.png";
        if (!zoqtest::loadPhoto(path, 4, cutout, error)) {
            GTEST_SKIP() << path << " is missing: the test photos come from Debian's tuxpaint-stamps-default at "
                         << "test time (see the output of the test fetch_test_photos); " << error;
        }
        figure = zoqtest::resizePhoto(cutout, kFigureWidth, kFigureHeight);
        background = makeBackground();

        frame.create(kWidth, kHeight, kWidth, kHeight, background.data(), kWidth, kHeight);
        zoqtest::enterHostDefaults(frame.outputFbo);
        instance = host.instantiate(kWidth, kHeight);
        ASSERT_NE(instance, nullptr);
        EXPECT_EQ(host.setParameter(instance, kPixelSize, 0.0f), 0u);
        EXPECT_EQ(host.setParameter(instance, kBackground, kTransparent), 0u);
        EXPECT_EQ(host.setParameter(instance, kMix, 1.0f), 0u);
        EXPECT_EQ(host.setParameter(instance, kPerson, kAiPerson), 0u);
    }

    void TearDown() override {
        if (instance) {
            EXPECT_EQ(host.deinstantiate(instance), 0u);
        }
        frame.destroy();
    }

    // One frame of the figure at (left, upperLeft): upload, draw, read back,
    // IoU against the truth; then wait for the next 30 fps slot, if it is
    // still ahead.
    FrameIou renderFrame(int left, int upperLeft) {
        composeFrame(figure, background, left, upperLeft, texels, person);
        glBindTexture(GL_TEXTURE_2D, frame.inputTexture);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glBindTexture(GL_TEXTURE_2D, 0);
        zoqtest::enterHostDefaults(frame.outputFbo);
        EXPECT_EQ(zoqtest::rawResult(host.callPointer(ffgl::ProcessOpenGL, &frame.record, instance)), 0u);
        const std::vector<uint8_t> output = frame.readOutput();
        const FrameIou iou = {intersectionOverUnion(output, person),
                              intersectionOverUnion(output, person, kFigureTop + kWaist)};
        nextSlot += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kFrameInterval));
        const Clock::time_point now = Clock::now();
        if (nextSlot > now) {
            std::this_thread::sleep_until(nextSlot);
        } else {
            nextSlot = now;
        }
        return iou;
    }

    // Still at `left` until the analysis has found the figure (IoU above one
    // half), then 15 frames more; false when it never does.
    bool waitForFigure(int left) {
        nextSlot = Clock::now();
        for (int frames = 0; frames < 1800; ++frames)
            if (renderFrame(left, left).whole > 0.5f) {
                for (int more = 0; more < 15; ++more) renderFrame(left, left);
                return true;
            }
        return false;
    }

    // Plays one segment from where the figure stands; frames are added to
    // `into`, the first kSettlingFrames apart unless the segment only
    // continues a motion.
    void play(const Segment& segment, SegmentFigures& into, bool settles = true) {
        const auto frames = static_cast<size_t>(std::lround(segment.seconds / kFrameInterval));
        for (size_t frame = 0; frame < frames; ++frame) {
            position += segment.speed * kWidth * kFrameInterval;
            upperOffset += segment.upperSpeed * kWidth * kFrameInterval;
            const int lower = static_cast<int>(std::lround(position));
            const FrameIou iou = renderFrame(lower, lower + static_cast<int>(std::lround(upperOffset)));
            (settles && frame < kSettlingFrames ? into.settling : into.steady).push_back(iou);
            ++framesPlayed;
        }
    }

    void report(const char* clip, const std::vector<std::string>& labels, const std::vector<SegmentFigures>& figures,
                Clock::time_point start) {
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        std::printf("[ figures ] %s, %s: %d frames in %.1f s (%.1f fps)\n", clip, pluginPath().c_str(), framesPlayed,
                    seconds, framesPlayed / seconds);
        // The settling frames one by one: how a turn or a stop reaches the mask.
        for (size_t s = 0; s < labels.size(); ++s) {
            const SegmentFigures& f = figures[s];
            std::string first;
            for (const FrameIou& iou : f.settling) {
                char value[8];
                std::snprintf(value, sizeof value, " %.2f", iou.whole);
                first += value;
            }
            std::printf("[ figures ]   %-28s IoU then %.3f (%zu frames, lower body %.3f); first frames%s\n",
                        labels[s].c_str(), mean(f.steady), f.steady.size(), mean(f.steady, &FrameIou::lower),
                        first.c_str());
        }
    }

    static void* library;
    zoqtest::Host host;
    zoqtest::HostFrame frame;
    void* instance = nullptr;
    zoqtest::Photo figure;
    std::vector<uint8_t> background, texels, person;
    Clock::time_point nextSlot;
    double position = 0.0;     // of the figure's left edge, pixels
    double upperOffset = 0.0;  // of the upper body from the lower, pixels
    int framesPlayed = 0;
};

void* MovingFigure::library = nullptr;

// How far below the still figure's IoU a moving one may fall on average,
// and a stopped one once it has settled.
constexpr float kMovingMargin = 0.1f;
constexpr float kStoppedMargin = 0.05f;

TEST_F(MovingFigure, MaskKeepsUpWithAWalkAtEverySpeedThroughTurnsAndStops) {
    constexpr int kStart = 60;
    ASSERT_TRUE(waitForFigure(kStart)) << "the analysis never found the figure";
    position = kStart;
    struct Pace {
        double speed;   // frame widths a second
        double travel;  // frame widths each way
    };
    const Pace paces[] = {{0.1, 0.2}, {0.2, 0.3}, {0.35, 0.45}, {0.5, 0.6}};
    std::vector<std::string> labels = {"still"};
    std::vector<SegmentFigures> figures(1 + 3 * std::size(paces));
    const Clock::time_point start = Clock::now();
    play({1.5, 0.0, 0.0}, figures[0]);
    // Out and back at each speed, turning without a pause, then a stop.
    for (size_t i = 0; i < std::size(paces); ++i) {
        const Pace& pace = paces[i];
        char text[3][64];
        std::snprintf(text[0], sizeof text[0], "%.2f widths/s right", pace.speed);
        std::snprintf(text[1], sizeof text[1], "%.2f widths/s left (turn)", pace.speed);
        std::snprintf(text[2], sizeof text[2], "stop after %.2f widths/s", pace.speed);
        labels.insert(labels.end(), {text[0], text[1], text[2]});
        const double seconds = pace.travel / pace.speed;
        play({seconds, pace.speed, 0.0}, figures[1 + 3 * i]);
        play({seconds, -pace.speed, 0.0}, figures[2 + 3 * i]);
        play({1.0, 0.0, 0.0}, figures[3 + 3 * i]);
    }
    report("walk", labels, figures, start);

    const float still = mean(figures[0].steady);
    EXPECT_GT(still, 0.7f) << "the still figure is not found well enough to judge motion by";
    for (size_t i = 0; i < std::size(paces); ++i) {
        SCOPED_TRACE(labels[1 + 3 * i]);
        std::vector<FrameIou> moving = figures[1 + 3 * i].steady;
        moving.insert(moving.end(), figures[2 + 3 * i].steady.begin(), figures[2 + 3 * i].steady.end());
        EXPECT_GE(mean(moving), still - kMovingMargin);
        EXPECT_GE(mean(figures[3 + 3 * i].steady), still - kStoppedMargin);
    }
}

// Only the upper body sways, 0.06 widths each way at 0.2 widths a second: no
// walk, so the legs' mask must stay where the legs are.
TEST_F(MovingFigure, SwayingUpperBodyLeavesTheLegsInPlace) {
    constexpr int kStart = 220;
    ASSERT_TRUE(waitForFigure(kStart)) << "the analysis never found the figure";
    position = kStart;
    const std::vector<std::string> labels = {"still", "upper body swaying", "still again"};
    std::vector<SegmentFigures> figures(3);
    const Clock::time_point start = Clock::now();
    play({1.0, 0.0, 0.0}, figures[0]);
    for (int sway = 0; sway < 3; ++sway) {
        play({0.3, 0.0, 0.2}, figures[1], sway == 0);
        play({0.6, 0.0, -0.2}, figures[1], false);
        play({0.3, 0.0, 0.2}, figures[1], false);
    }
    play({1.0, 0.0, 0.0}, figures[2]);
    report("sway", labels, figures, start);

    const float stillLegs = mean(figures[0].steady, &FrameIou::lower);
    EXPECT_GT(stillLegs, 0.7f);
    EXPECT_GE(mean(figures[1].steady, &FrameIou::lower), stillLegs - kStoppedMargin);
    EXPECT_GE(mean(figures[2].steady), mean(figures[0].steady) - kStoppedMargin);
}

}  // namespace
