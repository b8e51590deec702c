#include "support/log_collector.h"

#include <mutex>

namespace zoqtest {

namespace {

std::mutex linesMutex;
std::vector<LogLine> lines;

}  // namespace

void collectLog(char* text) {
    std::lock_guard<std::mutex> lock(linesMutex);
    lines.push_back({text, std::this_thread::get_id()});
}

std::vector<LogLine> takeLog() {
    std::lock_guard<std::mutex> lock(linesMutex);
    std::vector<LogLine> taken;
    taken.swap(lines);
    return taken;
}

std::vector<std::string> loggedTexts() {
    std::lock_guard<std::mutex> lock(linesMutex);
    std::vector<std::string> texts;
    for (const LogLine& line : lines) texts.push_back(line.text);
    return texts;
}

void clearLog() {
    std::lock_guard<std::mutex> lock(linesMutex);
    lines.clear();
}

int countLogged(const std::string& text) {
    std::lock_guard<std::mutex> lock(linesMutex);
    int count = 0;
    for (const LogLine& line : lines) count += line.text == text;
    return count;
}

}  // namespace zoqtest
