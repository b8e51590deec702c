// Writes the fuzzer's seed corpus: the call sequences hosts really make (the
// open-source host's and ffgl-host's), then a few that lean on the edges, in
// the script encoding of call_script.h. Usage: zoq_fuzz_seeds DIRECTORY
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "call_script.h"
#include "ffgl/abi.h"

namespace {

using zoqfuzz::HandleKind;
using zoqfuzz::ScriptWriter;

// Parameters as the plugin declares them: index and option element count
// (0 for a plain parameter).
constexpr uint32_t kElements[] = {0, 4, 0, 0, 6, 3, 0, 0, 4, 0};
constexpr uint32_t kParamCount = 10;
constexpr uint32_t kMix = 7;
constexpr uint32_t kPerson = 8;

constexpr uint8_t kInputWithAlpha = 4;  // 8 x 8 texels, alpha ramp
constexpr uint8_t kInputOpaque = 3;     // 16 x 8 texels
constexpr uint8_t kHostFramebuffer = 2;

void library(ScriptWriter& s, uint32_t code, uint32_t value = 0) { s.step(code, HandleKind::Null).number(value); }

void elementRequest(ScriptWriter& s, uint32_t code, uint32_t param, uint32_t element) {
    s.step(code, HandleKind::Null).byte(1).number(param).number(element);
}

void declarations(ScriptWriter& s, bool hostReadsOptionsAlways) {
    library(s, ffgl::Initialise);
    library(s, ffgl::GetInfo);
    library(s, ffgl::GetExtendedInfo);
    for (uint32_t capability : {5u, 16u, 10u, 11u}) library(s, ffgl::GetPluginCaps, capability);
    library(s, ffgl::GetNumParameters);
    for (uint32_t index = 0; index < kParamCount; ++index) {
        library(s, ffgl::GetParameterName, index);
        library(s, ffgl::GetParameterType, index);
        library(s, ffgl::GetParameterDefault, index);
        s.step(ffgl::GetRange, HandleKind::Null).byte(1).number(index).real(0.0f);
        s.step(ffgl::GetParameterGroup, HandleKind::Null).byte(1).number(index).extent(31).byte(1);
        if (kElements[index] || hostReadsOptionsAlways) library(s, ffgl::GetNumParameterElements, index);
        for (uint32_t element = 0; element < kElements[index]; ++element) {
            elementRequest(s, ffgl::GetParameterElementName, index, element);
            elementRequest(s, ffgl::GetParameterElementValue, index, element);
        }
    }
}

void instantiate(ScriptWriter& s, uint32_t width, uint32_t height) {
    s.step(ffgl::InstantiateGL, HandleKind::Null).byte(1).number(0).number(0).extent(width).extent(height);
}

void setParameter(ScriptWriter& s, uint32_t index, float value, uint8_t instance = 0) {
    s.step(ffgl::SetParameter, HandleKind::Live, instance).byte(1).number(index).real(value);
}

void frame(ScriptWriter& s, uint32_t width, uint32_t height, uint32_t hardwareWidth, uint32_t hardwareHeight,
           uint8_t texture, uint8_t instance = 0) {
    s.step(ffgl::ProcessOpenGL, HandleKind::Live, instance).byte(1).byte(1);
    s.byte(1).extent(width).extent(height).extent(hardwareWidth).extent(hardwareHeight).byte(texture);
    s.byte(1).byte(kHostFramebuffer);
}

void hostTime(ScriptWriter& s, double seconds, uint8_t instance = 0) {
    s.step(ffgl::SetTime, HandleKind::Live, instance).byte(1).seconds(seconds);
}

void beat(ScriptWriter& s, float bpm, float phase, uint8_t instance = 0) {
    s.step(ffgl::SetBeatInfo, HandleKind::Live, instance).byte(1).real(bpm).real(phase);
}

void resize(ScriptWriter& s, uint32_t width, uint32_t height, uint8_t instance = 0) {
    s.step(ffgl::Resize, HandleKind::Live, instance).byte(1).number(0).number(0).extent(width).extent(height);
}

void deinstantiate(ScriptWriter& s, HandleKind kind = HandleKind::Live) {
    s.step(ffgl::DeinstantiateGL, kind).number(0);
}

// The open-source host: declarations, 18, 8, then 20 and 17 per frame, 19, 2.
ScriptWriter realHost() {
    ScriptWriter s;
    declarations(s, false);
    instantiate(s, 32, 16);
    setParameter(s, kMix, 0.5f);
    for (int i = 0; i < 8; ++i) {
        hostTime(s, 0.1 * i);
        frame(s, 8, 8, 8, 8, kInputWithAlpha);
    }
    deinstantiate(s);
    library(s, ffgl::Deinitialise);
    return s;
}

// ffgl-host: declarations with every option read, 18, settings and their
// displays, then 20, 38 and 17 per frame, 19, 2.
ScriptWriter commandLineHost() {
    ScriptWriter s;
    declarations(s, true);
    instantiate(s, 16, 9);
    setParameter(s, 0, 0.3f);
    setParameter(s, kPerson, 1.0f);
    for (uint32_t index = 0; index < kParamCount; ++index)
        s.step(ffgl::GetParameterDisplay, HandleKind::Live).number(index);
    for (int i = 0; i < 8; ++i) {
        hostTime(s, i / 30.0);
        beat(s, 128.0f, i / 8.0f);
        frame(s, 16, 8, 16, 8, kInputOpaque);
    }
    deinstantiate(s);
    library(s, ffgl::Deinitialise);
    return s;
}

// Two instances, every Person mode, Mix through passthrough and back, the
// viewport changing between frames.
ScriptWriter modesAndSizes() {
    ScriptWriter s;
    instantiate(s, 8, 8);
    instantiate(s, 12, 4);
    const float modes[] = {0.0f, 1.0f, 2.0f, 3.0f, 2.5f};
    const float mixes[] = {1.0f, 0.0f, 0.002f, 0.003f, 0.7f};
    for (int i = 0; i < 5; ++i) {
        setParameter(s, kPerson, modes[i], static_cast<uint8_t>(i % 2));
        setParameter(s, kMix, mixes[i], static_cast<uint8_t>(i % 2));
        resize(s, 4 + 4 * i, 3 + i, static_cast<uint8_t>(i % 2));
        frame(s, 8, 8, 8, 8, kInputWithAlpha, static_cast<uint8_t>(i % 2));
        frame(s, 6, 5, 16, 8, kInputOpaque, static_cast<uint8_t>((i + 1) % 2));
    }
    deinstantiate(s);
    deinstantiate(s);
    return s;
}

// Frames the host got wrong.
ScriptWriter badFrames() {
    ScriptWriter s;
    instantiate(s, 8, 8);
    s.step(ffgl::ProcessOpenGL, HandleKind::Live).byte(0);                                         // null record
    s.step(ffgl::ProcessOpenGL, HandleKind::Live).byte(1).byte(0).byte(1).byte(kHostFramebuffer);  // no inputs
    s.step(ffgl::ProcessOpenGL, HandleKind::Live).byte(1).byte(1).byte(0).byte(1).byte(kHostFramebuffer);
    frame(s, 8, 8, 8, 8, 0);  // texture name 0
    frame(s, 8, 8, 0, 8, kInputWithAlpha);
    frame(s, 8, 8, 4, 4, kInputWithAlpha);  // hardware smaller than the picture
    for (uint32_t side : {0u, 100000u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        resize(s, side, side);
        frame(s, 8, 8, 8, 8, kInputWithAlpha);
        resize(s, 1, side);
        frame(s, 8, 8, 8, 8, kInputWithAlpha);
    }
    deinstantiate(s);
    deinstantiate(s, HandleKind::Stale);  // code 19 twice
    frame(s, 8, 8, 8, 8, kInputWithAlpha);
    return s;
}

// Values no host should send.
ScriptWriter badValues() {
    ScriptWriter s;
    instantiate(s, 8, 8);
    const float values[] = {std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            -1.0f,
                            1e30f,
                            2.5f};
    for (float value : values) {
        setParameter(s, kPerson, value);
        setParameter(s, 40, value);
        beat(s, value, value);
        s.step(ffgl::SetParameterElementValue, HandleKind::Live).byte(1).number(kPerson).number(1).real(value);
        frame(s, 8, 8, 8, 8, kInputWithAlpha);
    }
    s.step(ffgl::SetTime, HandleKind::Live).byte(1).byte(0xFA);  // NaN seconds
    s.step(ffgl::SetHostInfo, HandleKind::Live).byte(1).byte(200).byte(0);
    s.step(ffgl::GetParameterEvents, HandleKind::Live).byte(1).number(3).byte(1);
    s.step(ffgl::GetParameterDisplayName, HandleKind::Live).byte(1).number(1).extent(4).byte(1);
    s.step(ffgl::GetThumbnail, HandleKind::Null).byte(1).extent(8).extent(8).byte(1);
    s.step(zoqfuzz::kStepSetLogSink, HandleKind::Null).byte(0);
    s.step(ffgl::GetParameterDisplay, HandleKind::Foreign).number(0);
    s.step(zoqfuzz::kStepDestroyAll, HandleKind::Null);
    return s;
}

bool write(const std::string& path, const ScriptWriter& script) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    const bool ok = std::fwrite(script.bytes.data(), 1, script.bytes.size(), file) == script.bytes.size();
    return std::fclose(file) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
        return 2;
    }
    const std::string directory = argv[1];
    const struct {
        const char* name;
        ScriptWriter script;
    } seeds[] = {
        {"real-host", realHost()},   {"ffgl-host", commandLineHost()}, {"modes-and-sizes", modesAndSizes()},
        {"bad-frames", badFrames()}, {"bad-values", badValues()},
    };
    for (const auto& seed : seeds) {
        if (!write(directory + "/" + seed.name, seed.script)) {
            std::fprintf(stderr, "cannot write %s/%s\n", directory.c_str(), seed.name);
            return 1;
        }
    }
    return 0;
}
