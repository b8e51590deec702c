// ffgl-host info: the plugin as a host sees it before it is put to work.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "host/commands.h"
#include "host/console.h"
#include "host/gl_context.h"
#include "host/plugin.h"

namespace fx::host {

namespace {

// The display texts need an instance, and an instance needs GL.
constexpr uint32_t kInfoViewportWidth = 640;
constexpr uint32_t kInfoViewportHeight = 360;

std::string number(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

std::string answer(uint32_t value, bool yesNo) {
    if (value == ffgl::kFailure) return "fails";
    if (yesNo && value <= 1) return value ? "yes" : "no";
    return std::to_string(value);
}

std::string defaultText(const ParameterInfo& parameter) {
    if (!takesNumber(parameter.type)) return "(text)";
    std::string text = number(parameter.defaultValue);
    for (const OptionElement& element : parameter.elements)
        if (element.value == parameter.defaultValue) return text + " (" + element.name + ")";
    return text;
}

void printDescription(const std::string& path, const PluginDescription& description) {
    std::printf("%s\n", path.c_str());
    std::printf("  id            %s\n", description.id.c_str());
    std::printf("  name          %s\n", description.name.c_str());
    const char* types[] = {"effect", "source", "mixer"};
    std::printf("  type          %s (%u)\n", description.type < 3 ? types[description.type] : "unknown",
                description.type);
    std::printf("  FFGL API      %u.%u\n", description.apiMajor, description.apiMinor);
    if (description.hasExtendedInfo) {
        std::printf("  version       %u.%u\n", description.versionMajor, description.versionMinor);
        std::printf("  description   %s\n", description.description.c_str());
        std::printf("  about         %s\n", description.about.c_str());
    } else {
        std::printf("  (no extended information)\n");
    }
    std::printf("capabilities\n");
    std::printf("  host time (5)                        %s\n", answer(description.supportsSetTime, true).c_str());
    std::printf("  top-left texture orientation (16)    %s\n",
                answer(description.supportsTopLeftOrientation, true).c_str());
    std::printf("  minimum inputs (10)                  %s\n", answer(description.minInputs, false).c_str());
    std::printf("  maximum inputs (11)                  %s\n", answer(description.maxInputs, false).c_str());
}

void printParameters(const PluginDescription& description, const std::vector<std::string>& displays) {
    const std::vector<ParameterInfo>& parameters = description.parameters;
    std::printf("parameters: %zu\n", parameters.size());
    if (parameters.empty()) return;
    std::vector<std::vector<std::string>> rows = {{"#", "name", "type", "group", "default", "display"}};
    for (size_t i = 0; i < parameters.size(); ++i) {
        const ParameterInfo& parameter = parameters[i];
        rows.push_back({std::to_string(parameter.index), parameter.name, parameterTypeName(parameter.type),
                        parameter.group.empty() ? "-" : parameter.group, defaultText(parameter), displays[i]});
    }
    std::vector<size_t> widths(rows[0].size(), 0);
    for (const auto& row : rows)
        for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
    for (size_t r = 0; r < rows.size(); ++r) {
        std::string line = " ";
        for (size_t c = 0; c < rows[r].size(); ++c)
            line += " " + rows[r][c] + std::string(c + 1 < rows[r].size() ? widths[c] - rows[r][c].size() + 1 : 0, ' ');
        std::printf("%s\n", line.c_str());
        if (r == 0) continue;
        const ParameterInfo& parameter = parameters[r - 1];
        std::string extra;
        for (size_t e = 0; e < parameter.elements.size(); ++e)
            extra += (e ? ", " : "elements: ") + std::to_string(e) + " \"" + parameter.elements[e].name +
                     "\" = " + number(parameter.elements[e].value);
        if (parameter.rangeMin != 0.0f || parameter.rangeMax != 1.0f)
            extra += (extra.empty() ? "" : "; ") + std::string("range ") + number(parameter.rangeMin) + " to " +
                     number(parameter.rangeMax);
        if (!extra.empty()) std::printf("%*s%s\n", static_cast<int>(widths[0]) + 4, "", extra.c_str());
    }
}

// One instance, asked for the display text of every default.
bool readDisplays(const Plugin& plugin, std::vector<std::string>& displays, std::string& error) {
    GlContext gl;
    if (!createGlContext(gl, error)) return false;
    void* instance = nullptr;
    bool ok = instantiate(plugin, kInfoViewportWidth, kInfoViewportHeight, instance, error);
    if (ok)
        for (size_t i = 0; i < displays.size(); ++i)
            if (!parameterDisplay(plugin, instance, static_cast<uint32_t>(i), displays[i])) displays[i] = "(none)";
    deinstantiate(plugin, instance);
    destroyGlContext(gl);
    return ok;
}

}  // namespace

int runInfo(const std::string& pluginPath) {
    Plugin plugin;
    std::string error;
    if (!loadPlugin(pluginPath, pluginLogSink, plugin, error)) {
        printError(error);
        return 1;
    }
    std::vector<std::string> displays(plugin.description.parameters.size(), "-");
    bool instantiated = readDisplays(plugin, displays, error);
    printDescription(pluginPath, plugin.description);
    printParameters(plugin.description, displays);
    std::fflush(stdout);
    unloadPlugin(plugin);
    if (!instantiated) {
        printError(error + "; display texts need an instance");
        return 1;
    }
    return 0;
}

}  // namespace fx::host
