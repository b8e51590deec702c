// Runs the ffgl-host executable as a user would and collects what it printed.
#pragma once

#include <string>
#include <vector>

namespace hosttest {

struct HostRun {
    int status = -1;  // exit status; -1 when it did not exit normally
    std::string out;
    std::string err;
};

HostRun runHost(const std::vector<std::string>& arguments);

// Lines of a text, without their line breaks.
std::vector<std::string> lines(const std::string& text);

// A fresh empty directory under the system's temporary folder.
std::string makeTempDir();

}  // namespace hosttest
