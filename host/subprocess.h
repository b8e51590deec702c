// Running a helper program (ffmpeg, ffprobe) with one pipe to or from it. The
// program gets its arguments as an array, never through a shell, so that file
// names with spaces, quotes or dollars pass unchanged. Its error output is kept
// aside and quoted when it fails.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>
#include <vector>

namespace fx::host {

enum class PipeDirection { FromChild, ToChild };

struct Subprocess {
    pid_t pid = -1;
    int pipe = -1;           // our end: the child's standard output or input
    FILE* errors = nullptr;  // the child's standard error
    std::string program;
};

// Starts argv[0], found on PATH. The child's other standard stream is /dev/null.
bool startSubprocess(const std::vector<std::string>& argv, PipeDirection direction, Subprocess& process,
                     std::string& error);
// Reads until `size` bytes or the end of the child's output; returns the count.
size_t readFromSubprocess(Subprocess& process, void* data, size_t size);
bool writeToSubprocess(Subprocess& process, const void* data, size_t size);
// Closes the pipe and waits; false (with the child's last error line) unless it exited with 0.
bool finishSubprocess(Subprocess& process, std::string& error);
// Ends a child whose remaining output is not wanted.
void stopSubprocess(Subprocess& process);

// Runs a program to completion and returns its standard output.
bool runAndCapture(const std::vector<std::string>& argv, std::string& output, std::string& error);

}  // namespace fx::host
