// libFuzzer target: plugMain as a careless or hostile host drives it.
//
// Each input is a script of calls (call_script.h): any function code 0 to 60,
// numbers, records well-formed or not, instance handles that are live, stale,
// foreign or null. Everything runs on one real headless GL context with the
// harness' own input textures and host framebuffer, the way a host calls us.
// Instances live on from input to input (at most kMaxLive), as they do in a
// host, so that frames find analysis threads and results already there.
//
// Making and ending instances is rationed: an instantiation compiles shaders
// and a deinstantiation waits for the picture in analysis, hundreds of times
// the cost of any other call. They may take kChurnShare of the run's time;
// beyond it, code 18 goes out with a null viewport and code 19 with a stale
// handle (both must fail, cheaply). So that frames have somewhere to go,
// code 19 never ends the last live instance, and an input that finds none
// gets one made first, as the budget allows.
//
// What must hold, besides "no crash, ASan and UBSan quiet, every call returns":
// - every record sits in a heap block of exactly the bytes the call may read
//   (none at all when the call must fail before reading, e.g. a stale handle),
//   so ASan's redzone after the block catches any read or write past it;
// - calls that need a live instance and name none fail;
// - code 19 on a live instance succeeds; the instance is gone afterwards;
// - after every call the GL state is the host's defaults again; after a
//   frame the record's framebuffer is bound when it was drawn, the host's own
//   binding untouched when it failed;
// - texts the plugin hands out are readable and terminated, log lines are at
//   most 2047 characters without a line break.
#include <GL/glew.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "call_script.h"
#include "ffgl/abi.h"
#include "support/headless_gl.h"
#include "support/host_defaults.h"
#include "support/plugin_exports.h"

namespace {

using zoqfuzz::FramebufferChoice;
using zoqfuzz::HandleKind;
using zoqfuzz::ScriptReader;
using zoqfuzz::TextureChoice;

constexpr size_t kMaxLive = 2;
constexpr size_t kStaleKept = 8;
constexpr int kMaxSteps = 256;
constexpr size_t kMaxListEntries = 4;  // texture pointers, parameter events
constexpr size_t kMaxStringBuffer = 256;
constexpr uint32_t kUnknownGlName = 0xDEAD;
constexpr uint32_t kLastFunctionCode = 60;
constexpr double kChurnShare = 0.25;

void require(bool condition, const char* what, uint32_t code) {
    if (condition) return;
    std::fprintf(stderr, "plugmain fuzzer: %s (code %u)\n", what, code);
    std::abort();
}

uint64_t raw(ffgl::FFMixed result) {
    uint64_t bits = 0;
    std::memcpy(&bits, &result, sizeof bits);
    return bits;
}

bool failed(ffgl::FFMixed result) { return raw(result) == ffgl::kFailure; }

// The host side: one context, two input pictures, an output framebuffer.
struct HostGl {
    zoqtest::HeadlessGl* context = nullptr;
    GLuint inputs[2] = {};
    GLuint output = 0;
    GLuint framebuffer = 0;
};
HostGl host;

// Instances the harness holds, and handles it gave back.
std::vector<void*> live;
std::vector<void*> stale;
// Stands for a handle that the plugin never made.
alignas(16) unsigned char foreignObject[256];
bool tracing = false;
std::chrono::steady_clock::time_point runStart;
// For the summary at exit: calls made and calls that succeeded, by code.
uint64_t callsMade[kLastFunctionCode + 1];
uint64_t callsSucceeded[kLastFunctionCode + 1];
double churnSeconds = 0.0;

GLuint makeTexture(int width, int height, bool withAlpha) {
    std::vector<uint8_t> texels(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* texel = &texels[(static_cast<size_t>(y) * width + x) * 4];
            const uint8_t alpha = withAlpha ? static_cast<uint8_t>(x * 255 / std::max(width - 1, 1)) : 255;
            texel[0] = static_cast<uint8_t>(y * 30 * alpha / 255);
            texel[1] = static_cast<uint8_t>(x * 20 * alpha / 255);
            texel[2] = alpha / 2;
            texel[3] = alpha;
        }
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glBindTexture(GL_TEXTURE_2D, 0);
    return name;
}

void enterHostDefaults() {
    zoqtest::enterHostDefaults(host.framebuffer);
    while (glGetError() != GL_NO_ERROR) {
    }
}

GLint integer(GLenum name) {
    GLint value = -1;
    glGetIntegerv(name, &value);
    return value;
}

// The framebuffer is checked apart: after a frame it is the record's.
void requireHostDefaults(uint32_t code) {
    const std::vector<std::string> changes = zoqtest::hostDefaultsChangesBesideFramebuffer();
    require(changes.empty(), changes.empty() ? "" : changes.front().c_str(), code);
}

void countingSink(char* text) {
    require(text != nullptr, "log line is null", 0);
    const size_t length = strnlen(text, 4096);
    require(length <= 2047, "log line longer than 2047 characters", 0);
    require(length == 0 || text[length - 1] != '\n', "log line ends in a line break", 0);
}

// Heap blocks of exactly the bytes a call may touch, freed after the call.
class Blocks {
  public:
    // A copy of `size` bytes of `bytes` in a block of `size` bytes (a block
    // of none when `size` is 0: any access at all is caught).
    void* place(const void* bytes, size_t size) {
        void* block = std::malloc(size);
        if (size) std::memcpy(block, bytes, size);
        owned.emplace_back(block);
        return block;
    }
    void* blank(size_t size) { return place(std::vector<uint8_t>(size, 0xA5).data(), size); }

  private:
    struct Free {
        void operator()(void* block) const { std::free(block); }
    };
    std::vector<std::unique_ptr<void, Free>> owned;
};

uint32_t textureName(ScriptReader& in) {
    const uint8_t choice = in.byte();
    switch (static_cast<TextureChoice>(std::min<uint8_t>(choice, 3))) {
        case TextureChoice::Zero:
            return 0;
        case TextureChoice::Unknown:
            return kUnknownGlName;
        case TextureChoice::Output:
            return host.output;  // the host's own target: a feedback loop
        default:
            return host.inputs[choice % 2];
    }
}

uint32_t framebufferName(ScriptReader& in) {
    switch (static_cast<FramebufferChoice>(std::min<uint8_t>(in.byte(), 2))) {
        case FramebufferChoice::Zero:
            return 0;
        case FramebufferChoice::Unknown:
            return kUnknownGlName;
        default:
            return host.framebuffer;
    }
}

// A NUL-terminated text in a block of exactly its length, or null.
const char* text(ScriptReader& in, Blocks& blocks) {
    const uint8_t length = in.byte();
    if (!length) return nullptr;
    std::vector<char> chars(length, 'h');
    chars.back() = '\0';
    return static_cast<const char*>(blocks.place(chars.data(), chars.size()));
}

// The frame record, with a texture list of exactly min(count, 4) pointers.
void* frameRecord(ScriptReader& in, Blocks& blocks, bool readable) {
    ffgl::FrameRecord frame{};
    // One input is what hosts send; most tags mean that, 0 none, the rest any count.
    const uint8_t countTag = in.byte();
    frame.inputTextureCount = countTag == 0 ? 0 : countTag < 0xF0 ? 1 : in.number();
    const size_t entries = std::min<size_t>(frame.inputTextureCount, kMaxListEntries);
    ffgl::TextureRecord* list[kMaxListEntries] = {};
    for (size_t i = 0; i < entries; ++i) {
        if (!in.byte()) continue;
        ffgl::TextureRecord texture{};
        texture.width = in.extent();
        texture.height = in.extent();
        texture.hardwareWidth = in.extent();
        texture.hardwareHeight = in.extent();
        texture.handle = textureName(in);
        if (readable) list[i] = static_cast<ffgl::TextureRecord*>(blocks.place(&texture, sizeof texture));
    }
    const bool withList = in.byte() != 0;
    frame.hostFbo = framebufferName(in);
    if (readable && withList)
        frame.inputTextures = static_cast<ffgl::TextureRecord**>(blocks.place(list, entries * sizeof list[0]));
    return blocks.place(&frame, readable ? sizeof frame : 0);
}

// Codes whose input is a pointer to a record.
bool takesRecord(uint32_t code) {
    switch (code) {
        case ffgl::SetParameter:
        case ffgl::ProcessOpenGL:
        case ffgl::InstantiateGL:
        case ffgl::SetTime:
        case ffgl::Resize:
        case ffgl::GetParameterElementName:
        case ffgl::GetParameterElementValue:
        case ffgl::SetParameterElementValue:
        case ffgl::SetBeatInfo:
        case ffgl::SetHostInfo:
        case ffgl::GetRange:
        case ffgl::GetThumbnail:
        case ffgl::GetFileParameterExtension:
        case ffgl::GetParameterEvents:
        case ffgl::GetElementSeparator:
        case ffgl::GetParameterGroup:
        case ffgl::GetParameterDisplayName:
            return true;
        default:
            return false;
    }
}

// Codes that act on an instance and must fail without one.
bool needsInstance(uint32_t code) {
    switch (code) {
        case ffgl::GetParameterDisplay:
        case ffgl::SetParameter:
        case ffgl::GetParameter:
        case ffgl::GetInputStatus:
        case ffgl::ProcessOpenGL:
        case ffgl::DeinstantiateGL:
        case ffgl::SetTime:
        case ffgl::Connect:
        case ffgl::Disconnect:
        case ffgl::Resize:
        case ffgl::SetParameterElementValue:
        case ffgl::SetBeatInfo:
        case ffgl::SetHostInfo:
        case ffgl::SetSampleRate:
        case ffgl::GetParameterEvents:
        case ffgl::EnablePluginCap:
        case ffgl::GetParameterDisplayName:
            return true;
        default:
            return false;
    }
}

// Codes that read the named instance's declarations when a handle is given.
bool namesInstanceIfGiven(uint32_t code) {
    return code == ffgl::GetNumParameterElements || code == ffgl::GetParameterElementName ||
           code == ffgl::GetParameterElementValue || code == ffgl::GetParameterVisibility;
}

// Codes the plugin has nothing for: it must fail without reading the input.
bool unsupported(uint32_t code) {
    switch (code) {
        case 1:
        case 3:
        case 11:
        case 12:
        case 14:
        case ffgl::GetThumbnail:
        case ffgl::GetFileParameterExtension:
        case ffgl::GetElementSeparator:
            return true;
        default:
            return (code >= 24 && code <= 30) || code > ffgl::GetParameterDisplayName;
    }
}

// Decodes the input of `code`. Records are always decoded in full, so a
// script reads the same bytes whatever the handle; they are laid out only
// when the call may read them.
ffgl::FFMixed decodeInput(uint32_t code, ScriptReader& in, Blocks& blocks, bool readable) {
    if (!takesRecord(code)) {
        // A host may pass anything where a number is due; the plugin reads the low half.
        const uint32_t value = in.number();
        ffgl::FFMixed input;
        input.pointerValue = reinterpret_cast<void*>(static_cast<uintptr_t>(0xA5A5A5A500000000ull | value));
        return input;
    }
    if (!in.byte()) return ffgl::mixedPointer(nullptr);

    auto place = [&](const auto& record) {
        return ffgl::mixedPointer(blocks.place(&record, readable ? sizeof record : 0));
    };
    switch (code) {
        case ffgl::SetParameter: {
            ffgl::SetParameterStruct request{};
            request.parameterNumber = in.number();
            request.newParameterValue.pointerValue = reinterpret_cast<void*>(0xA5A5A5A500000000ull);
            request.newParameterValue.uintValue = ffgl::floatBits(in.real());
            return place(request);
        }
        case ffgl::ProcessOpenGL:
            return ffgl::mixedPointer(frameRecord(in, blocks, readable));
        case ffgl::InstantiateGL:
        case ffgl::Resize: {
            ffgl::Viewport viewport{};
            viewport.x = in.number();
            viewport.y = in.number();
            viewport.width = in.extent();
            viewport.height = in.extent();
            return place(viewport);
        }
        case ffgl::SetTime:
            return place(in.seconds());
        case ffgl::SetParameterElementValue: {
            ffgl::SetParameterElementValueStruct request{};
            request.parameterNumber = in.number();
            request.elementNumber = in.number();
            request.newParameterValue.uintValue = ffgl::floatBits(in.real());
            return place(request);
        }
        case ffgl::SetBeatInfo: {
            ffgl::BeatInfo beat{};
            beat.bpm = in.real();
            beat.barPhase = in.real();
            return place(beat);
        }
        case ffgl::SetHostInfo: {
            ffgl::HostInfo info{};
            info.name = text(in, blocks);
            info.version = text(in, blocks);
            return place(info);
        }
        case ffgl::GetRange: {
            ffgl::RangeStruct range{};
            range.parameterNumber = in.number();
            range.min = range.max = in.real();
            return place(range);
        }
        case ffgl::GetThumbnail: {
            ffgl::ThumbnailStruct thumbnail{};
            thumbnail.width = in.extent();
            thumbnail.height = in.extent();
            if (in.byte()) thumbnail.pixels = blocks.blank(0);  // we have no thumbnail to write
            return place(thumbnail);
        }
        case ffgl::GetParameterEvents: {
            ffgl::GetParameterEventsStruct request{};
            request.numEvents = in.number();
            if (in.byte() && readable)
                request.events = static_cast<ffgl::ParameterEvent*>(
                    blocks.blank(std::min<size_t>(request.numEvents, kMaxListEntries) * sizeof(ffgl::ParameterEvent)));
            return place(request);
        }
        case ffgl::GetParameterGroup:
        case ffgl::GetParameterDisplayName: {
            ffgl::GetStringStruct request{};
            request.parameterNumber = in.number();
            request.stringBuffer.maxToWrite = in.extent();
            if (in.byte() && readable)
                request.stringBuffer.address = static_cast<char*>(
                    blocks.blank(std::min<size_t>(request.stringBuffer.maxToWrite, kMaxStringBuffer)));
            return place(request);
        }
        default: {
            // Codes 35, 36, 44, 48: two numbers, 8 bytes.
            ffgl::GetParameterElementNameStruct request{};
            request.parameterNumber = in.number();
            request.elementNumber = in.number();
            return place(request);
        }
    }
}

void* chooseHandle(uint8_t choice) {
    const size_t index = choice >> 3;
    switch (static_cast<HandleKind>(std::min(choice & 7, 3))) {
        case HandleKind::Null:
            return nullptr;
        case HandleKind::Foreign:
            return foreignObject + (index % 4) * 16;
        case HandleKind::Stale:
            return stale.empty() ? static_cast<void*>(foreignObject) : stale[index % stale.size()];
        // Counted from the newest, so that a script names what it just made.
        case HandleKind::Live:
            return live.empty() ? nullptr : live[live.size() - 1 - index % live.size()];
    }
    return nullptr;
}

bool isLive(void* handle) { return handle && std::find(live.begin(), live.end(), handle) != live.end(); }

void forget(void* handle) {
    live.erase(std::remove(live.begin(), live.end(), handle), live.end());
    stale.push_back(handle);
    if (stale.size() > kStaleKept) stale.erase(stale.begin());
}

ffgl::FFMixed call(uint32_t code, ffgl::FFMixed input, void* handle) {
    enterHostDefaults();
    const auto start = std::chrono::steady_clock::now();
    const ffgl::FFMixed result = plugMain(code, input, handle);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (code == ffgl::InstantiateGL || code == ffgl::DeinstantiateGL) churnSeconds += seconds;
    ++callsMade[code];
    if (!failed(result)) ++callsSucceeded[code];
    requireHostDefaults(code);
    if (tracing)
        std::fprintf(stderr, "  call %2u handle %p -> 0x%llx (%.2f ms)\n", code, handle,
                     static_cast<unsigned long long>(raw(result)), seconds * 1000.0);
    return result;
}

void destroy(void* handle) {
    require(!failed(call(ffgl::DeinstantiateGL, ffgl::mixedUint(0), handle)), "code 19 on a live instance failed",
            ffgl::DeinstantiateGL);
    forget(handle);
}

void destroyAll() {
    while (!live.empty()) destroy(live.front());
}

// What the plugin hands out must be there to read.
void readResult(uint32_t code, ffgl::FFMixed result) {
    if (failed(result) || !result.pointerValue) return;
    unsigned char copy[40];
    switch (code) {
        case ffgl::GetInfo:
            std::memcpy(copy, result.pointerValue, sizeof(ffgl::PluginInfo));
            break;
        case ffgl::GetExtendedInfo: {
            const auto* info = static_cast<const ffgl::PluginExtendedInfo*>(result.pointerValue);
            std::memcpy(copy, info, sizeof *info);
            require(std::strlen(info->description) > 0 && std::strlen(info->about) > 0, "empty texts", code);
            break;
        }
        case ffgl::GetParameterName:
        case ffgl::GetParameterDisplay:
        case ffgl::GetParameterElementName:
            require(std::strlen(static_cast<const char*>(result.pointerValue)) < 4096, "runaway text", code);
            break;
        default:
            break;
    }
}

void runStep(ScriptReader& in) {
    const uint32_t code = in.byte() % zoqfuzz::kStepCount;
    const uint8_t handleChoice = in.byte();
    if (code == zoqfuzz::kStepSetLogSink) {
        SetLogCallback(in.byte() ? countingSink : nullptr);
        return;
    }
    if (code == zoqfuzz::kStepDestroyAll) {
        const double runSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - runStart).count();
        if (churnSeconds <= kChurnShare * runSeconds) destroyAll();
        return;
    }
    if (code > kLastFunctionCode) return;

    void* handle = chooseHandle(handleChoice);
    const bool churns = (code == ffgl::InstantiateGL) || (code == ffgl::DeinstantiateGL && isLive(handle));
    const double runSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - runStart).count();
    const bool rationed =
        churns && (churnSeconds > kChurnShare * runSeconds || (code == ffgl::DeinstantiateGL && live.size() < 2));
    if (rationed && code == ffgl::DeinstantiateGL) handle = chooseHandle(static_cast<uint8_t>(HandleKind::Stale));
    const bool handleIsLive = isLive(handle);
    // Calls that must fail before they look at their input get none to look at.
    const bool mustFail = unsupported(code) || (needsInstance(code) && !handleIsLive) ||
                          (namesInstanceIfGiven(code) && handle && !handleIsLive);
    Blocks blocks;
    ffgl::FFMixed input = decodeInput(code, in, blocks, !mustFail);
    if (rationed && code == ffgl::InstantiateGL) input = ffgl::mixedPointer(nullptr);
    if (code == ffgl::InstantiateGL && !rationed && live.size() >= kMaxLive) destroy(live.front());

    const ffgl::FFMixed result = call(code, input, handle);
    if (rationed && code == ffgl::InstantiateGL) require(failed(result), "instantiation without a viewport", code);
    if (mustFail) require(failed(result), "a call without a valid instance or support succeeded", code);
    readResult(code, result);

    if (code == ffgl::InstantiateGL && !failed(result)) {
        require(result.pointerValue && !isLive(result.pointerValue), "instantiation returned a bad handle", code);
        live.push_back(result.pointerValue);
    }
    if (code == ffgl::DeinstantiateGL && handleIsLive) {
        require(!failed(result), "code 19 on a live instance failed", code);
        forget(handle);
    }
    // A frame binds its record's framebuffer at the end; a failed one binds nothing.
    if (code == ffgl::ProcessOpenGL) {
        const bool drawn = !failed(result);
        const GLint expected = static_cast<GLint>(
            drawn ? static_cast<const ffgl::FrameRecord*>(input.pointerValue)->hostFbo : host.framebuffer);
        require(integer(GL_DRAW_FRAMEBUFFER_BINDING) == expected, "wrong framebuffer bound after a frame", code);
    }
}

void atExit() {
    // Instances still held go the way a host closing down would take them.
    if (host.context && host.context->ok()) destroyAll();
    uint64_t total = 0;
    for (uint64_t made : callsMade) total += made;
    std::fprintf(stderr, "plugmain fuzzer: %llu calls; frames %llu drawn of %llu; instances %llu made, %llu ended\n",
                 static_cast<unsigned long long>(total),
                 static_cast<unsigned long long>(callsSucceeded[ffgl::ProcessOpenGL]),
                 static_cast<unsigned long long>(callsMade[ffgl::ProcessOpenGL]),
                 static_cast<unsigned long long>(callsSucceeded[ffgl::InstantiateGL]),
                 static_cast<unsigned long long>(callsSucceeded[ffgl::DeinstantiateGL]));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tracing = std::getenv("ZOQ_FUZZ_TRACE") != nullptr;
    // Frames are tiny: llvmpipe's rasteriser threads would only add hand-offs.
    setenv("LP_NUM_THREADS", "0", 0);
    host.context = new zoqtest::HeadlessGl();
    if (!host.context->ok()) {
        std::fprintf(stderr, "plugmain fuzzer: no GL context: %s\n", host.context->error());
        std::exit(1);
    }
    host.inputs[0] = makeTexture(8, 8, true);
    host.inputs[1] = makeTexture(16, 8, false);
    host.output = makeTexture(8, 8, false);
    glGenFramebuffers(1, &host.framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, host.framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, host.output, 0);
    SetLogCallback(countingSink);
    // Registered after the plugin's own process-wide state exists (the first
    // call makes it), so that it runs before that state is torn down.
    plugMain(ffgl::GetNumParameters, ffgl::mixedUint(0), nullptr);
    std::atexit(atExit);
    runStart = std::chrono::steady_clock::now();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ScriptReader in(data, size);
    const double runSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - runStart).count();
    if (live.empty() && churnSeconds <= kChurnShare * runSeconds) {
        const ffgl::Viewport viewport{0, 0, 16, 9};
        const ffgl::FFMixed made = call(ffgl::InstantiateGL, ffgl::mixedPointer(&viewport), nullptr);
        require(!failed(made), "instantiation of a 16 x 9 viewport failed", ffgl::InstantiateGL);
        live.push_back(made.pointerValue);
    }
    if (tracing) std::fprintf(stderr, "input of %zu bytes\n", size);
    for (int step = 0; step < kMaxSteps && !in.atEnd(); ++step) runStep(in);
    return 0;
}
