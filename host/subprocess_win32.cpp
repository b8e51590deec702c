// On Windows ffgl-host reads and writes PNG pictures (and makes patterns) by
// itself; it runs no helper programs, so everything that needs ffmpeg or
// ffprobe (video, JPEG) fails with one message that says so.
#include "host/subprocess.h"

namespace fx::host {

namespace {

std::string notOnWindows(const std::string& program) {
    return "video and JPEG files need " + program +
           ", which ffgl-host runs on Linux only (on Windows: .png pictures and patterns)";
}

}  // namespace

bool startSubprocess(const std::vector<std::string>& argv, PipeDirection, Subprocess& process, std::string& error) {
    process = Subprocess{};
    error = notOnWindows(argv.at(0));
    return false;
}

size_t readFromSubprocess(Subprocess&, void*, size_t) { return 0; }

bool writeToSubprocess(Subprocess&, const void*, size_t) { return false; }

bool finishSubprocess(Subprocess& process, std::string& error) {
    error = notOnWindows(process.program.empty() ? "ffmpeg" : process.program);
    process = Subprocess{};
    return false;
}

void stopSubprocess(Subprocess& process) { process = Subprocess{}; }

bool runAndCapture(const std::vector<std::string>& argv, std::string& output, std::string& error) {
    output.clear();
    Subprocess process;
    return startSubprocess(argv, PipeDirection::FromChild, process, error);
}

}  // namespace fx::host
