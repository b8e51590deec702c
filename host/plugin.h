// Talking to a loaded FFGL 2.x plugin as a VJ host does: the start-up queries
// that describe it, instantiation with GL, parameters, time, beat and frames.
// Every answer is checked: 0xFFFFFFFF, and null or 0xFFFFFFFF for pointers,
// mean failure. All calls run on the thread that owns the GL context.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ffgl/abi.h"
#include "host/library.h"

namespace fx::host {

struct OptionElement {
    std::string name;
    float value = 0.0f;
};

struct ParameterInfo {
    uint32_t index = 0;
    std::string name;
    uint32_t type = 0;
    std::string group;  // empty: none
    float defaultValue = 0.0f;
    float rangeMin = 0.0f;
    float rangeMax = 1.0f;
    std::vector<OptionElement> elements;  // option parameters only
};

// What a host learns before it instantiates anything. Capability answers are
// kept as given; kFailure means the plugin would not answer.
struct PluginDescription {
    uint32_t apiMajor = 0;
    uint32_t apiMinor = 0;
    std::string id;
    std::string name;
    uint32_t type = 0;
    bool hasExtendedInfo = false;
    uint32_t versionMajor = 0;
    uint32_t versionMinor = 0;
    std::string description;
    std::string about;
    uint32_t supportsSetTime = 0;
    uint32_t supportsTopLeftOrientation = 0;
    uint32_t minInputs = 0;
    uint32_t maxInputs = 0;
    std::vector<ParameterInfo> parameters;
};

struct Plugin {
    PluginLibrary library;
    bool initialised = false;  // code 34 succeeded; code 2 is owed
    PluginDescription description;
};

// Loads the library, hands it `logSink`, initialises it and reads its
// description. On failure everything is undone and `error` says why.
bool loadPlugin(const std::string& path, ffgl::LogSinkFunction logSink, Plugin& plugin, std::string& error);
// Deinitialises (when initialised), removes the log sink and unloads.
void unloadPlugin(Plugin& plugin);

// An instance with GL for a viewport of width x height; the GL context must be current.
bool instantiate(const Plugin& plugin, uint32_t width, uint32_t height, void*& instance, std::string& error);
void deinstantiate(const Plugin& plugin, void*& instance);

bool setParameter(const Plugin& plugin, void* instance, uint32_t index, float value, std::string& error);
// The plugin's display text for a parameter's current value; false when it has none.
bool parameterDisplay(const Plugin& plugin, void* instance, uint32_t index, std::string& text);
bool setHostTime(const Plugin& plugin, void* instance, double seconds, std::string& error);
bool setBeatInfo(const Plugin& plugin, void* instance, float bpm, float barPhase, std::string& error);
// Renders one frame of `input` into `hostFbo`, which the caller has bound.
bool processFrame(const Plugin& plugin, void* instance, const ffgl::TextureRecord& input, uint32_t hostFbo,
                  std::string& error);

// Text, file and buffer parameters carry pointers; every other type a float.
bool takesNumber(uint32_t type);
const char* parameterTypeName(uint32_t type);

}  // namespace fx::host
