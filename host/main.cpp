// ffgl-host: a command-line FFGL 2.x host (see usageText in command_line.cpp).
#include <cstdio>
#include <string>
#include <vector>

#include "host/command_line.h"
#include "host/commands.h"

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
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
        case fx::host::Command::Version:
            std::printf("ffgl-host %s (Zoq FX Bayer)\n", ZOQ_VERSION);
            return 0;
        case fx::host::Command::Info:
            return fx::host::runInfo(commandLine.plugin);
        case fx::host::Command::Render:
            return fx::host::runRender(commandLine.render);
        case fx::host::Command::Bench:
            return fx::host::runBench(commandLine.bench);
    }
    return 1;
}
