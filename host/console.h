// What ffgl-host prints on stderr while it runs: the plugin's log lines and a
// progress line that is rewritten in place on a terminal. A log line first
// ends an open progress line, so that the two never run into each other.
#pragma once

#include <chrono>
#include <cstdint>

namespace fx::host {

// The sink handed to the plugin: prints "[plugin] TEXT" on a line of its own.
void pluginLogSink(char* text);

struct Progress {
    int64_t total = -1;  // -1: unknown
    std::chrono::steady_clock::time_point start;
    std::chrono::steady_clock::time_point firstFrame;  // the rate is measured from here
    std::chrono::steady_clock::time_point lastShown;
    bool shown = false;
};

void startProgress(Progress& progress, int64_t total);
// Shows "frame N/TOTAL, F fps, S s left" once the run has taken more than a
// second: in place several times a second on a terminal, every ten seconds as
// a line of its own otherwise.
void updateProgress(Progress& progress, int64_t done);
// Prints the final state (when shown at all) and ends the line.
void endProgress(Progress& progress, int64_t done);

}  // namespace fx::host
