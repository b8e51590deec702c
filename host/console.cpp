#include "host/console.h"

#include <unistd.h>

#include <cstdio>

namespace fx::host {

namespace {

// Process-wide because stderr is: true while a progress line has been printed
// on the terminal without its line break.
bool progressLineOpen = false;

void closeProgressLine() {
    if (progressLineOpen) std::fputc('\n', stderr);
    progressLineOpen = false;
}

double secondsSince(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point now) {
    return std::chrono::duration<double>(now - start).count();
}

void show(Progress& progress, int64_t done, std::chrono::steady_clock::time_point now, bool inPlace) {
    // The first frame carries the start-up (decoder, shader compilation), so
    // the rate counts from its end.
    double elapsed = secondsSince(progress.firstFrame, now);
    double rate = done > 1 && elapsed > 0.0 ? (done - 1) / elapsed : 0.0;
    char left[32] = "?";
    if (rate > 0.0) std::snprintf(left, sizeof left, "%.0f s", (progress.total - done) / rate);
    char line[160];
    if (progress.total > 0)
        std::snprintf(line, sizeof line, "frame %lld/%lld, %.1f fps, %s left", static_cast<long long>(done),
                      static_cast<long long>(progress.total), rate, left);
    else
        std::snprintf(line, sizeof line, "frame %lld, %.1f fps", static_cast<long long>(done), rate);
    if (inPlace) {
        std::fprintf(stderr, "\r%s\033[K", line);
        progressLineOpen = true;
    } else {
        std::fprintf(stderr, "%s\n", line);
    }
    std::fflush(stderr);
    progress.lastShown = now;
    progress.shown = true;
}

}  // namespace

void pluginLogSink(char* text) {
    if (!text) return;
    closeProgressLine();
    std::fprintf(stderr, "[plugin] %s\n", text);
}

void startProgress(Progress& progress, int64_t total) {
    progress = Progress{};
    progress.total = total;
    progress.start = std::chrono::steady_clock::now();
    progress.lastShown = progress.start;
}

void updateProgress(Progress& progress, int64_t done) {
    auto now = std::chrono::steady_clock::now();
    if (done == 1) progress.firstFrame = now;
    if (secondsSince(progress.start, now) < 1.0) return;
    bool terminal = isatty(STDERR_FILENO);
    double interval = terminal ? 0.25 : 10.0;
    if (progress.shown && secondsSince(progress.lastShown, now) < interval) return;
    show(progress, done, now, terminal);
}

void endProgress(Progress& progress, int64_t done) {
    if (progress.shown && isatty(STDERR_FILENO)) show(progress, done, std::chrono::steady_clock::now(), true);
    closeProgressLine();
}

}  // namespace fx::host
