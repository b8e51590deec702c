// Libraries that are not plugins, or plugins that refuse to work: one line
// and a non-zero exit, never a crash.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "host/console.h"
#include "host/plugin.h"
#include "run_host.h"

namespace {

std::string libcPath() {
    Dl_info info{};
    EXPECT_NE(dladdr(reinterpret_cast<void*>(&std::printf), &info), 0);
    return info.dli_fname ? info.dli_fname : "";
}

TEST(Loading, LibrariesWithoutTheExportsAreNotPlugins) {
    struct Case {
        std::string path;
        const char* expected;
    };
    const Case cases[] = {
        {libcPath(), "is not an FFGL plugin: it does not export plugMain and SetLogCallback"},
        {NOT_A_PLUGIN, "is not an FFGL plugin: it does not export plugMain and SetLogCallback"},
        {"/nonexistent/plugin.so", "cannot load /nonexistent/plugin.so"},
        {ZOQ_THIS_SOURCE, "cannot load"},  // a file that is no library at all
        {REFUSING_PLUGIN, "the plugin failed to initialise (function 34 failed)"},
    };
    for (const Case& c : cases) {
        fx::host::Plugin plugin;
        std::string error;
        EXPECT_FALSE(fx::host::loadPlugin(c.path, fx::host::pluginLogSink, plugin, error)) << c.path;
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
        EXPECT_EQ(plugin.library.handle, nullptr);
    }
}

TEST(Loading, TheCommandLineReportsOneLineAndFails) {
    struct Case {
        std::vector<std::string> arguments;
        int status;
        const char* expected;
    };
    const Case cases[] = {
        {{"info", NOT_A_PLUGIN}, 1, "is not an FFGL plugin"},
        {{"info", REFUSING_PLUGIN}, 1, "failed to initialise"},
        {{"render", REFUSING_PLUGIN, "--in", "pattern:gradient", "--out", "never.png"}, 1, "failed to initialise"},
        {{"render", NOT_A_PLUGIN, "--in", "pattern:gradient", "--out", "never.avi"}, 1, "the output is a .png"},
        {{"render", NOT_A_PLUGIN, "--in", "pattern:gradient"}, 2, "render needs --out OUTPUT"},
        {{"render", NOT_A_PLUGIN, "--in", "x", "--out", "y.png", "--frobnicate"}, 2, "unknown option \"--frobnicate\""},
        {{"paint"}, 2, "unknown command \"paint\""},
    };
    for (const Case& c : cases) {
        hosttest::HostRun run = hosttest::runHost(c.arguments);
        EXPECT_EQ(run.status, c.status) << c.arguments[0] << " " << c.arguments[1];
        std::vector<std::string> lines = hosttest::lines(run.err);
        ASSERT_EQ(lines.size(), 1u) << run.err;
        EXPECT_EQ(lines[0].rfind("ffgl-host: ", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find(c.expected), std::string::npos) << lines[0];
        EXPECT_EQ(run.out, "");
    }
}

TEST(Loading, HelpGoesToStandardOutput) {
    hosttest::HostRun run = hosttest::runHost({"--help"});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("ffgl-host render PLUGIN --in INPUT --out OUTPUT"), std::string::npos);
    EXPECT_NE(run.out.find("--offline"), std::string::npos) << "the help says how to export offline";
    EXPECT_EQ(run.err, "");
}

// The release's version comes from one file, which the archives are named by too.
TEST(Loading, VersionIsTheRelease) {
    std::ifstream file(ZOQ_VERSION_FILE);
    std::string version;
    ASSERT_TRUE(std::getline(file, version)) << ZOQ_VERSION_FILE;
    ASSERT_FALSE(version.empty());
    hosttest::HostRun run = hosttest::runHost({"--version"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "ffgl-host " + version + " (Zoq FX Bayer)\n");
}

}  // namespace
