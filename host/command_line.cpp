#include "host/command_line.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>

namespace fx::host {

namespace {

constexpr int kMaxSide = 16384;
// The bench's picture must leave the photograph room to travel and be seen.
constexpr int kMinBenchSide = 16;

bool parseSize(const std::string& text, int minSide, int& width, int& height) {
    size_t x = text.find('x');
    if (x == std::string::npos) return false;
    std::string left = text.substr(0, x), right = text.substr(x + 1);
    auto whole = [minSide](const std::string& part, int& value) {
        if (part.empty() || part.size() > 5 || part.find_first_not_of("0123456789") != std::string::npos) return false;
        value = std::atoi(part.c_str());
        return value >= minSide && value <= kMaxSide;
    };
    return whole(left, width) && whole(right, height);
}

// "NAME=VALUE": the name is everything before the first '='.
bool splitSetting(const std::string& text, ParameterSetting& setting) {
    size_t equals = text.find('=');
    if (equals == std::string::npos || equals == 0) return false;
    setting.name = text.substr(0, equals);
    setting.value = text.substr(equals + 1);
    return true;
}

// --set NAME=VALUE, for the first frame.
bool addSetting(const std::string& value, std::vector<ParameterSetting>& settings, std::string& error) {
    ParameterSetting setting;
    if (!splitSetting(value, setting)) {
        error = "--set expects NAME=VALUE, not \"" + value + "\"";
        return false;
    }
    settings.push_back(setting);
    return true;
}

// --gl 4.1 or 4.1-fc: the context the plugin draws in.
bool parseGlFlavour(const std::string& value, GlFlavour& flavour, std::string& error) {
    if (value == "4.1") {
        flavour = GlFlavour::Core41;
    } else if (value == "4.1-fc") {
        flavour = GlFlavour::Core41ForwardCompatible;
    } else {
        error = "--gl expects 4.1 or 4.1-fc, not \"" + value + "\"";
        return false;
    }
    return true;
}

bool parseRenderOption(const std::string& name, const std::string& value, RenderOptions& options, std::string& error) {
    double number = 0.0;
    if (name == "--in") {
        options.input = value;
    } else if (name == "--out") {
        options.output = value;
    } else if (name == "--size") {
        if (!parseSize(value, 1, options.width, options.height)) {
            error = "--size expects WIDTHxHEIGHT (1 to 16384 each), not \"" + value + "\"";
            return false;
        }
    } else if (name == "--frames") {
        if (!parseNumber(value, number) || number < 1 || number > 1e7 || number != std::floor(number)) {
            error = "--frames expects a whole number of at least 1, not \"" + value + "\"";
            return false;
        }
        options.frames = static_cast<int64_t>(number);
    } else if (name == "--fps") {
        if (!parseFrameRate(value, options.rate)) {
            error = "--fps expects a frame rate such as 30, 29.97 or 30000/1001, not \"" + value + "\"";
            return false;
        }
    } else if (name == "--bpm") {
        if (!parseNumber(value, number) || number <= 0 || number >= 1000) {
            error = "--bpm expects a tempo above 0 and below 1000, not \"" + value + "\"";
            return false;
        }
        options.bpm = static_cast<float>(number);
    } else if (name == "--set") {
        return addSetting(value, options.settings, error);
    } else if (name == "--gl") {
        return parseGlFlavour(value, options.gl, error);
    } else if (name == "--set-at") {
        ParameterSetting setting;
        size_t colon = value.find(':');
        if (colon == std::string::npos || !parseNumber(value.substr(0, colon), setting.time) || setting.time < 0 ||
            !splitSetting(value.substr(colon + 1), setting)) {
            error = "--set-at expects SECONDS:NAME=VALUE with SECONDS >= 0, not \"" + value + "\"";
            return false;
        }
        options.settings.push_back(setting);
    }
    return true;
}

// The words after the command: "--name VALUE" or "--name=VALUE" options,
// bare flags, and exactly one positional argument, the plugin library.
struct OptionGrammar {
    const char* command;
    std::vector<std::string> valueOptions;
    // Sets the flag `name` and says true, or says false for a name that is none.
    std::function<bool(const std::string& name)> flag;
    std::function<bool(const std::string& name, const std::string& value, std::string& error)> option;
};

bool parseOptions(const std::vector<std::string>& arguments, const OptionGrammar& grammar, std::string& plugin,
                  std::string& error) {
    std::vector<std::string> positional;
    for (size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument.size() < 2 || argument.compare(0, 2, "--") != 0) {
            positional.push_back(argument);
            continue;
        }
        if (grammar.flag(argument)) continue;
        size_t equals = argument.find('=');
        std::string name = argument.substr(0, equals);
        std::string value;
        if (std::find(grammar.valueOptions.begin(), grammar.valueOptions.end(), name) == grammar.valueOptions.end()) {
            error = "unknown option \"" + name + "\" (see ffgl-host --help)";
            return false;
        }
        if (equals != std::string::npos) {
            value = argument.substr(equals + 1);
        } else if (i + 1 < arguments.size()) {
            value = arguments[++i];
        } else {
            error = name + " needs a value";
            return false;
        }
        if (!grammar.option(name, value, error)) return false;
    }
    if (positional.size() != 1) {
        error = positional.empty() ? std::string(grammar.command) + " needs the plugin library"
                                   : "unexpected argument \"" + positional[1] + "\"";
        return false;
    }
    plugin = positional[0];
    return true;
}

bool parseRender(const std::vector<std::string>& arguments, RenderOptions& options, std::string& error) {
    const OptionGrammar grammar{
        "render",
        {"--in", "--out", "--size", "--frames", "--fps", "--bpm", "--set", "--set-at", "--gl"},
        [&options](const std::string& name) {
            if (name == "--compare") return options.compare = true;
            if (name == "--pot") return options.powerOfTwoTexture = true;
            if (name == "--offline") return options.offline = true;
            return false;
        },
        [&options](const std::string& name, const std::string& value, std::string& error) {
            return parseRenderOption(name, value, options, error);
        },
    };
    if (!parseOptions(arguments, grammar, options.plugin, error)) return false;
    if (options.input.empty() || options.output.empty()) {
        error = options.input.empty() ? "render needs --in INPUT" : "render needs --out OUTPUT";
        return false;
    }
    return true;
}

bool parseBenchOption(const std::string& name, const std::string& value, BenchOptions& options, std::string& error) {
    double number = 0.0;
    if (name == "--in") {
        options.input = value;
    } else if (name == "--size") {
        if (!parseSize(value, kMinBenchSide, options.width, options.height)) {
            error = "--size expects WIDTHxHEIGHT (16 to 16384 each), not \"" + value + "\"";
            return false;
        }
    } else if (name == "--seconds") {
        if (!parseNumber(value, number) || number <= 0 || number > 86400) {
            error = "--seconds expects a duration above 0, not \"" + value + "\"";
            return false;
        }
        options.seconds = number;
    } else if (name == "--fps") {
        if (!parseNumber(value, number) || number <= 0 || number > 10000) {
            error = "--fps expects a frame rate above 0, not \"" + value + "\"";
            return false;
        }
        options.fps = number;
    } else if (name == "--trace") {
        options.trace = value;
    } else if (name == "--gl") {
        return parseGlFlavour(value, options.gl, error);
    } else if (name == "--set") {
        return addSetting(value, options.settings, error);
    }
    return true;
}

bool parseBench(const std::vector<std::string>& arguments, BenchOptions& options, std::string& error) {
    const OptionGrammar grammar{
        "bench",
        {"--in", "--size", "--seconds", "--fps", "--trace", "--set", "--gl"},
        [](const std::string&) { return false; },
        [&options](const std::string& name, const std::string& value, std::string& error) {
            return parseBenchOption(name, value, options, error);
        },
    };
    return parseOptions(arguments, grammar, options.plugin, error);
}

}  // namespace

bool parseNumber(const std::string& text, double& value) {
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
    char* end = nullptr;
    double parsed = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || !std::isfinite(parsed)) return false;
    value = parsed;
    return true;
}

bool parseCommandLine(const std::vector<std::string>& arguments, CommandLine& commandLine, std::string& error) {
    commandLine = CommandLine{};
    for (const std::string& argument : arguments)
        if (argument == "--help" || argument == "-h") return true;
    if (arguments.empty() || arguments[0] == "help") return true;
    if (arguments[0] == "--version") {
        if (arguments.size() != 1) {
            error = "--version takes nothing more, not \"" + arguments[1] + "\"";
            return false;
        }
        commandLine.command = Command::Version;
        return true;
    }

    const std::string& command = arguments[0];
    if (command == "info") {
        if (arguments.size() != 2 || arguments[1].compare(0, 2, "--") == 0) {
            error = arguments.size() < 2 ? "info needs the plugin library"
                                         : "info takes only the plugin library, not \"" + arguments.back() + "\"";
            return false;
        }
        commandLine.command = Command::Info;
        commandLine.plugin = arguments[1];
        return true;
    }
    if (command == "render") {
        commandLine.command = Command::Render;
        return parseRender(arguments, commandLine.render, error);
    }
    if (command == "bench") {
        commandLine.command = Command::Bench;
        return parseBench(arguments, commandLine.bench, error);
    }
    error = "unknown command \"" + command + "\" (commands: info, render, bench; see ffgl-host --help)";
    return false;
}

const char* usageText() {
    return R"(ffgl-host: loads an FFGL 2.x effect plugin as a VJ host does and runs it headless.

usage:
  ffgl-host info PLUGIN
  ffgl-host render PLUGIN --in INPUT --out OUTPUT [options]
  ffgl-host --version
  ffgl-host bench PLUGIN [--size WxH] [--seconds S] [--set NAME=VALUE]... [--gl 4.1-fc]

info    prints the plugin's information record, capabilities and parameters
        (with the display text of each default, from one instance).

render  runs INPUT through the plugin, frame by frame in real time, as a live
        host would (or as fast as it can with --offline), and writes what
        the plugin draws.

  --in INPUT       a PNG or JPEG picture, a video file (anything ffmpeg reads),
                   or a generated picture: pattern:gradient, pattern:checker,
                   pattern:bars (1280x720 unless --size says otherwise)
  --out OUTPUT     a .png (the last frame), a folder (OUTPUT ending in '/' or an
                   existing directory: frame_00000.png ...), or a video: .mp4
                   and .gif (shown over black), .mov (ProRes 4444, keeps alpha)
  --size WxH       output size; the input is scaled to it (default: the input's)
  --frames N       frames to render (default: every frame of a video; one second
                   for a picture, so that effects that analyse the picture over
                   time settle; a .png keeps the last frame)
  --fps F          frame rate of the clock and the output, e.g. 25, 29.97,
                   30000/1001 (default: the video's, 30 for a picture); frame i
                   is due at i/F seconds, which is also the host time it gets
  --set NAME=VALUE set a parameter before the first frame; VALUE is a number in
                   the parameter's range (usually 0..1), or for an option
                   parameter an element name or index ("Matrix=Bayer 8x8")
  --set-at T:NAME=VALUE
                   the same, from the first frame due at T seconds on
  --bpm B          tempo handed to the plugin (default 120, 4 beats a bar)
  --compare        write the input and the output side by side
  --pot            upload the input into a power-of-two texture larger than the
                   picture, as some hosts do
  --offline        export as fast as the machine draws, as a host renders a clip
                   offline: each frame is drawn as soon as the one before it is
                   written instead of waiting for its due time. Every frame
                   still gets its due time as the host time, so a plugin that
                   follows the host's time draws the same pictures as live;
                   what a plugin works out beside the render loop (the person
                   analysis) gets less real time per frame, so its results
                   reach the picture after more frames than live
  --gl 4.1-fc      draw in an OpenGL 4.1 core forward-compatible context, the
                   one hosts on macOS give (default 4.1: core)

Plugin log lines go to stderr, prefixed "[plugin]". Errors: one line on stderr
and exit status 1 (2 for a malformed command line).
)";
}

}  // namespace fx::host
