#include "host/bench_options.h"

#include <cstdlib>

namespace fx::host {

namespace {

bool parseSize(const std::string& text, int& width, int& height) {
    const size_t x = text.find('x');
    if (x == std::string::npos) return false;
    double w = 0.0, h = 0.0;
    if (!parseNumber(text.substr(0, x), w) || !parseNumber(text.substr(x + 1), h)) return false;
    if (w < 16 || h < 16 || w > 16384 || h > 16384 || w != int(w) || h != int(h)) return false;
    width = int(w);
    height = int(h);
    return true;
}

bool parseOption(const std::string& name, const std::string& value, BenchOptions& options, std::string& error) {
    double number = 0.0;
    if (name == "--in") {
        options.input = value;
    } else if (name == "--size") {
        if (!parseSize(value, options.width, options.height)) {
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
    } else if (name == "--set") {
        const size_t equals = value.find('=');
        if (equals == std::string::npos || equals == 0) {
            error = "--set expects NAME=VALUE, not \"" + value + "\"";
            return false;
        }
        options.settings.push_back({0.0, value.substr(0, equals), value.substr(equals + 1)});
    } else {
        error = "unknown option \"" + name + "\" (see ffgl-host --help)";
        return false;
    }
    return true;
}

}  // namespace

bool parseBench(const std::vector<std::string>& arguments, BenchOptions& options, std::string& error) {
    std::vector<std::string> positional;
    for (size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument.size() < 2 || argument.compare(0, 2, "--") != 0) {
            positional.push_back(argument);
            continue;
        }
        const size_t equals = argument.find('=');
        const std::string name = argument.substr(0, equals);
        std::string value;
        if (equals != std::string::npos) {
            value = argument.substr(equals + 1);
        } else if (i + 1 < arguments.size()) {
            value = arguments[++i];
        } else {
            error = name + " needs a value";
            return false;
        }
        if (!parseOption(name, value, options, error)) return false;
    }
    if (positional.size() != 1) {
        error = positional.empty() ? "bench needs the plugin library" : "unexpected argument \"" + positional[1] + "\"";
        return false;
    }
    options.plugin = positional[0];
    return true;
}

}  // namespace fx::host
