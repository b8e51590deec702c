// A host with a UI thread and several outputs calls plugMain from several
// threads at once: two render threads, each with its own GL context and an
// "AI Person" instance, draw a photo of a person; a thread without a GL
// context sets, reads back and displays their parameters and asks the
// declarations; another thread with its own context makes and ends a few
// dozen more instances, so that the list of live instances grows and shrinks
// under everybody's lookups, while the UI thread also calls those instances
// as they come and go, and sends the host's texts and option element values
// to the render threads' instances. The built module is loaded as a host
// loads it.
//
// Run in the ThreadSanitizer and AddressSanitizer builds as well: the
// assertions here are about results, the sanitizers watch the memory.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gl_census.h"
#include "support/ffgl_host.h"
#include "support/headless_gl.h"
#include "support/look_tones.h"
#include "support/photo.h"
#include "support/plugin_params.h"

namespace {

using zoqtest::kFailureResult;
using zoqtest::rawResult;

// Parameter indices as the host sees them.
using zoqtest::kAiPerson;
using zoqtest::kParamCount;
using zoqtest::kPerson;
using zoqtest::kWholeFrame;
const char* const kParamNames[kParamCount] = {"Pixel Size", "Matrix",    "Level", "Contrast", "BG Color",
                                              "Background", "Scanlines", "Mix",   "Person",   "Edge Soft"};

// What the UI thread sets on the render threads' instances: parameters that
// change the dither but not its two tones or the red background, so that
// every frame still shows which pixels are the person.
struct Setting {
    uint32_t index;
    float value;
};
constexpr Setting kSettings[] = {{0, 0.1f}, {1, 0.0f}, {2, 0.2f}, {3, 0.9f}, {0, 0.45f}, {1, 2.0f},
                                 {2, 0.7f}, {3, 0.3f}, {1, 3.0f}, {0, 0.3f}, {1, 1.0f},  {3, 0.5f}};

constexpr int kRenderThreads = 2;
constexpr int kPictureSize = 256;
constexpr int kOutputSize = 96;
constexpr int kMaxChurn = 16;  // instances the churn thread holds at its peak
constexpr auto kRunTime = std::chrono::seconds(3);
// Only a machine in deep trouble takes this long to show the first person.
constexpr auto kGiveUp = std::chrono::seconds(300);

using zoqtest::isTone;
using zoqtest::kDark;
using zoqtest::kLight;
using zoqtest::kRed;

// The astronaut fills the middle of the photo; its corners are not her.
bool drawsPerson(const std::vector<uint8_t>& output) {
    int figure = 0;
    int middle = 0;
    int red = 0;
    for (int y = 0; y < kOutputSize; ++y)
        for (int x = 0; x < kOutputSize; ++x) {
            const uint8_t* pixel = &output[(static_cast<size_t>(y) * kOutputSize + x) * 4];
            const bool inMiddle =
                x >= kOutputSize * 3 / 8 && x < kOutputSize * 5 / 8 && y >= kOutputSize / 4 && y < kOutputSize * 3 / 4;
            middle += inMiddle;
            figure += inMiddle && (isTone(pixel, kLight) || isTone(pixel, kDark));
            red += isTone(pixel, kRed);
        }
    return figure >= middle * 3 / 4 && red >= kOutputSize * kOutputSize / 20;
}

// --- the host -----------------------------------------------------------------

std::mutex linesMutex;
std::vector<std::string> lines;
// Two render threads flush the log, so the sink may be called on either.
void sink(char* text) {
    std::lock_guard<std::mutex> lock(linesMutex);
    lines.emplace_back(text);
}

struct RenderResult {
    int frames = 0;
    int failedFrames = 0;
    int framesWithPerson = 0;
    int framesLosingPerson = 0;  // sampled after the person first showed, without her
    bool lastFrameDrawsPerson = false;
    bool instantiated = false;
};

// State the threads share; each item is written by one thread.
struct Stage {
    std::atomic<bool> stopUi{false};
    std::atomic<bool> stopChurn{false};
    std::atomic<bool> stopRender{false};
    std::array<std::atomic<void*>, kRenderThreads> renderInstances{};
    std::array<std::atomic<int>, kRenderThreads> personFrames{};
    std::array<std::atomic<void*>, kMaxChurn> churnInstances{};
    std::atomic<int> churnCycles{0};
};

std::vector<uint8_t> astronautTexels(std::string& error) {
    zoqtest::Photo photo;
    if (!zoqtest::loadPhoto(ZOQ_SAMPLES_DIR "/astronaut.png", 4, photo, error)) return {};
    const zoqtest::Photo sized = zoqtest::resizePhoto(photo, kPictureSize, kPictureSize);
    // GL textures hold the bottom row first.
    std::vector<uint8_t> texels(sized.pixels.size());
    const size_t row = static_cast<size_t>(kPictureSize) * 4;
    for (int y = 0; y < kPictureSize; ++y)
        std::memcpy(&texels[y * row], &sized.pixels[(kPictureSize - 1 - y) * row], row);
    return texels;
}

void renderThread(const zoqtest::Host& host, zoqtest::HeadlessGl& gl, const std::vector<uint8_t>& texels, int slot,
                  Stage& stage, RenderResult& result) {
    if (!gl.makeCurrent()) return;
    zoqtest::HostFrame frame;
    frame.create(kPictureSize, kPictureSize, kPictureSize, kPictureSize, texels.data(), kOutputSize, kOutputSize);
    void* instance = host.instantiate(kOutputSize, kOutputSize);
    result.instantiated = instance != nullptr;
    if (instance && host.setParameter(instance, kPerson, kAiPerson) == 0u) {
        stage.renderInstances[slot] = instance;
        std::vector<uint8_t> output;
        while (!stage.stopRender) {
            zoqtest::enterHostDefaults(frame.outputFbo);
            result.failedFrames += rawResult(host.callPointer(ffgl::ProcessOpenGL, &frame.record, instance)) != 0u;
            ++result.frames;
            if (result.frames % 4 != 0) continue;
            output = frame.readOutput();
            if (drawsPerson(output)) {
                stage.personFrames[slot] = ++result.framesWithPerson;
            } else if (result.framesWithPerson > 0) {
                ++result.framesLosingPerson;
            }
        }
        result.lastFrameDrawsPerson = drawsPerson(frame.readOutput());
        stage.renderInstances[slot] = nullptr;
        if (host.deinstantiate(instance) != 0u) ++result.failedFrames;
    }
    frame.destroy();
    gl.release();
}

struct ChurnResult {
    int made = 0;
    int ended = 0;
    int failures = 0;
    int staleAccepted = 0;  // calls on an ended instance's handle that did not fail
};

// An adversarial host also tries the handles of instances it ended: after
// each instantiation (the new instance often in the memory of one ended
// before), the churn thread sends host info and a deinstantiation on the
// handles of the last kStaleKept instances it ended. Each must fail and leave
// the new instance alone.
constexpr size_t kStaleKept = 64;

void churnThread(const zoqtest::Host& host, zoqtest::HeadlessGl& gl, Stage& stage, ChurnResult& result) {
    if (!gl.makeCurrent()) return;
    zoqtest::HostFrame frame;
    frame.create(32, 18, 32, 18, nullptr, 32, 18);
    std::vector<void*> held;
    std::vector<void*> ended;
    bool growing = true;
    while (!stage.stopChurn) {
        if (growing) {
            void* instance = host.instantiate(32, 18);
            if (!instance) {
                ++result.failures;
                continue;
            }
            ++result.made;
            const ffgl::HostInfo info{"An adversarial host", "0"};
            for (void* stale : ended) {
                result.staleAccepted += rawResult(host.callPointer(ffgl::SetHostInfo, &info, stale)) == 0u;
                result.staleAccepted += host.deinstantiate(stale) == 0u;
            }
            // Most of them draw the whole frame; every fourth starts an analysis thread.
            if (held.size() % 4 != 0) result.failures += host.setParameter(instance, kPerson, kWholeFrame) != 0u;
            zoqtest::enterHostDefaults(frame.outputFbo);
            result.failures += rawResult(host.callPointer(ffgl::ProcessOpenGL, &frame.record, instance)) != 0u;
            stage.churnInstances[held.size()] = instance;
            held.push_back(instance);
            growing = held.size() < kMaxChurn;
        } else {
            // The UI thread may be inside it: its calls return first.
            stage.churnInstances[held.size() - 1] = nullptr;
            result.failures += host.deinstantiate(held.back()) != 0u;
            ended.push_back(held.back());
            if (ended.size() > kStaleKept) ended.erase(ended.begin());
            held.pop_back();
            ++result.ended;
            growing = held.empty();
            if (growing) ++stage.churnCycles;
        }
    }
    for (size_t i = held.size(); i-- > 0;) {
        stage.churnInstances[i] = nullptr;
        result.failures += host.deinstantiate(held[i]) != 0u;
        ++result.ended;
    }
    frame.destroy();
    gl.release();
}

struct UiResult {
    int calls = 0;
    int failures = 0;      // on an instance that was live throughout
    int wrongValues = 0;   // a value read back that was not the one set
    int churnCalls = 0;    // on instances coming and going: any result is fine
    int wrongAnswers = 0;  // declarations that were not the declared ones
};

void uiThread(const zoqtest::Host& host, Stage& stage, UiResult& result) {
    size_t step = 0;
    while (!stage.stopUi) {
        for (int slot = 0; slot < kRenderThreads; ++slot) {
            void* instance = stage.renderInstances[slot];
            if (!instance) continue;
            const Setting setting = kSettings[(step + slot) % std::size(kSettings)];
            result.failures += host.setParameter(instance, setting.index, setting.value) != 0u;
            const ffgl::FFMixed got = host.call(ffgl::GetParameter, setting.index, instance);
            result.failures += rawResult(got) == kFailureResult;
            result.wrongValues += ffgl::bitsFloat(got.uintValue) != setting.value;
            const std::string shown = host.display(instance, setting.index);
            result.failures += shown == "<fail>";
            // What a display thread sends at any moment, while instances come
            // and go around this one: the host's texts, and an option
            // element's value set and read back.
            const std::string name = "Display thread of a host " + std::to_string(step);
            const ffgl::HostInfo info{name.c_str(), "1.0"};
            result.failures += rawResult(host.callPointer(ffgl::SetHostInfo, &info, instance)) != 0u;
            const uint32_t element = static_cast<uint32_t>(step % 4);
            const ffgl::SetParameterElementValueStruct set{kPerson, element, {ffgl::floatBits(float(element))}};
            result.failures += rawResult(host.callPointer(ffgl::SetParameterElementValue, &set, instance)) != 0u;
            const ffgl::GetParameterElementNameStruct get{kPerson, element};
            const ffgl::FFMixed value = host.callPointer(ffgl::GetParameterElementValue, &get, instance);
            result.wrongValues += ffgl::bitsFloat(value.uintValue) != float(element);
            result.calls += 6;
        }

        const uint32_t index = static_cast<uint32_t>(step % kParamCount);
        const ffgl::FFMixed name = host.call(ffgl::GetParameterName, index);
        result.wrongAnswers += rawResult(name) == kFailureResult ||
                               std::strcmp(static_cast<const char*>(name.pointerValue), kParamNames[index]) != 0;
        result.wrongAnswers += rawResult(host.call(ffgl::GetParameterDefault, index)) == kFailureResult;
        result.wrongAnswers += rawResult(host.call(ffgl::GetParameterType, index)) == kFailureResult;
        result.calls += 3;

        // An instance of the churn thread, perhaps just being ended.
        void* passing = stage.churnInstances[step % kMaxChurn];
        if (passing) {
            host.setParameter(passing, 2, 0.25f);
            host.call(ffgl::GetParameter, 2, passing);
            host.call(ffgl::GetParameterDisplay, 2, passing);
            host.call(ffgl::GetNumParameterElements, 1, passing);
            result.churnCalls += 4;
        }
        ++step;
    }
}

TEST(ConcurrentCalls, RenderUiAndChurnThreadsAtOnce) {
    std::string error;
    const std::vector<uint8_t> texels = astronautTexels(error);
    ASSERT_FALSE(texels.empty()) << error;
    // Every context is made here: making one initialises the test's GLEW,
    // which must not happen while other threads call GL.
    std::array<zoqtest::HeadlessGl, kRenderThreads + 1> contexts;
    for (zoqtest::HeadlessGl& gl : contexts) {
        ASSERT_TRUE(gl.ok()) << gl.error();
        gl.release();
    }

    void* library = dlopen(ZOQ_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    zoqtest::Host host{reinterpret_cast<ffgl::PlugMainFunction>(dlsym(library, "plugMain"))};
    auto setLogCallback = reinterpret_cast<ffgl::SetLogCallbackFunction>(dlsym(library, "SetLogCallback"));
    ASSERT_NE(host.plugMain, nullptr);
    ASSERT_NE(setLogCallback, nullptr);
    setLogCallback(sink);
    const int threadsBefore = zoqtest::pluginThreadCount();

    // Nothing is made yet: the first queries and instantiations race for the
    // prototype and for GLEW's initialisation.
    Stage stage;
    std::array<RenderResult, kRenderThreads> rendered;
    ChurnResult churned;
    UiResult ui;
    std::vector<std::thread> renderers;
    for (int slot = 0; slot < kRenderThreads; ++slot)
        renderers.emplace_back(renderThread, std::cref(host), std::ref(contexts[slot]), std::cref(texels), slot,
                               std::ref(stage), std::ref(rendered[slot]));
    std::thread churn(churnThread, std::cref(host), std::ref(contexts[kRenderThreads]), std::ref(stage),
                      std::ref(churned));
    std::thread uiCalls(uiThread, std::cref(host), std::ref(stage), std::ref(ui));

    // A few seconds, and long enough that the list grew and shrank once and
    // each output showed the person.
    const auto start = std::chrono::steady_clock::now();
    auto done = [&] {
        bool shown = true;
        for (const std::atomic<int>& frames : stage.personFrames) shown = shown && frames > 0;
        return shown && stage.churnCycles > 0 && std::chrono::steady_clock::now() - start >= kRunTime;
    };
    while (!done() && std::chrono::steady_clock::now() - start < kGiveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stage.stopUi = true;
    uiCalls.join();
    stage.stopChurn = true;
    churn.join();
    stage.stopRender = true;
    for (std::thread& renderer : renderers) renderer.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    std::printf(
        "[ figures ] %.1f s: frames %d + %d; UI calls %d (+%d on passing instances); churn %d made, %d ended, "
        "%d cycles\n",
        seconds, rendered[0].frames, rendered[1].frames, ui.calls, ui.churnCalls, churned.made, churned.ended,
        stage.churnCycles.load());
    for (int slot = 0; slot < kRenderThreads; ++slot) {
        const RenderResult& r = rendered[slot];
        SCOPED_TRACE("render thread " + std::to_string(slot));
        EXPECT_TRUE(r.instantiated);
        EXPECT_GT(r.frames, 0);
        EXPECT_EQ(r.failedFrames, 0);
        EXPECT_GT(r.framesWithPerson, 0);
        EXPECT_EQ(r.framesLosingPerson, 0);
        EXPECT_TRUE(r.lastFrameDrawsPerson);
    }
    EXPECT_EQ(ui.failures, 0) << "a call on a live instance failed";
    EXPECT_EQ(ui.wrongValues, 0) << "a value read back was not the one set";
    EXPECT_EQ(ui.wrongAnswers, 0);
    EXPECT_EQ(churned.failures, 0);
    EXPECT_EQ(churned.staleAccepted, 0) << "an ended instance's handle reached a live one";
    EXPECT_GT(stage.churnCycles.load(), 0);
    EXPECT_EQ(churned.made, churned.ended);
    {
        std::lock_guard<std::mutex> lock(linesMutex);
        EXPECT_TRUE(lines.empty()) << lines.size() << " log lines, the first: " << lines.front();
    }

    // Every instance is gone: no handle answers, no analysis thread is left.
    for (const std::atomic<void*>& instance : stage.churnInstances) EXPECT_EQ(instance.load(), nullptr);
    EXPECT_EQ(zoqtest::settledPluginThreadCount(threadsBefore), threadsBefore);
    setLogCallback(nullptr);
    host.call(ffgl::Deinitialise);
    // The module stays loaded: once it started an analysis thread it pinned itself.
    dlclose(library);
}

// The calls a host's other threads make beside the render thread's frames,
// two threads at once on one instance: the host's name and version (texts
// longer than a short string keeps in place), the display text of a
// parameter (read right after the call, it must be that parameter's own), the
// option elements' values, the parameter names while another thread ends and
// begins the library's declarations (code 2, then 34), and resizes while the
// frames read the viewport.
TEST(ConcurrentCalls, TheRemainingCallsFromTwoThreadsAtOnce) {
    zoqtest::HeadlessGl gl;
    ASSERT_TRUE(gl.ok()) << gl.error();
    gl.release();
    void* library = dlopen(ZOQ_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    const zoqtest::Host host{reinterpret_cast<ffgl::PlugMainFunction>(dlsym(library, "plugMain"))};
    ASSERT_NE(host.plugMain, nullptr);

    ASSERT_TRUE(gl.makeCurrent());
    zoqtest::HostFrame frame;
    frame.create(kOutputSize, kOutputSize, kOutputSize, kOutputSize, nullptr, kOutputSize, kOutputSize);
    void* instance = host.instantiate(kOutputSize, kOutputSize);
    ASSERT_NE(instance, nullptr);
    ASSERT_EQ(host.setParameter(instance, kPerson, kWholeFrame), 0u);
    std::array<std::string, kParamCount> shown;
    for (uint32_t index = 0; index < kParamCount; ++index) shown[index] = host.display(instance, index);
    gl.release();

    constexpr int kRounds = 20000;
    constexpr int kDisplayRounds = 200000;
    std::atomic<bool> stop{false};
    std::atomic<int> wrongTexts{0}, wrongNames{0}, wrongElements{0}, failures{0}, frames{0}, failedFrames{0};
    auto caller = [&](int which) {
        const std::string name = "A host whose name is longer than a short string " + std::to_string(which);
        const std::string version = "version " + std::string(40, static_cast<char>('a' + which));
        const ffgl::HostInfo info{name.c_str(), version.c_str()};
        // The two threads ask for different parameters at the same moments.
        for (int round = 0; round < kDisplayRounds; ++round) {
            const uint32_t index = static_cast<uint32_t>((round * 2 + which) % kParamCount);
            wrongTexts += host.display(instance, index) != shown[index];
        }
        for (int round = 0; round < kRounds; ++round) {
            failures += rawResult(host.callPointer(ffgl::SetHostInfo, &info, instance)) != 0u;
            const uint32_t index = static_cast<uint32_t>((round * 2 + which) % kParamCount);
            const ffgl::FFMixed named = host.call(ffgl::GetParameterName, index);
            wrongNames += rawResult(named) == kFailureResult ||
                          std::strcmp(static_cast<const char*>(named.pointerValue), kParamNames[index]) != 0;
            const uint32_t element = static_cast<uint32_t>(round % 4);
            const ffgl::SetParameterElementValueStruct set{
                kPerson, element, {ffgl::floatBits(static_cast<float>(element))}};
            failures += rawResult(host.callPointer(ffgl::SetParameterElementValue, &set, instance)) != 0u;
            const ffgl::GetParameterElementNameStruct get{kPerson, element};
            const ffgl::FFMixed value = host.callPointer(ffgl::GetParameterElementValue, &get, instance);
            wrongElements += ffgl::bitsFloat(value.uintValue) != static_cast<float>(element);
        }
    };
    std::thread declarations([&] {
        while (!stop) {
            host.call(ffgl::Deinitialise);
            host.call(ffgl::Initialise);
        }
    });
    std::thread resizer([&] {
        for (uint32_t side = 0; !stop; ++side) failures += host.resize(instance, 32 + side % 64, 96 - side % 64) != 0u;
    });
    std::thread renderer([&] {
        if (!gl.makeCurrent()) return;
        while (!stop) {
            zoqtest::enterHostDefaults(frame.outputFbo);
            failedFrames += rawResult(host.callPointer(ffgl::ProcessOpenGL, &frame.record, instance)) != 0u;
            ++frames;
        }
        gl.release();
    });
    std::thread first(caller, 0);
    std::thread second(caller, 1);
    first.join();
    second.join();
    stop = true;
    declarations.join();
    resizer.join();
    renderer.join();

    std::printf("[ figures ] %d calls on each of two threads, %d frames\n", kRounds * 4 + kDisplayRounds,
                frames.load());
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(wrongTexts, 0) << "display texts that were empty or another parameter's";
    EXPECT_EQ(wrongNames, 0);
    EXPECT_EQ(wrongElements, 0);
    EXPECT_GT(frames, 0);
    EXPECT_EQ(failedFrames, 0);

    ASSERT_TRUE(gl.makeCurrent());
    EXPECT_EQ(host.deinstantiate(instance), 0u);
    frame.destroy();
    host.call(ffgl::Deinitialise);
    dlclose(library);
}

}  // namespace
