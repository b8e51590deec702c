// Calls into a plugin as an FFGL host makes them, through a plugMain pointer,
// and the GL side of a host: an input texture, an output framebuffer, and
// the default state a host hands over and expects back.
#pragma once

#include <GL/glew.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ffgl/abi.h"
#include "support/host_defaults.h"

namespace zoqtest {

// All eight bytes of a result, so tests see a garbage upper half too.
uint64_t rawResult(ffgl::FFMixed result);
constexpr uint64_t kFailureResult = 0xFFFFFFFFu;

struct Host {
    ffgl::PlugMainFunction plugMain = nullptr;

    ffgl::FFMixed call(uint32_t code, uint32_t value = 0, void* instance = nullptr) const;
    ffgl::FFMixed callPointer(uint32_t code, const void* pointer, void* instance = nullptr) const;

    // Code 18 with a viewport at (0, 0); null when the plugin refuses.
    void* instantiate(uint32_t width, uint32_t height) const;
    uint64_t deinstantiate(void* instance) const;
    uint64_t setParameter(void* instance, uint32_t index, float value) const;
    float parameter(void* instance, uint32_t index) const;
    std::string display(void* instance, uint32_t index) const;
    uint64_t resize(void* instance, uint32_t width, uint32_t height) const;
    uint64_t beat(void* instance, float bpm, float barPhase) const;
};

// A host's frame: one input texture of `hardwareWidth` x `hardwareHeight`
// texels whose lower-left `width` x `height` are the picture, and an RGBA8
// output framebuffer.
struct HostFrame {
    GLuint inputTexture = 0;
    GLuint outputTexture = 0;
    GLuint outputFbo = 0;
    int outputWidth = 0;
    int outputHeight = 0;
    ffgl::TextureRecord input{};
    ffgl::TextureRecord* inputs[1] = {&input};
    ffgl::FrameRecord record{};

    // `texels` is RGBA8, hardware size, bottom row first (may be null).
    void create(int width, int height, int hardwareWidth, int hardwareHeight, const uint8_t* texels, int outWidth,
                int outHeight);
    void destroy();
    void clearOutput(float r, float g, float b, float a);
    std::vector<uint8_t> readOutput() const;
};

// Checks every item of the host's default state and the framebuffer binding
// (support/host_defaults.h).
void expectHostDefaults(GLuint hostFbo);

// The order in which an open-source host drives a plugin: Initialise, the
// information records, capabilities 5, 16, 10 and 11, each parameter's
// name, type, default, range, group and option elements; then one instance
// of the frame's output size, its `mixIndex` parameter at 0.5, a frame after
// each SetTime to one of `hostTimes`, `beforeEnd`, and the end of the
// instance and of the library. Every call must succeed and leave the host's
// GL defaults; what the plugin declared is returned for the caller to judge.
struct RealHostRun {
    uint32_t mixIndex = 0;
    std::vector<double> hostTimes;
    std::function<void(void* instance)> beforeEnd = [](void*) {};
};
struct RealHostAnswers {
    std::vector<uint64_t> capabilities;  // 5, 16, 10, 11
    uint64_t parameterCount = 0;
    std::vector<std::string> groups;  // one per parameter
};
void driveLikeARealHost(const Host& host, HostFrame& frame, const RealHostRun& run, RealHostAnswers& answers);

}  // namespace zoqtest
