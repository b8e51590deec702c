// ffgl-host against the real plugin, VJZoqFX_Bayer: what a host reads from it
// and a passthrough render that must give the input back unchanged.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "host/console.h"
#include "host/image.h"
#include "host/pattern.h"
#include "host/plugin.h"
#include "run_host.h"

namespace {

// One row of the table that both the loaded description and the printed info are checked against.
// For an option the default is an element's index written as a float, so Matrix at 1.0 starts on
// "Bayer 4x4".
struct ExpectedParameter {
    const char* name;
    uint32_t type;
    const char* group;
    float defaultValue;
    std::vector<std::string> elements;
    const char* defaultDisplay;  // what a host shows beside the control at its default
};

// The order is part of the expectation: parameter i of the plugin is matched with row i here, so a
// reordered plugin fails even when all its names are present. The table is built on the first call
// and shared afterwards.
const std::vector<ExpectedParameter>& expectedParameters() {
    static const std::vector<ExpectedParameter> parameters = {
        {"Pixel Size", ffgl::TypeStandard, "Look", 0.3f, {}, "6.7 px"},
        {"Matrix", ffgl::TypeOption, "Look", 1.0f, {"Bayer 2x2", "Bayer 4x4", "Bayer 8x8", "Noise"}, "Bayer 4x4"},
        {"Level", ffgl::TypeStandard, "Look", 0.5f, {}, "0"},
        {"Contrast", ffgl::TypeStandard, "Look", 0.5f, {}, "50 %"},
        {"BG Color", ffgl::TypeOption, "Look", 0.0f, {"Red", "Blue", "Green", "Yellow", "Black", "White"}, "Red"},
        {"Background", ffgl::TypeOption, "Look", 0.0f, {"Colour", "Dither Too", "Transparent"}, "Colour"},
        {"Scanlines", ffgl::TypeStandard, "Look", 0.55f, {}, "55 %"},
        {"Mix", ffgl::TypeStandard, "Mix", 1.0f, {}, "100 %"},
        {"Person", ffgl::TypeOption, "Person", 0.0f, {"Auto", "AI Person", "Input Alpha", "Whole Frame"}, "Auto"},
        {"Edge Soft", ffgl::TypeStandard, "Person", 0.25f, {}, "25 %"},
    };
    return parameters;
}

TEST(WithPlugin, DescribesItselfAndItsTenParameters) {
    fx::host::Plugin plugin;
    std::string error;
    ASSERT_TRUE(fx::host::loadPlugin(PLUGIN_PATH, fx::host::pluginLogSink, plugin, error)) << error;
    const fx::host::PluginDescription& description = plugin.description;
    EXPECT_EQ(description.id, "Qm27");
    EXPECT_EQ(description.name, "Zoq FX Bayer");
    EXPECT_EQ(description.type, ffgl::kPluginTypeEffect);
    EXPECT_EQ(description.apiMajor, 2u);
    EXPECT_EQ(description.apiMinor, 1u);
    EXPECT_EQ(description.supportsSetTime, 1u);
    EXPECT_EQ(description.minInputs, 1u);
    EXPECT_EQ(description.maxInputs, 1u);
    // The loop indexes both lists with the same i, so a differing count has to end the test here.
    ASSERT_EQ(description.parameters.size(), expectedParameters().size());
    for (size_t i = 0; i < description.parameters.size(); ++i) {
        const fx::host::ParameterInfo& parameter = description.parameters[i];
        const ExpectedParameter& expected = expectedParameters()[i];
        EXPECT_EQ(parameter.name, expected.name) << i;
        EXPECT_EQ(parameter.type, expected.type) << expected.name;
        EXPECT_EQ(parameter.group, expected.group) << expected.name;
        EXPECT_FLOAT_EQ(parameter.defaultValue, expected.defaultValue) << expected.name;
        ASSERT_EQ(parameter.elements.size(), expected.elements.size()) << expected.name;
        for (size_t e = 0; e < parameter.elements.size(); ++e) {
            EXPECT_EQ(parameter.elements[e].name, expected.elements[e]) << expected.name;
            // An element's value is its own position: "Bayer 8x8", the third one, must read 2.0.
            EXPECT_EQ(parameter.elements[e].value, static_cast<float>(e)) << expected.name;
        }
    }
    fx::host::unloadPlugin(plugin);
}

// The columns of one row of info's parameter table, which are set apart by
// two spaces or more (a name or a display text may hold single spaces).
std::vector<std::string> tableColumns(const std::string& row) {
    std::vector<std::string> columns;
    size_t at = row.find_first_not_of(' ');
    while (at != std::string::npos) {
        // A single space does not match, so "4  BG Color  x" splits at positions 1 and 11 into
        // "4", "BG Color" and "x". With no further gap, end is npos and the last column takes the
        // rest of the row.
        size_t end = row.find("  ", at);
        columns.push_back(row.substr(at, end == std::string::npos ? std::string::npos : end - at));
        // Skips a gap of any width. A gap that ends the row gives npos, which stops the loop
        // without adding an empty column.
        at = end == std::string::npos ? end : row.find_first_not_of(' ', end);
    }
    return columns;
}

TEST(WithPlugin, InfoPrintsEveryParameterWithItsDisplayText) {
    hosttest::HostRun run = hosttest::runHost({"info", PLUGIN_PATH});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("Zoq FX Bayer"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("parameters: 10"), std::string::npos) << run.out;
    // Rows are "#  name  type  group  default  display"; the element lists under the options start otherwise.
    std::vector<std::vector<std::string>> rows;
    for (const std::string& line : hosttest::lines(run.out)) {
        std::vector<std::string> columns = tableColumns(line);
        // rows.size() is the number the next row must carry, so rows are collected only in the
        // order 0, 1, 2 and so on. The heading starts with "#" and is passed over.
        if (columns.size() == 6 && columns[0] == std::to_string(rows.size())) rows.push_back(columns);
    }
    // A row that lacks a column was not collected, so it shows up here as a short count.
    ASSERT_EQ(rows.size(), expectedParameters().size()) << run.out;
    for (size_t i = 0; i < rows.size(); ++i) {
        const ExpectedParameter& parameter = expectedParameters()[i];
        EXPECT_EQ(rows[i][1], parameter.name);
        EXPECT_EQ(rows[i][5], parameter.defaultDisplay) << parameter.name;
    }
}

TEST(WithPlugin, MixZeroGivesTheInputBackUnchanged) {
    std::string dir = hosttest::makeTempDir();
    fx::host::Image expected;
    // The picture the host is told to render is also made here, from the same pattern name and
    // size, so the comparison needs no stored reference.
    ASSERT_TRUE(fx::host::makePattern("gradient", 320, 180, expected));
    for (bool powerOfTwo : {false, true}) {
        std::string out = dir + "/passthrough.png";
        std::vector<std::string> arguments = {"render",   PLUGIN_PATH, "--in",   "pattern:gradient",
                                              "--out",    out,         "--size", "320x180",
                                              "--frames", "2",         "--set",  "Mix=0"};
        if (powerOfTwo) arguments.push_back("--pot");
        hosttest::HostRun run = hosttest::runHost(arguments);
        // Both passes write to the same path. A failed second run has to stop here, or the first
        // pass's file would be read in its place and match.
        ASSERT_EQ(run.status, 0) << run.err;
        fx::host::Image written;
        std::string error;
        ASSERT_TRUE(fx::host::readPng(out, written, error)) << error;
        ASSERT_EQ(written.width, 320);
        ASSERT_EQ(written.height, 180);
        // There is no tolerance: one differing value fails the test, for either kind of texture.
        EXPECT_EQ(written.pixels, expected.pixels) << (powerOfTwo ? "power-of-two texture" : "exact texture");
        // The run has already succeeded by now, so this catches a state warning that came along
        // with exit status 0.
        EXPECT_EQ(run.err.find("left GL state changed"), std::string::npos) << run.err;
    }
    std::filesystem::remove_all(dir);
}

TEST(WithPlugin, UnknownNamesListTheValidOnes) {
    struct Case {
        const char* setting;
        const char* expected;
    };
    // The first setting names a parameter that does not exist, the second a real parameter with an
    // element it lacks. Each must be answered with the list for its own level.
    const Case cases[] = {
        {"Colour=1",
         "the parameters are \"Pixel Size\", \"Matrix\", \"Level\", \"Contrast\", \"BG Color\", "
         "\"Background\", \"Scanlines\", \"Mix\", \"Person\", \"Edge Soft\""},
        {"Matrix=Bayer 16x16", "its elements are \"Bayer 2x2\", \"Bayer 4x4\", \"Bayer 8x8\", \"Noise\""},
    };
    for (const Case& c : cases) {
        hosttest::HostRun run = hosttest::runHost(
            {"render", PLUGIN_PATH, "--in", "pattern:checker", "--out", "never.png", "--set", c.setting});
        EXPECT_EQ(run.status, 1);
        std::vector<std::string> lines = hosttest::lines(run.err);
        // The error must be the sole line on the error output, which also makes lines[0] the right
        // one to search.
        ASSERT_EQ(lines.size(), 1u) << run.err;
        EXPECT_NE(lines[0].find(c.expected), std::string::npos) << lines[0];
    }
}

}  // namespace
