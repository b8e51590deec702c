#include "host/plugin.h"

#include <cmath>
#include <cstring>

namespace fx::host {

namespace {

using ffgl::FFMixed;

// A parameter count beyond this is a broken answer, not a plugin.
constexpr uint32_t kMaxParameters = 4096;
constexpr uint32_t kMaxElements = 4096;
constexpr size_t kMaxText = 4096;

FFMixed call(const Plugin& plugin, uint32_t code, FFMixed input, void* instance = nullptr) {
    return plugin.library.plugMain(code, input, instance);
}

uint32_t callNumber(const Plugin& plugin, uint32_t code, FFMixed input, void* instance = nullptr) {
    return call(plugin, code, input, instance).uintValue;
}

bool failedPointer(const void* pointer) {
    return !pointer || reinterpret_cast<uintptr_t>(pointer) == ffgl::kFailurePointer;
}

// Texts handed over by the plugin are read up to a bound, so that a missing
// terminator cannot run the host off the end of the plugin's memory.
bool readText(FFMixed result, size_t maxLength, std::string& text) {
    const char* pointer = static_cast<const char*>(result.pointerValue);
    if (failedPointer(pointer)) return false;
    text.assign(pointer, strnlen(pointer, maxLength));
    return true;
}

std::string codeError(const std::string& what, uint32_t code) {
    return what + " (function " + std::to_string(code) + " failed)";
}

bool describeParameter(const Plugin& plugin, uint32_t index, ParameterInfo& parameter, std::string& error) {
    parameter.index = index;
    // Hosts keep at most 16 characters of a parameter name.
    if (!readText(call(plugin, ffgl::GetParameterName, ffgl::mixedUint(index)), 16, parameter.name)) {
        error = codeError("parameter " + std::to_string(index) + " has no name", ffgl::GetParameterName);
        return false;
    }
    parameter.type = callNumber(plugin, ffgl::GetParameterType, ffgl::mixedUint(index));
    if (parameter.type == ffgl::kFailure) {
        error = codeError("parameter \"" + parameter.name + "\" has no type", ffgl::GetParameterType);
        return false;
    }
    if (takesNumber(parameter.type))
        parameter.defaultValue = ffgl::bitsFloat(callNumber(plugin, ffgl::GetParameterDefault, ffgl::mixedUint(index)));

    ffgl::RangeStruct range{index, 0.0f, 1.0f};
    if (callNumber(plugin, ffgl::GetRange, ffgl::mixedPointer(&range)) == ffgl::kSuccess && std::isfinite(range.min) &&
        std::isfinite(range.max) && range.min <= range.max) {
        parameter.rangeMin = range.min;
        parameter.rangeMax = range.max;
    }

    // The plugin copies the group without a terminator: the buffer starts zeroed.
    char group[256] = {};
    ffgl::GetStringStruct request{};
    request.parameterNumber = index;
    request.stringBuffer.address = group;
    request.stringBuffer.maxToWrite = sizeof group - 1;
    if (callNumber(plugin, ffgl::GetParameterGroup, ffgl::mixedPointer(&request)) == ffgl::kSuccess)
        parameter.group = group;

    if (parameter.type != ffgl::TypeOption) return true;
    uint32_t count = callNumber(plugin, ffgl::GetNumParameterElements, ffgl::mixedUint(index));
    if (count == ffgl::kFailure || count == 0 || count > kMaxElements) {
        error = "option parameter \"" + parameter.name + "\" has no elements";
        return false;
    }
    for (uint32_t element = 0; element < count; ++element) {
        ffgl::GetParameterElementNameStruct which{index, element};
        OptionElement option;
        if (!readText(call(plugin, ffgl::GetParameterElementName, ffgl::mixedPointer(&which)), 256, option.name)) {
            error = codeError("element " + std::to_string(element) + " of \"" + parameter.name + "\" has no name",
                              ffgl::GetParameterElementName);
            return false;
        }
        option.value = ffgl::bitsFloat(callNumber(plugin, ffgl::GetParameterElementValue, ffgl::mixedPointer(&which)));
        parameter.elements.push_back(option);
    }
    return true;
}

bool describe(const Plugin& plugin, PluginDescription& description, std::string& error) {
    auto* info = static_cast<const ffgl::PluginInfo*>(call(plugin, ffgl::GetInfo, ffgl::mixedUint(0)).pointerValue);
    if (failedPointer(info)) {
        error = codeError("the plugin has no information record", ffgl::GetInfo);
        return false;
    }
    description.apiMajor = info->apiMajorVersion;
    description.apiMinor = info->apiMinorVersion;
    description.id.assign(info->pluginUniqueId, strnlen(info->pluginUniqueId, sizeof info->pluginUniqueId));
    description.name.assign(info->pluginName, strnlen(info->pluginName, sizeof info->pluginName));
    description.type = info->pluginType;

    FFMixed extendedResult = call(plugin, ffgl::GetExtendedInfo, ffgl::mixedUint(0));
    auto* extended = static_cast<const ffgl::PluginExtendedInfo*>(extendedResult.pointerValue);
    if (!failedPointer(extended)) {
        description.hasExtendedInfo = true;
        description.versionMajor = extended->pluginMajorVersion;
        description.versionMinor = extended->pluginMinorVersion;
        const char* text = extended->description;
        if (text) description.description.assign(text, strnlen(text, kMaxText));
        text = extended->about;
        if (text) description.about.assign(text, strnlen(text, kMaxText));
    }

    description.supportsSetTime = callNumber(plugin, ffgl::GetPluginCaps, ffgl::mixedUint(ffgl::CapSetTime));
    description.supportsTopLeftOrientation =
        callNumber(plugin, ffgl::GetPluginCaps, ffgl::mixedUint(ffgl::CapTopLeftTextureOrientation));
    description.minInputs = callNumber(plugin, ffgl::GetPluginCaps, ffgl::mixedUint(ffgl::CapMinInputFrames));
    description.maxInputs = callNumber(plugin, ffgl::GetPluginCaps, ffgl::mixedUint(ffgl::CapMaxInputFrames));

    uint32_t count = callNumber(plugin, ffgl::GetNumParameters, ffgl::mixedUint(0));
    if (count == ffgl::kFailure || count > kMaxParameters) {
        error = codeError("the plugin does not say how many parameters it has", ffgl::GetNumParameters);
        return false;
    }
    description.parameters.resize(count);
    for (uint32_t index = 0; index < count; ++index)
        if (!describeParameter(plugin, index, description.parameters[index], error)) return false;
    return true;
}

}  // namespace

bool loadPlugin(const std::string& path, ffgl::LogSinkFunction logSink, Plugin& plugin, std::string& error) {
    plugin = Plugin{};
    if (!openPluginLibrary(path, plugin.library, error)) return false;
    plugin.library.setLogCallback(logSink);
    if (callNumber(plugin, ffgl::Initialise, ffgl::mixedUint(0)) != ffgl::kSuccess) {
        error = codeError("the plugin failed to initialise", ffgl::Initialise);
        unloadPlugin(plugin);
        return false;
    }
    plugin.initialised = true;
    if (!describe(plugin, plugin.description, error)) {
        unloadPlugin(plugin);
        return false;
    }
    return true;
}

void unloadPlugin(Plugin& plugin) {
    if (!plugin.library.handle) return;
    if (plugin.initialised) call(plugin, ffgl::Deinitialise, ffgl::mixedUint(0));
    plugin.library.setLogCallback(nullptr);
    closePluginLibrary(plugin.library);
    plugin = Plugin{};
}

bool instantiate(const Plugin& plugin, uint32_t width, uint32_t height, void*& instance, std::string& error) {
    ffgl::Viewport viewport{0, 0, width, height};
    void* handle = call(plugin, ffgl::InstantiateGL, ffgl::mixedPointer(&viewport)).pointerValue;
    if (failedPointer(handle)) {
        error = codeError("the plugin failed to instantiate", ffgl::InstantiateGL);
        return false;
    }
    instance = handle;
    return true;
}

void deinstantiate(const Plugin& plugin, void*& instance) {
    if (!instance) return;
    call(plugin, ffgl::DeinstantiateGL, ffgl::mixedUint(0), instance);
    instance = nullptr;
}

bool setParameter(const Plugin& plugin, void* instance, uint32_t index, float value, std::string& error) {
    ffgl::SetParameterStruct change{index, ffgl::mixedUint(ffgl::floatBits(value))};
    if (callNumber(plugin, ffgl::SetParameter, ffgl::mixedPointer(&change), instance) == ffgl::kSuccess) return true;
    std::string name = index < plugin.description.parameters.size() ? plugin.description.parameters[index].name
                                                                    : std::to_string(index);
    error = codeError("the plugin refused " + name + " = " + std::to_string(value), ffgl::SetParameter);
    return false;
}

bool parameterDisplay(const Plugin& plugin, void* instance, uint32_t index, std::string& text) {
    return readText(call(plugin, ffgl::GetParameterDisplay, ffgl::mixedUint(index), instance), 256, text);
}

bool setHostTime(const Plugin& plugin, void* instance, double seconds, std::string& error) {
    if (callNumber(plugin, ffgl::SetTime, ffgl::mixedPointer(&seconds), instance) == ffgl::kSuccess) return true;
    error = codeError("the plugin refused the host time", ffgl::SetTime);
    return false;
}

bool setBeatInfo(const Plugin& plugin, void* instance, float bpm, float barPhase, std::string& error) {
    ffgl::BeatInfo beat{bpm, barPhase};
    if (callNumber(plugin, ffgl::SetBeatInfo, ffgl::mixedPointer(&beat), instance) == ffgl::kSuccess) return true;
    error = codeError("the plugin refused the beat information", ffgl::SetBeatInfo);
    return false;
}

bool processFrame(const Plugin& plugin, void* instance, const ffgl::TextureRecord& input, uint32_t hostFbo,
                  std::string& error) {
    ffgl::TextureRecord texture = input;
    ffgl::TextureRecord* textures[1] = {&texture};
    ffgl::FrameRecord frame{1, textures, hostFbo};
    if (callNumber(plugin, ffgl::ProcessOpenGL, ffgl::mixedPointer(&frame), instance) == ffgl::kSuccess) return true;
    error = codeError("the plugin failed a frame", ffgl::ProcessOpenGL);
    return false;
}

bool takesNumber(uint32_t type) { return type != ffgl::TypeText && type != ffgl::TypeFile && type != ffgl::TypeBuffer; }

const char* parameterTypeName(uint32_t type) {
    switch (type) {
        case ffgl::TypeBoolean:
            return "boolean";
        case ffgl::TypeEvent:
            return "event";
        case ffgl::TypeRed:
            return "red";
        case ffgl::TypeGreen:
            return "green";
        case ffgl::TypeBlue:
            return "blue";
        case ffgl::TypeXPos:
            return "x position";
        case ffgl::TypeYPos:
            return "y position";
        case ffgl::TypeStandard:
            return "standard";
        case ffgl::TypeOption:
            return "option";
        case ffgl::TypeBuffer:
            return "buffer";
        case ffgl::TypeInteger:
            return "integer";
        case ffgl::TypeFile:
            return "file";
        case ffgl::TypeText:
            return "text";
        case ffgl::TypeHue:
            return "hue";
        case ffgl::TypeSaturation:
            return "saturation";
        case ffgl::TypeBrightness:
            return "brightness";
        case ffgl::TypeAlpha:
            return "alpha";
        default:
            return "unknown";
    }
}

}  // namespace fx::host
