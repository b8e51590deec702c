// The command line and the resolution of parameter settings by name.
#include <gtest/gtest.h>

#include "host/command_line.h"
#include "host/parameter_settings.h"

namespace {

using fx::host::CommandLine;
using fx::host::FrameRate;
using fx::host::ParameterChange;
using fx::host::ParameterInfo;
using fx::host::ParameterSetting;

std::vector<std::string> render(std::vector<std::string> extra) {
    std::vector<std::string> arguments = {"render", "plugin.so", "--in", "in.png", "--out", "out.png"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return arguments;
}

struct BadCase {
    std::vector<std::string> arguments;
    const char* expected;  // part of the error
};

TEST(CommandLine, RejectsMalformedCommandLinesWithOneLine) {
    const BadCase cases[] = {
        {{"frob"}, "unknown command \"frob\""},
        {{"info"}, "info needs the plugin library"},
        {{"info", "a.so", "b.so"}, "info takes only the plugin library"},
        {{"render"}, "render needs the plugin library"},
        {{"render", "p.so", "--out", "o.png"}, "render needs --in INPUT"},
        {{"render", "p.so", "--in", "i.png"}, "render needs --out OUTPUT"},
        {{"render", "p.so", "--in"}, "--in needs a value"},
        {{"render", "p.so", "q.so", "--in", "i", "--out", "o.png"}, "unexpected argument \"q.so\""},
        {render({"--bogus"}), "unknown option \"--bogus\""},
        {render({"--bogus=1"}), "unknown option \"--bogus\""},
        {render({"--size", "0x10"}), "--size expects"},
        {render({"--size", "640"}), "--size expects"},
        {render({"--size", "640x"}), "--size expects"},
        {render({"--size", "20000x10"}), "--size expects"},
        {render({"--frames", "0"}), "--frames expects"},
        {render({"--frames", "2.5"}), "--frames expects"},
        {render({"--fps", "0"}), "--fps expects"},
        {render({"--fps", "30/0"}), "--fps expects"},
        {render({"--fps", "fast"}), "--fps expects"},
        {render({"--bpm", "0"}), "--bpm expects"},
        {render({"--bpm", "1000"}), "--bpm expects"},
        {render({"--set", "Mix"}), "--set expects NAME=VALUE"},
        {render({"--set", "=0.5"}), "--set expects NAME=VALUE"},
        {render({"--set-at", "Mix=0.5"}), "--set-at expects SECONDS:NAME=VALUE"},
        {render({"--set-at", "x:Mix=0.5"}), "--set-at expects SECONDS:NAME=VALUE"},
        {render({"--set-at", "-1:Mix=0.5"}), "--set-at expects SECONDS:NAME=VALUE"},
        {render({"--set-at", "2:Mix"}), "--set-at expects SECONDS:NAME=VALUE"},
        {render({"--set-at", "nan:Mix=1"}), "--set-at expects SECONDS:NAME=VALUE"},
        {{"bench"}, "bench needs the plugin library"},
        {{"bench", "p.so", "q.so"}, "unexpected argument \"q.so\""},
        {{"bench", "p.so", "--out", "o.png"}, "unknown option \"--out\""},
        {{"bench", "p.so", "--compare"}, "unknown option \"--compare\""},
        {{"bench", "p.so", "--seconds"}, "--seconds needs a value"},
        {{"bench", "p.so", "--size", "15x100"}, "--size expects WIDTHxHEIGHT (16 to 16384 each)"},
        {{"bench", "p.so", "--size", "640x20000"}, "--size expects"},
        {{"bench", "p.so", "--seconds", "0"}, "--seconds expects"},
        {{"bench", "p.so", "--fps", "-1"}, "--fps expects"},
        {{"bench", "p.so", "--set", "Mix"}, "--set expects NAME=VALUE"},
        {{"--version", "p.so"}, "--version takes nothing more"},
        {{"bench", "p.so", "--offline"}, "unknown option \"--offline\""},
        {render({"--gl", "3.3"}), "--gl expects 4.1 or 4.1-fc"},
        {{"bench", "p.so", "--gl", "4.1fc"}, "--gl expects 4.1 or 4.1-fc"},
    };
    for (const BadCase& bad : cases) {
        CommandLine commandLine;
        std::string error;
        std::string joined;
        for (const std::string& argument : bad.arguments) joined += argument + " ";
        EXPECT_FALSE(fx::host::parseCommandLine(bad.arguments, commandLine, error)) << joined;
        EXPECT_NE(error.find(bad.expected), std::string::npos) << joined << "gave: " << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
}

TEST(CommandLine, ReadsEveryRenderOption) {
    CommandLine commandLine;
    std::string error;
    ASSERT_TRUE(fx::host::parseCommandLine({"render",       "--in",
                                            "clip one.mp4", "my plugin.so",
                                            "--out=out/",   "--size",
                                            "640x360",      "--frames=12",
                                            "--fps",        "30000/1001",
                                            "--bpm",        "128",
                                            "--compare",    "--pot",
                                            "--set",        "Matrix=Bayer 8x8",
                                            "--set-at",     "2.5:BG Color=Blue",
                                            "--set",        "Odd=a:b=c",
                                            "--offline",    "--gl",
                                            "4.1-fc"},
                                           commandLine, error))
        << error;
    const fx::host::RenderOptions& options = commandLine.render;
    EXPECT_EQ(commandLine.command, fx::host::Command::Render);
    EXPECT_EQ(options.plugin, "my plugin.so");
    EXPECT_EQ(options.input, "clip one.mp4");
    EXPECT_EQ(options.output, "out/");
    EXPECT_EQ(options.width, 640);
    EXPECT_EQ(options.height, 360);
    EXPECT_EQ(options.frames, 12);
    EXPECT_EQ(options.rate.numerator, 30000);
    EXPECT_EQ(options.rate.denominator, 1001);
    EXPECT_EQ(options.bpm, 128.0f);
    EXPECT_TRUE(options.compare);
    EXPECT_TRUE(options.powerOfTwoTexture);
    EXPECT_TRUE(options.offline);
    EXPECT_EQ(options.gl, fx::host::GlFlavour::Core41ForwardCompatible);
    ASSERT_EQ(options.settings.size(), 3u);
    EXPECT_EQ(options.settings[0].time, 0.0);
    EXPECT_EQ(options.settings[0].name, "Matrix");
    EXPECT_EQ(options.settings[0].value, "Bayer 8x8");
    EXPECT_EQ(options.settings[1].time, 2.5);
    EXPECT_EQ(options.settings[1].name, "BG Color");
    EXPECT_EQ(options.settings[1].value, "Blue");
    EXPECT_EQ(options.settings[2].name, "Odd");
    EXPECT_EQ(options.settings[2].value, "a:b=c");
}

TEST(CommandLine, ReadsEveryBenchOption) {
    CommandLine commandLine;
    std::string error;
    ASSERT_TRUE(fx::host::parseCommandLine({"bench", "--size", "640x360", "p.so", "--seconds=2.5", "--fps", "50",
                                            "--in", "me.png", "--trace", "t.csv", "--set", "Matrix=Bayer 8x8"},
                                           commandLine, error))
        << error;
    const fx::host::BenchOptions& options = commandLine.bench;
    EXPECT_EQ(commandLine.command, fx::host::Command::Bench);
    EXPECT_EQ(options.plugin, "p.so");
    EXPECT_EQ(options.input, "me.png");
    EXPECT_EQ(options.width, 640);
    EXPECT_EQ(options.height, 360);
    EXPECT_EQ(options.seconds, 2.5);
    EXPECT_EQ(options.fps, 50.0);
    EXPECT_EQ(options.trace, "t.csv");
    ASSERT_EQ(options.settings.size(), 1u);
    EXPECT_EQ(options.settings[0].name, "Matrix");
    EXPECT_EQ(options.settings[0].value, "Bayer 8x8");

    ASSERT_TRUE(fx::host::parseCommandLine({"bench", "p.so"}, commandLine, error)) << error;
    EXPECT_EQ(commandLine.bench.width, 1920);
    EXPECT_EQ(commandLine.bench.height, 1080);
    EXPECT_EQ(commandLine.bench.seconds, 10.0);
    EXPECT_EQ(commandLine.bench.fps, 0.0);
    EXPECT_TRUE(commandLine.bench.input.empty());
}

TEST(CommandLine, DefaultsLeaveTheChoiceToTheInput) {
    CommandLine commandLine;
    std::string error;
    ASSERT_TRUE(fx::host::parseCommandLine(render({}), commandLine, error)) << error;
    EXPECT_EQ(commandLine.render.width, 0);
    EXPECT_EQ(commandLine.render.frames, 0);
    EXPECT_FALSE(fx::host::validFrameRate(commandLine.render.rate));
    EXPECT_EQ(commandLine.render.bpm, 120.0f);
    EXPECT_FALSE(commandLine.render.compare);
    EXPECT_FALSE(commandLine.render.offline) << "a live run unless asked";
}

TEST(CommandLine, HelpAndInfo) {
    CommandLine commandLine;
    std::string error;
    for (std::vector<std::string> help :
         {std::vector<std::string>{}, {"--help"}, {"help"}, {"render", "-h"}, {"bench", "p.so", "--help"}}) {
        ASSERT_TRUE(fx::host::parseCommandLine(help, commandLine, error));
        EXPECT_EQ(commandLine.command, fx::host::Command::Help);
    }
    ASSERT_TRUE(fx::host::parseCommandLine({"--version"}, commandLine, error));
    EXPECT_EQ(commandLine.command, fx::host::Command::Version);
    ASSERT_TRUE(fx::host::parseCommandLine({"info", "plugin.so"}, commandLine, error));
    EXPECT_EQ(commandLine.command, fx::host::Command::Info);
    EXPECT_EQ(commandLine.plugin, "plugin.so");
}

TEST(FrameRate, ParsesWholeDecimalAndFractionalRates) {
    struct Case {
        const char* text;
        bool ok;
        int64_t numerator, denominator;
    };
    const Case cases[] = {{"30", true, 30, 1},  {"29.97", true, 2997, 100}, {"30000/1001", true, 30000, 1001},
                          {"0.5", true, 5, 10}, {"0", false, 0, 0},         {"25/0", false, 0, 0},
                          {"-30", false, 0, 0}, {"30fps", false, 0, 0},     {"", false, 0, 0},
                          {"1.", false, 0, 0},  {"5000", false, 0, 0},      {"1/2/3", false, 0, 0}};
    for (const Case& c : cases) {
        FrameRate rate;
        EXPECT_EQ(fx::host::parseFrameRate(c.text, rate), c.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(rate.numerator, c.numerator) << c.text;
        EXPECT_EQ(rate.denominator, c.denominator) << c.text;
    }
    FrameRate ntsc{30000, 1001};
    EXPECT_DOUBLE_EQ(fx::host::frameTime(ntsc, 30000), 1001.0);
    EXPECT_EQ(fx::host::frameRateText(ntsc), "30000/1001");
}

// A plugin's parameters as the host has read them: two standard, two options,
// one text parameter.
std::vector<ParameterInfo> parameters() {
    std::vector<ParameterInfo> list(5);
    list[0] = {0, "Pixel Size", ffgl::TypeStandard, "Look", 0.3f, 0.0f, 1.0f, {}};
    list[1] = {1,
               "Matrix",
               ffgl::TypeOption,
               "Look",
               1.0f,
               0.0f,
               1.0f,
               {{"Bayer 2x2", 0.0f}, {"Bayer 4x4", 1.0f}, {"Bayer 8x8", 2.0f}, {"Noise", 3.0f}}};
    list[2] = {2, "Mix", ffgl::TypeStandard, "Mix", 1.0f, 0.0f, 1.0f, {}};
    list[3] = {3, "Shift", ffgl::TypeStandard, "", 0.0f, -2.0f, 2.0f, {}};
    list[4] = {4, "Caption", ffgl::TypeText, "", 0.0f, 0.0f, 1.0f, {}};
    return list;
}

ParameterSetting setting(double time, const char* name, const char* value) {
    ParameterSetting result;
    result.time = time;
    result.name = name;
    result.value = value;
    return result;
}

TEST(ParameterSettings, ResolvesNamesElementsAndNumbers) {
    std::vector<ParameterChange> changes;
    std::string error;
    ASSERT_TRUE(fx::host::resolveSettings(
        parameters(),
        {setting(3, "Mix", "0.25"), setting(0, "Matrix", "Bayer 8x8"), setting(1, "matrix", "noise"),
         setting(0, "pixel size", "1"), setting(1, "Matrix", "0"), setting(0, "Shift", "-1.5")},
        changes, error))
        << error;
    // Ordered by time; the command line's order within one time.
    struct Expected {
        double time;
        uint32_t index;
        float value;
    };
    const Expected expected[] = {{0, 1, 2.0f}, {0, 0, 1.0f}, {0, 3, -1.5f}, {1, 1, 3.0f}, {1, 1, 0.0f}, {3, 2, 0.25f}};
    ASSERT_EQ(changes.size(), std::size(expected));
    for (size_t i = 0; i < changes.size(); ++i) {
        EXPECT_EQ(changes[i].time, expected[i].time) << i;
        EXPECT_EQ(changes[i].index, expected[i].index) << i;
        EXPECT_EQ(changes[i].value, expected[i].value) << i;
    }
}

TEST(ParameterSettings, ErrorsListWhatIsValid) {
    const BadCase cases[] = {
        {{"Colour", "1"},
         "unknown parameter \"Colour\"; the parameters are \"Pixel Size\", \"Matrix\", \"Mix\", \"Shift\", "
         "\"Caption\""},
        {{"Matrix", "Bayer 16x16"},
         "parameter \"Matrix\" has no element \"Bayer 16x16\"; its elements are \"Bayer 2x2\", \"Bayer 4x4\", "
         "\"Bayer 8x8\", \"Noise\" (or their index, 0 to 3)"},
        {{"Matrix", "4"}, "has no element \"4\""},
        {{"Matrix", "1.5"}, "has no element \"1.5\""},
        {{"Mix", "1.5"}, "parameter \"Mix\" takes a number from 0 to 1, not \"1.5\""},
        {{"Mix", "half"}, "parameter \"Mix\" takes a number from 0 to 1, not \"half\""},
        {{"Mix", ""}, "takes a number from 0 to 1"},
        {{"Shift", "3"}, "takes a number from -2 to 2"},
        {{"Caption", "hello"}, "parameter \"Caption\" takes text, which this host does not set"},
    };
    for (const BadCase& bad : cases) {
        std::vector<ParameterChange> changes;
        std::string error;
        ParameterSetting typed = setting(0, bad.arguments[0].c_str(), bad.arguments[1].c_str());
        EXPECT_FALSE(fx::host::resolveSettings(parameters(), {typed}, changes, error));
        EXPECT_NE(error.find(bad.expected), std::string::npos) << error;
    }
}

}  // namespace
