// The subject analysis end to end: the built plugin, loaded as a host loads
// it and driven through plugMain on a real headless context, on real photos
// of a person. The pictures are a firefighter cut out onto a transparent
// background, so their alpha says where the person is; composited over a
// plain colour they are an ordinary opaque photo.
//
// The Bayer look draws the person in two dither tones and the rest in the
// background colour (Red), every pixel times the scan-stripe factor, so each
// output pixel tells which side of the mask it fell on.
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/ffgl_host.h"
#include "support/headless_gl.h"
#include "support/look_tones.h"
#include "support/photo.h"
#include "support/plugin_params.h"

namespace {

// Parameter indices as the host sees them.
using zoqtest::kBackground;
using zoqtest::kBgColor;
using zoqtest::kMix;
using zoqtest::kPerson;

enum Person { kAuto = 0, kAiPerson = 1, kInputAlpha = 2, kWholeFrame = 3 };
const char* const kPersonNames[] = {"Auto", "AI Person", "Input Alpha", "Whole Frame"};

// --- what the look draws ------------------------------------------------------

using zoqtest::isTone;
using zoqtest::kDark;
using zoqtest::kLight;
using zoqtest::kRed;

bool isFigure(const uint8_t* pixel) { return isTone(pixel, kLight) || isTone(pixel, kDark); }
bool isRed(const uint8_t* pixel) { return isTone(pixel, kRed); }
bool isTransparent(const uint8_t* pixel) { return pixel[0] == 0 && pixel[1] == 0 && pixel[2] == 0 && pixel[3] == 0; }

// --- pictures -------------------------------------------------------------------

// An input picture as a host hands it over, and where the person is.
struct Scene {
    std::string name;
    int width = 0;
    int height = 0;
    std::vector<uint8_t> texels;  // RGBA, premultiplied, bottom row first
    std::vector<uint8_t> person;  // 1 where the cut-out's alpha is above one half, bottom row first
};

// The cut-out at (left, top) of a width x height frame, over `background` (an
// opaque colour) or, when it is null, over transparent pixels.
Scene placeCutout(const std::string& name, const zoqtest::Photo& cutout, int width, int height, int left, int top,
                  const uint8_t* background) {
    Scene scene;
    scene.name = name;
    scene.width = width;
    scene.height = height;
    scene.texels.assign(static_cast<size_t>(width) * height * 4, 0);
    scene.person.assign(static_cast<size_t>(width) * height, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int cx = x - left, cy = y - top;
            const bool inCutout = cx >= 0 && cy >= 0 && cx < cutout.width && cy < cutout.height;
            const uint8_t* source =
                inCutout ? &cutout.pixels[(static_cast<size_t>(cy) * cutout.width + cx) * 4] : nullptr;
            const int alpha = source ? source[3] : 0;
            const size_t index = static_cast<size_t>(height - 1 - y) * width + x;
            uint8_t* texel = &scene.texels[index * 4];
            for (int c = 0; c < 3; ++c) {
                const int front = source ? source[c] * alpha : 0;
                const int back = background ? background[c] * (255 - alpha) : 0;
                texel[c] = static_cast<uint8_t>((front + back + 127) / 255);
            }
            texel[3] = static_cast<uint8_t>(background ? 255 : alpha);
            scene.person[index] = alpha > 127;
        }
    return scene;
}

// The pixels that lie `margin` pixels or more (in both directions) inside
// the set: the edge between person and background is left out of every count.
std::vector<uint8_t> shrink(const std::vector<uint8_t>& set, int width, int height, int margin) {
    std::vector<uint8_t> rows(set.size()), result(set.size());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            bool all = true;
            for (int dx = -margin; dx <= margin && all; ++dx) {
                const int sx = std::clamp(x + dx, 0, width - 1);
                all = set[static_cast<size_t>(y) * width + sx] != 0;
            }
            rows[static_cast<size_t>(y) * width + x] = all;
        }
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            bool all = true;
            for (int dy = -margin; dy <= margin && all; ++dy) {
                const int sy = std::clamp(y + dy, 0, height - 1);
                all = rows[static_cast<size_t>(sy) * width + x] != 0;
            }
            result[static_cast<size_t>(y) * width + x] = all;
        }
    return result;
}

std::vector<uint8_t> complement(const std::vector<uint8_t>& set) {
    std::vector<uint8_t> result(set.size());
    for (size_t i = 0; i < set.size(); ++i) result[i] = !set[i];
    return result;
}

// Fraction of the pixels of `region` for which `test` holds.
template <typename Test>
float fraction(const std::vector<uint8_t>& output, const std::vector<uint8_t>& region, Test test) {
    size_t inside = 0, passing = 0;
    for (size_t i = 0; i < region.size(); ++i) {
        if (!region[i]) continue;
        ++inside;
        passing += test(&output[i * 4]);
    }
    return inside ? static_cast<float>(passing) / static_cast<float>(inside) : -1.0f;
}

bool anyFigure(const std::vector<uint8_t>& output) {
    for (size_t i = 0; i < output.size(); i += 4)
        if (isFigure(&output[i])) return true;
    return false;
}

int threadCount() {
    int count = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(tasks)) count += entry->d_name[0] != '.';
        closedir(tasks);
    }
    return count;
}

// --- the plugin -------------------------------------------------------------------

using zoqtest::gl;

class EndToEnd : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Once a frame has started an analysis thread the module stays in the
        // process, so it is loaded once for all tests.
        if (!library) library = dlopen(ZOQ_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    }

    void SetUp() override {
        ASSERT_TRUE(gl().ok()) << gl().error();
        ASSERT_NE(library, nullptr) << dlerror();
        host.plugMain = reinterpret_cast<ffgl::PlugMainFunction>(dlsym(library, "plugMain"));
        ASSERT_NE(host.plugMain, nullptr);
    }

    void TearDown() override {
        if (instance) {
            EXPECT_EQ(host.deinstantiate(instance), 0u);
        }
        frame.destroy();
    }

    // A new instance whose viewport and input are the scene.
    void start(const Scene& scene, int person) {
        frame.create(scene.width, scene.height, scene.width, scene.height, scene.texels.data(), scene.width,
                     scene.height);
        zoqtest::enterHostDefaults(frame.outputFbo);
        instance = host.instantiate(static_cast<uint32_t>(scene.width), static_cast<uint32_t>(scene.height));
        ASSERT_NE(instance, nullptr);
        EXPECT_EQ(host.setParameter(instance, kBgColor, 0.0f), 0u);     // Red
        EXPECT_EQ(host.setParameter(instance, kBackground, 0.0f), 0u);  // Colour
        EXPECT_EQ(host.setParameter(instance, kMix, 1.0f), 0u);
        EXPECT_EQ(host.setParameter(instance, kPerson, static_cast<float>(person)), 0u);
    }

    // One frame as a host at 30 fps draws it: the frame, the swap (which
    // waits for the GPU), the rest of the frame interval.
    std::vector<uint8_t> renderFrame() {
        zoqtest::enterHostDefaults(frame.outputFbo);
        EXPECT_EQ(zoqtest::rawResult(host.callPointer(ffgl::ProcessOpenGL, &frame.record, instance)), 0u);
        glFinish();
        std::vector<uint8_t> output = frame.readOutput();
        std::this_thread::sleep_for(std::chrono::milliseconds(33));
        return output;
    }

    // Until the analysis delivers its first result the mask is empty and no
    // pixel shows a dither tone; the first result needs the network loaded.
    // Returns the frames it took, or -1 when no result came within a minute
    // of frames. A few more frames let the measurements settle.
    int renderUntilFirstResult(std::vector<uint8_t>& output) {
        constexpr int kMaxFrames = 1800;
        for (int frames = 1; frames <= kMaxFrames; ++frames) {
            output = renderFrame();
            if (anyFigure(output)) {
                for (int settle = 0; settle < 15; ++settle) output = renderFrame();
                return frames;
            }
        }
        return -1;
    }

    static void* library;
    zoqtest::Host host;
    zoqtest::HostFrame frame;
    void* instance = nullptr;
};

void* EndToEnd::library = nullptr;

// --- the network's mask -------------------------------------------------------------

struct PhotoCase {
    const char* cutout;
    int width, height;  // the frame; its aspect picks the wide or the square net
    int left, top;      // where the cut-out sits in it
    uint8_t background[3];
    int person;
};

// A 16:10 frame (analysed at 256 x 144) and a portrait one (256 x 256), each
// over a plain colour, through "AI Person" and through "Auto", which must see
// that an opaque photo has no alpha to use.
const PhotoCase kPhotoCases[] = {
    {"fireman240a.png", 640, 400, 200, 8, {70, 96, 120}, kAiPerson},
    {"fireman240a.png", 640, 400, 200, 8, {70, 96, 120}, kAuto},
    {"fireman200b.png", 360, 440, 80, 20, {196, 176, 140}, kAiPerson},
    {"fireman200b.png", 360, 440, 80, 20, {196, 176, 140}, kAuto},
};

class OpaquePhoto : public EndToEnd, public testing::WithParamInterface<PhotoCase> {};

INSTANTIATE_TEST_SUITE_P(Firefighter, OpaquePhoto, testing::ValuesIn(kPhotoCases), [](const auto& info) {
    std::string name =
        std::string(info.param.cutout).substr(0, 11) + (info.param.person == kAuto ? "Auto" : "AiPerson");
    return name;
});

TEST_P(OpaquePhoto, PersonIsDitheredAndTheBackgroundIsRed) {
    const PhotoCase& c = GetParam();
    zoqtest::Photo cutout;
    std::string why;
    if (!zoqtest::loadCutout(ZOQ_TEST_PHOTOS_DIR, c.cutout, cutout, why)) GTEST_SKIP() << why;
    const Scene scene = placeCutout(c.cutout, cutout, c.width, c.height, c.left, c.top, c.background);
    start(scene, c.person);

    std::vector<uint8_t> output;
    const int frames = renderUntilFirstResult(output);
    ASSERT_GT(frames, 0) << "the analysis never found a person";

    // Four analysis pixels away from the cut-out's outline on either side.
    const int margin = (4 * c.width + 255) / 256;
    const std::vector<uint8_t> inner = shrink(scene.person, c.width, c.height, margin);
    const std::vector<uint8_t> outer = shrink(complement(scene.person), c.width, c.height, margin);
    const float dithered = fraction(output, inner, isFigure);
    const float red = fraction(output, outer, isRed);
    std::printf(
        "[ figures ] %s %dx%d, %s: first result after %d frames; person dithered %.1f %%, "
        "background red %.1f %%\n",
        c.cutout, c.width, c.height, kPersonNames[c.person], frames, dithered * 100, red * 100);
    EXPECT_GE(dithered, 0.90f);
    EXPECT_GE(red, 0.95f);
}

// --- the input's alpha ----------------------------------------------------------------

// The premultiplied cut-out on a transparent frame: with "Input Alpha" at once,
// with "Auto" once the analysis has seen that the input has alpha, the figure
// is exactly the alpha's opaque part and the transparent rest stays transparent.
TEST_F(EndToEnd, InputAlphaAndAutoFollowTheCutoutsAlpha) {
    zoqtest::Photo cutout;
    std::string why;
    if (!zoqtest::loadCutout(ZOQ_TEST_PHOTOS_DIR, "fireman240a.png", cutout, why)) GTEST_SKIP() << why;
    const Scene scene = placeCutout("fireman240a.png", cutout, 640, 400, 200, 8, nullptr);
    // The mask is sampled with linear filtering: one pixel of outline is left out.
    const std::vector<uint8_t> inner = shrink(scene.person, scene.width, scene.height, 1);
    const std::vector<uint8_t> outer = shrink(complement(scene.person), scene.width, scene.height, 1);

    for (int person : {kInputAlpha, kAuto}) {
        SCOPED_TRACE(kPersonNames[person]);
        start(scene, person);
        std::vector<uint8_t> output;
        if (person == kInputAlpha) {
            for (int i = 0; i < 3; ++i) output = renderFrame();
        } else {
            ASSERT_GT(renderUntilFirstResult(output), 0);
        }
        const float dithered = fraction(output, inner, isFigure);
        const float transparent = fraction(output, outer, isTransparent);
        std::printf(
            "[ figures ] fireman240a.png with alpha, %s: person dithered %.1f %%, background transparent %.1f %%\n",
            kPersonNames[person], dithered * 100, transparent * 100);
        EXPECT_GE(dithered, 0.99f);
        EXPECT_GE(transparent, 0.99f);
        EXPECT_EQ(host.deinstantiate(instance), 0u);
        instance = nullptr;
        frame.destroy();
    }
}

// A plain grey card with alpha, nothing like a person: "Auto" takes the
// card's alpha as the figure, while the network, asked directly, leaves the
// card to the background colour. So Auto's figure came from the alpha.
TEST_F(EndToEnd, AutoTakesTheAlphaOfACardTheNetworkWouldNotCallAPerson) {
    constexpr int kWidth = 640, kHeight = 360;
    zoqtest::Photo card;
    card.width = 300;
    card.height = 220;
    card.channels = 4;
    card.pixels.assign(static_cast<size_t>(card.width) * card.height * 4, 255);
    for (size_t i = 0; i < card.pixels.size(); i += 4) card.pixels[i] = card.pixels[i + 1] = card.pixels[i + 2] = 150;
    const Scene scene = placeCutout("card", card, kWidth, kHeight, 170, 70, nullptr);
    const std::vector<uint8_t> inner = shrink(scene.person, kWidth, kHeight, 3);

    start(scene, kAuto);
    std::vector<uint8_t> output;
    ASSERT_GT(renderUntilFirstResult(output), 0);
    EXPECT_GE(fraction(output, inner, isFigure), 0.99f);

    EXPECT_EQ(host.setParameter(instance, kPerson, static_cast<float>(kAiPerson)), 0u);
    for (int i = 0; i < 3; ++i) output = renderFrame();
    EXPECT_GE(fraction(output, inner, isRed), 0.95f);
}

// --- the whole frame ----------------------------------------------------------------------

TEST_F(EndToEnd, WholeFrameDithersEverythingAndStartsNoThread) {
    zoqtest::Photo astronaut;
    std::string error;
    const char* root = std::getenv("ZOQ_SOURCE_DIR");
    ASSERT_NE(root, nullptr);
    ASSERT_TRUE(zoqtest::loadPhoto(std::string(root) + "/samples/astronaut.png", 4, astronaut, error)) << error;
    const Scene scene = placeCutout("astronaut", astronaut, 512, 512, 0, 0, nullptr);

    const int before = threadCount();
    start(scene, kWholeFrame);
    std::vector<uint8_t> output;
    for (int i = 0; i < 10; ++i) output = renderFrame();
    EXPECT_EQ(threadCount(), before);
    EXPECT_EQ(fraction(output, scene.person, isFigure), 1.0f);

    // The count does see the analysis thread, which the first frame of any
    // other mode starts, and deinstantiation ends.
    EXPECT_EQ(host.setParameter(instance, kPerson, static_cast<float>(kAiPerson)), 0u);
    renderFrame();
    EXPECT_EQ(threadCount(), before + 1);
    EXPECT_EQ(host.deinstantiate(instance), 0u);
    instance = nullptr;
    EXPECT_EQ(threadCount(), before);
}

}  // namespace
