// The log lines a test is shown: a sink to hand to the plugin's
// SetLogCallback or to fx::setLogSink that keeps every line it is given,
// with the thread it was given on. The sink may be called from any thread.
#pragma once

#include <string>
#include <thread>
#include <vector>

namespace zoqtest {

struct LogLine {
    std::string text;
    std::thread::id thread;
};

// The sink.
void collectLog(char* text);

// The lines collected since the last take or clear, oldest first; taking
// forgets them.
std::vector<LogLine> takeLog();
std::vector<std::string> loggedTexts();
void clearLog();
// How many of the lines collected read exactly `text`.
int countLogged(const std::string& text);

}  // namespace zoqtest
