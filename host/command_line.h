// The command line of ffgl-host, parsed before anything is loaded, so that a
// mistyped option costs nothing. Parameter names are resolved later, against
// what the plugin says it has (parameter_settings.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/frame_rate.h"
#include "host/gl_context.h"

namespace fx::host {

// One --set NAME=VALUE (time 0) or --set-at T:NAME=VALUE, as typed.
struct ParameterSetting {
    double time = 0.0;
    std::string name;
    std::string value;
};

struct RenderOptions {
    std::string plugin;
    std::string input;
    std::string output;
    int width = 0;  // 0: the input's size
    int height = 0;
    int64_t frames = 0;  // 0: the default for the input (see usageText)
    FrameRate rate;      // zero: the input's rate, 30 for a still
    float bpm = 120.0f;
    bool compare = false;
    bool powerOfTwoTexture = false;
    bool offline = false;  // frames one after another, not at their due times
    GlFlavour gl = GlFlavour::Core41;
    std::vector<ParameterSetting> settings;
};

struct BenchOptions {
    std::string plugin;
    std::string input;  // empty: the sample photograph the build knows
    int width = 1920;
    int height = 1080;
    double seconds = 10.0;  // measured panning time per mode
    double fps = 0.0;       // 0: as fast as possible
    std::string trace;      // per-frame CSV, empty: none
    GlFlavour gl = GlFlavour::Core41;
    std::vector<ParameterSetting> settings;
};

enum class Command { Help, Version, Info, Render, Bench };

struct CommandLine {
    Command command = Command::Help;
    std::string plugin;    // info
    RenderOptions render;  // render
    BenchOptions bench;    // bench
};

// `arguments` excludes the program name. False with a one-line `error` for
// anything malformed: an unknown command or option, a missing or bad value.
bool parseCommandLine(const std::vector<std::string>& arguments, CommandLine& commandLine, std::string& error);
const char* usageText();

// Strict number parsing: the whole text, finite.
bool parseNumber(const std::string& text, double& value);

}  // namespace fx::host
