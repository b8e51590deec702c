// ffgl-host: a command-line FFGL 2.x host (see usageText in command_line.cpp).
#include <cstdio>
#include <string>
#include <vector>

#include "host/bench_command.h"
#include "host/command_line.h"
#include "host/commands.h"

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    bool help = false;
    for (const std::string& argument : arguments) help = help || argument == "--help" || argument == "-h";
    if (!help && !arguments.empty() && arguments[0] == "bench") {
        fx::host::BenchOptions options;
        std::string error;
        if (!fx::host::parseBench(arguments, options, error)) {
            fx::host::printError(error);
            return 2;
        }
        return fx::host::runBench(options);
    }
    fx::host::CommandLine commandLine;
    std::string error;
    if (!fx::host::parseCommandLine(arguments, commandLine, error)) {
        fx::host::printError(error);
        return 2;
    }
    switch (commandLine.command) {
        case fx::host::Command::Help:
            std::fputs(fx::host::usageText(), stdout);
            std::fputs(fx::host::benchHelpText(), stdout);
            return 0;
        case fx::host::Command::Info:
            return fx::host::runInfo(commandLine.plugin);
        case fx::host::Command::Render:
            return fx::host::runRender(commandLine.render);
    }
    return 1;
}
