// The subject analysis as a live host drives it: the host's clock is the
// wall clock, frames come at the host's rate, and the analysis thread takes
// each picture when it is free. A real place (the palace front) with 0, 1, 3
// and 8 real people composed into it, 0.3 of the frame tall, is shown still
// for a while at each size, and what the analysis then keeps up is printed:
//
//   subject-live PHOTOS WALKWAY [--size WxH]... [--seconds S] [--host-rate FPS]
//
// For each size and number of people: the host's frames and the results a
// second, the analysis thread's CPU a second and a result, and the render
// thread's CPU a frame (the host's call; the software GL driver rasterises
// on threads of its own, as a GPU would). Like a host's swap, each frame
// waits while the one two before it is still being drawn.
// PHOTOS and WALKWAY are the folders fetch_test_photos.sh and
// fetch_walkway_clip.sh fill. The defaults: 640x360 and 1280x720, 6 s each,
// 60 frames a second.
#include <dirent.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <GL/glew.h>

#include "host/process_usage.h"
#include "support/headless_gl.h"
#include "support/people_places.h"
#include "support/subject_drive.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMissingInput = 77;
// Long enough for every person to be found and followed before the count.
constexpr double kSettleSeconds = 2.0;
// The name the analysis thread gives itself.
constexpr const char* kAnalysisThread = "zoq-analysis";

// The CPU time the thread named `name` has run, seconds (Linux's per-task
// scheduler statistics); 0 while there is no such thread.
double namedThreadCpuSeconds(const char* name) {
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return 0.0;
    double seconds = 0.0;
    while (const dirent* task = readdir(tasks)) {
        if (task->d_name[0] == '.') continue;
        const std::string folder = std::string("/proc/self/task/") + task->d_name;
        char comm[64] = {};
        if (FILE* file = std::fopen((folder + "/comm").c_str(), "r")) {
            if (!std::fgets(comm, sizeof comm, file)) comm[0] = 0;
            std::fclose(file);
        }
        comm[std::strcspn(comm, "\n")] = 0;
        if (std::strcmp(comm, name) != 0) continue;
        unsigned long long nanoseconds = 0;
        if (FILE* file = std::fopen((folder + "/schedstat").c_str(), "r")) {
            if (std::fscanf(file, "%llu", &nanoseconds) != 1) nanoseconds = 0;
            std::fclose(file);
        }
        seconds += static_cast<double>(nanoseconds) * 1e-9;
    }
    closedir(tasks);
    return seconds;
}

// How many frames a host's swap lets the GL driver run behind: at the end of
// each frame the host hands its work over, and its swap waits while the
// frame that many before is still being drawn. Without that wait a host
// loop outruns a software rasteriser, and the next read-back waits for
// every frame queued before it.
constexpr int kFramesInFlight = 2;

void swapThrottle(GLsync (&inFlight)[kFramesInFlight], int64_t frame) {
    GLsync& oldest = inFlight[frame % kFramesInFlight];
    if (oldest) {
        glClientWaitSync(oldest, GL_SYNC_FLUSH_COMMANDS_BIT, 1000000000);
        glDeleteSync(oldest);
    }
    oldest = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    glFlush();
}

// `count` people across the palace front, 0.3 of the frame tall.
zoqtest::PlaceCase crowd(int count) {
    zoqtest::PlaceCase c{"live", zoqtest::Place::Palace, false, {}};
    for (int i = 0; i < count; ++i)
        c.people.push_back(
            {i % zoqtest::Cutouts::kPeople, 0.3f, (static_cast<float>(i) + 0.5f) / static_cast<float>(count)});
    return c;
}

struct LiveFigures {
    double resultsPerSecond = 0.0;
    double analysisCpuPerSecond = 0.0;  // seconds of CPU a second
    double renderCpuPerFrame = 0.0;     // seconds
    double framesPerSecond = 0.0;       // the host's, as it kept them
    int people = 0;
};

bool runLive(const zoqtest::StagePicture& picture, double seconds, double hostRate, LiveFigures& figures,
             std::string& why) {
    zoqtest::SubjectDrive drive;
    if (!drive.create(picture.width, picture.height, false, why)) return false;
    drive.show(picture.texels.data());
    const Clock::time_point start = Clock::now();
    const auto since = [&](Clock::time_point t) { return std::chrono::duration<double>(t - start).count(); };
    double last = 0.0, renderCpu = 0.0, analysisStart = 0.0, countStart = 0.0;
    uint64_t resultsStart = 0;
    GLsync inFlight[kFramesInFlight] = {};
    int64_t frames = 0;
    bool counting = false;
    for (int64_t frame = 0;; ++frame) {
        const double now = since(Clock::now());
        if (now >= kSettleSeconds + seconds) break;
        if (!counting && now >= kSettleSeconds) {
            counting = true;
            countStart = now;
            resultsStart = drive.results();
            analysisStart = namedThreadCpuSeconds(kAnalysisThread);
        }
        const double cpu = fx::host::threadCpuSeconds();
        drive.frame(now, frame == 0 ? 1.0 / hostRate : now - last);
        if (counting) {
            renderCpu += fx::host::threadCpuSeconds() - cpu;
            ++frames;
        }
        swapThrottle(inFlight, frame);
        last = now;
        std::this_thread::sleep_until(
            start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>((frame + 1) / hostRate)));
    }
    const double elapsed = since(Clock::now()) - countStart;
    for (GLsync& fence : inFlight)
        if (fence) glDeleteSync(fence);
    const double analysisCpu = namedThreadCpuSeconds(kAnalysisThread) - analysisStart;
    figures.resultsPerSecond = static_cast<double>(drive.results() - resultsStart) / elapsed;
    figures.analysisCpuPerSecond = analysisCpu / elapsed;
    figures.renderCpuPerFrame = frames > 0 ? renderCpu / static_cast<double>(frames) : 0.0;
    figures.framesPerSecond = static_cast<double>(frames) / elapsed;
    figures.people = picture.figures;
    return true;
}

int usage() {
    std::fprintf(stderr, "usage: subject-live PHOTOS WALKWAY [--size WxH]... [--seconds S] [--host-rate FPS]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    const std::string photos = argv[1], walkway = argv[2];
    std::vector<std::pair<int, int>> sizes;
    double seconds = 6.0, hostRate = 60.0;
    for (int i = 3; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        int w = 0, h = 0;
        if (!std::strcmp(argv[i], "--size") && hasValue && std::sscanf(argv[i + 1], "%dx%d", &w, &h) == 2 && w >= 64 &&
            h >= 64 && w <= 4096 && h <= 4096) {
            sizes.emplace_back(w, h);
            ++i;
        } else if (!std::strcmp(argv[i], "--seconds") && hasValue) {
            seconds = std::atof(argv[++i]);
        } else if (!std::strcmp(argv[i], "--host-rate") && hasValue) {
            hostRate = std::atof(argv[++i]);
        } else {
            return usage();
        }
    }
    if (!(seconds >= 1.0 && seconds <= 600.0) || !(hostRate >= 1.0 && hostRate <= 240.0)) {
        std::fprintf(stderr, "the seconds are 1 to 600, the host's rate 1 to 240 frames a second\n");
        return 2;
    }
    if (sizes.empty()) sizes = {{640, 360}, {1280, 720}};

    zoqtest::Cutouts cutouts;
    std::string why;
    if (!cutouts.load(photos, why)) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return kMissingInput;
    }
    zoqtest::HeadlessGl gl;
    if (!gl.ok()) {
        std::fprintf(stderr, "no headless GL context: %s\n", gl.error());
        return 1;
    }
    std::printf(
        "subject-live: the palace front with people 0.3 of the frame tall, host at %g fps on the wall clock, "
        "%.0f s settling then %g s counted\n",
        hostRate, kSettleSeconds, seconds);
    std::printf("%-10s %7s %9s %10s %18s %16s %22s\n", "size", "people", "frames/s", "results/s", "analysis CPU ms/s",
                "ms CPU a result", "render CPU ms a frame");
    for (const auto& [width, height] : sizes)
        for (const int count : {0, 1, 3, 8}) {
            zoqtest::StagePicture picture;
            LiveFigures figures;
            if (!zoqtest::composePlace(crowd(count), cutouts, photos, walkway, width, height, picture, why)) {
                std::fprintf(stderr, "%s\n", why.c_str());
                return kMissingInput;
            }
            if (!runLive(picture, seconds, hostRate, figures, why)) {
                std::fprintf(stderr, "%s\n", why.c_str());
                return 1;
            }
            std::printf(
                "%4dx%-5d %7d %9.1f %10.1f %18.1f %16.2f %22.3f\n", width, height, figures.people,
                figures.framesPerSecond, figures.resultsPerSecond, figures.analysisCpuPerSecond * 1e3,
                figures.resultsPerSecond > 0 ? figures.analysisCpuPerSecond * 1e3 / figures.resultsPerSecond : 0.0,
                figures.renderCpuPerFrame * 1e3);
            std::fflush(stdout);
        }
    return 0;
}
