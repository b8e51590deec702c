#include "fx/log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fx {

namespace {

constexpr size_t kMaxQueued = 32;

// Process-wide log channel state, shared by every instance of the plugin.
std::atomic<LogSink> logSink{nullptr};
std::atomic<std::thread::id> glThread{std::thread::id()};
std::mutex logMutex;
std::vector<std::string> logQueue;  // guarded by logMutex, oldest first
std::atomic<bool> logPending{false};

void deliver(const char* text) {
    LogSink sink = logSink.load();
    if (sink && text) sink(const_cast<char*>(text));
}

}  // namespace

void setLogSink(LogSink sink) { logSink.store(sink); }

void logMessage(const char* format, ...) {
    char text[kLogLineBytes];
    va_list args;
    va_start(args, format);
    const int written = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (written < 0) text[0] = '\0';

    if (glThread.load() == std::this_thread::get_id()) {
        deliver(text);
        return;
    }
    try {
        std::lock_guard<std::mutex> lock(logMutex);
        if (logQueue.size() < kMaxQueued) logQueue.emplace_back(text);
        logPending.store(true);
    } catch (...) {
        // A message that cannot be queued (no memory, lock failure) is dropped:
        // logging must never take the caller down.
    }
}

void flushLog() {
    glThread.store(std::this_thread::get_id());
    if (!logPending.load()) return;
    std::vector<std::string> taken;
    {
        std::lock_guard<std::mutex> lock(logMutex);
        taken.swap(logQueue);
        logPending.store(false);
    }
    // The host's sink is never called under our lock.
    for (const std::string& text : taken) deliver(text.c_str());
}

}  // namespace fx
