// ffgl-host bench: the plugin under load, measured from outside through its
// exports only (method in benchHelpText).
#include "host/bench_command.h"

#include <GL/glew.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <ctime>
#include <thread>

#include "host/commands.h"
#include "host/console.h"
#include "host/gl_context.h"
#include "host/gl_frame.h"
#include "host/image.h"
#include "host/parameter_settings.h"
#include "host/plugin.h"

namespace fx::host {

namespace {

using Clock = std::chrono::steady_clock;

// The photograph fills this much of the frame height; the rest is grey.
constexpr double kPhotoHeight = 0.8;
// Pan speed in frame widths per second.
constexpr double kPanSpeed = 0.6;
// Before panning the photograph stands still this long: the analysis loads
// its networks and the still frames calibrate where the mask's edge lies.
constexpr double kStillSeconds = 2.0;
// Rows of the photograph (fractions of its height, from the top) that cross
// the performer's hair against the backdrop: a clean, person-only edge.
constexpr double kEdgeRows[] = {0.14, 0.16, 0.18, 0.20, 0.22};
// A figure run at least this long marks the edge.
constexpr int kEdgeRun = 8;
// Frames further back than this are not searched for the capture of a mask.
constexpr double kLatencySearchSeconds = 1.0;

struct FrameRecord {
    double time = 0.0;  // seconds from the start of the mode
    int photoLeft = 0;  // input column of the photograph's left edge
    bool panning = false;
    double callSeconds = 0.0;     // plugMain(ProcessOpenGL) alone
    double callCpuSeconds = 0.0;  // of which the render thread ran on a core
    double frameSeconds = 0.0;    // the whole iteration: upload, call, read-back
    int edge = -1;                // output column of the figure's left edge; -1: none
};

// The input: the photograph on grey, one strip wider than the frame by the
// pan range, so that every position is one upload with a row length.
struct PanStrip {
    std::vector<uint8_t> pixels;  // bottom row first, premultiplied (opaque)
    int width = 0;
    int photoWidth = 0;
    int photoTop = 0;  // frame row of the photograph's top row, from the top
    int photoHeight = 0;
    int range = 0;  // photoLeft runs 0 .. range
};

bool makeStrip(const std::string& path, int width, int height, PanStrip& strip, std::string& error) {
    Image photo;
    if (!readPng(path, photo, error)) return false;
    strip.photoHeight = std::max(16, int(std::lround(kPhotoHeight * height)));
    strip.photoWidth = std::max(16, int(std::lround(double(photo.width) * strip.photoHeight / photo.height)));
    strip.range = width - strip.photoWidth;
    if (strip.range < width / 4) {
        error = "the frame is too narrow for the photograph to travel; use a wider --size";
        return false;
    }
    Image scaled = resizeImage(photo, strip.photoWidth, strip.photoHeight);
    premultiply(scaled);
    strip.width = width + strip.range;
    strip.photoTop = (height - strip.photoHeight) / 2;
    strip.pixels.assign(size_t(strip.width) * height * 4, 0);
    for (size_t i = 0; i < strip.pixels.size(); i += 4) {
        strip.pixels[i] = strip.pixels[i + 1] = strip.pixels[i + 2] = 110;
        strip.pixels[i + 3] = 255;
    }
    for (int y = 0; y < strip.photoHeight; ++y) {
        const int row = height - 1 - (strip.photoTop + y);
        uint8_t* to = &strip.pixels[(size_t(row) * strip.width + strip.range) * 4];
        const uint8_t* from = &scaled.pixels[size_t(y) * strip.photoWidth * 4];
        for (int x = 0; x < strip.photoWidth; ++x) {
            // Opaque: the host's frame has no holes.
            to[x * 4 + 0] = from[x * 4 + 0];
            to[x * 4 + 1] = from[x * 4 + 1];
            to[x * 4 + 2] = from[x * 4 + 2];
            to[x * 4 + 3] = 255;
        }
    }
    return true;
}

void uploadPanned(const InputTexture& texture, const PanStrip& strip, int photoLeft) {
    const int start = strip.range - photoLeft;
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    glBindTexture(GL_TEXTURE_2D, texture.id);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, strip.width);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, texture.width, texture.height, GL_RGBA, GL_UNSIGNED_BYTE,
                    &strip.pixels[size_t(start) * 4]);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
}

// The look draws the performer in two grey dither tones and the rest in a
// saturated background colour, so a pixel of low chroma is figure.
bool isFigure(const uint8_t* p) {
    const int high = std::max({p[0], p[1], p[2]}), low = std::min({p[0], p[1], p[2]});
    return high - low < 48;
}

int rowEdge(const std::vector<uint8_t>& row, int width) {
    int run = 0;
    for (int x = 0; x < width; ++x) {
        run = isFigure(&row[size_t(x) * 4]) ? run + 1 : 0;
        if (run == kEdgeRun) return x - kEdgeRun + 1;
    }
    return -1;
}

// The median edge over the sampled rows, -1 when most rows have none.
int figureEdge(const OutputTarget& output, const PanStrip& strip, std::vector<uint8_t>& row) {
    std::vector<int> edges;
    row.resize(size_t(output.width) * 4);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, output.framebuffer);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    for (double fraction : kEdgeRows) {
        const int fromTop = strip.photoTop + int(fraction * strip.photoHeight);
        glReadPixels(0, output.height - 1 - fromTop, output.width, 1, GL_RGBA, GL_UNSIGNED_BYTE, row.data());
        const int edge = rowEdge(row, output.width);
        if (edge >= 0) edges.push_back(edge);
    }
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    if (edges.size() * 2 <= std::size(kEdgeRows)) return -1;
    std::sort(edges.begin(), edges.end());
    return edges[edges.size() / 2];
}

double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

double residentMegabytes() {
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0.0;
    long pages = 0, resident = 0;
    const int read = std::fscanf(f, "%ld %ld", &pages, &resident);
    std::fclose(f);
    return read == 2 ? double(resident) * 4096.0 / 1e6 : 0.0;
}

double peakResidentMegabytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 6, "VmHWM:") == 0) return std::atof(line.c_str() + 6) * 1024.0 / 1e6;
    return 0.0;
}

double quantile(std::vector<double> values, double q) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, size_t(std::ceil(q * values.size())) - (q > 0 ? 1 : 0));
    return values[index];
}

double mean(const std::vector<double>& values) {
    double sum = 0.0;
    for (double v : values) sum += v;
    return values.empty() ? 0.0 : sum / values.size();
}

struct ModeResult {
    std::string name;
    int64_t frames = 0;
    double seconds = 0.0;
    std::vector<double> calls, callCpu, frameTimes;
    // Analysis, AI Person only.
    bool measured = false;
    int steps = 0;
    std::vector<double> latencies, latencyFrames;
    double bias = 0.0;
    double residentBefore = 0.0, residentAfter = 0.0;
};

// Frames whose mask edge moved by more than this are the first to show a new
// result: successive captures lie at least 1/30 s apart, so their edges at
// least speed / 30 pixels.
int stepThreshold(int width) { return std::max(6, int(0.4 * kPanSpeed * width / 30.0)); }

// Which frame's picture the mask of frame f was made from: the most recent
// earlier panning frame whose photograph stood where the mask's edge says,
// less the still frames' offset between mask edge and photograph.
int captureFrame(const std::vector<FrameRecord>& frames, size_t f, double bias, int width, int previousCapture) {
    const double position = frames[f].edge - bias;
    int best = -1;
    double bestDistance = 1e9;
    // Each result comes from a later picture than the one before it.
    for (size_t c = f + 1; c-- > 0 && int(c) > previousCapture;) {
        if (frames[f].time - frames[c].time > kLatencySearchSeconds || !frames[c].panning) break;
        const double distance = std::fabs(frames[c].photoLeft - position);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = int(c);
        }
        // Past the capture within this sweep: the photograph only moves right.
        if (c + 1 <= f && frames[c].photoLeft < position && frames[c + 1].photoLeft >= position) break;
    }
    // Too far from any frame's position: an edge the look drew elsewhere.
    return bestDistance <= std::max(24.0, kPanSpeed * width / 60.0) ? best : -1;
}

void analyse(const std::vector<FrameRecord>& frames, int width, ModeResult& result) {
    // Offset of the mask's edge from the photograph's, from the last second of
    // still frames (their masks are of the same still picture).
    std::vector<double> offsets;
    for (const FrameRecord& r : frames)
        if (!r.panning && r.edge >= 0 && r.time >= kStillSeconds - 1.0) offsets.push_back(r.edge - r.photoLeft);
    if (offsets.size() < 3) return;
    result.bias = quantile(offsets, 0.5);
    result.measured = true;
    const int threshold = stepThreshold(width);
    int previousCapture = -1;
    for (size_t f = 1; f < frames.size(); ++f) {
        const FrameRecord& now = frames[f];
        const FrameRecord& before = frames[f - 1];
        if (!now.panning || !before.panning || now.edge < 0 || before.edge < 0) continue;
        if (std::abs(now.edge - before.edge) < threshold) continue;
        ++result.steps;
        const int c = captureFrame(frames, f, result.bias, width, previousCapture);
        if (c < 0) continue;
        previousCapture = c;
        result.latencies.push_back(now.time - frames[size_t(c)].time);
        result.latencyFrames.push_back(double(f) - c);
    }
}

struct Bench {
    Plugin plugin;
    GlContext gl;
    InputTexture input;
    OutputTarget output;
    PanStrip strip;
    std::vector<ParameterChange> changes;
    int personIndex = -1;
};

bool runMode(const BenchOptions& options, Bench& bench, const char* mode, float personValue, ModeResult& result,
             std::vector<FrameRecord>& frames, std::string& error) {
    result.name = mode;
    result.residentBefore = residentMegabytes();
    void* instance = nullptr;
    if (!instantiate(bench.plugin, uint32_t(options.width), uint32_t(options.height), instance, error)) return false;
    bool ok = true;
    for (const ParameterChange& change : bench.changes)
        ok = ok && setParameter(bench.plugin, instance, change.index, change.value, error);
    if (ok && bench.personIndex >= 0)
        ok = setParameter(bench.plugin, instance, uint32_t(bench.personIndex), personValue, error);

    const bool person = std::string(mode) != "Whole Frame";
    const double speed = kPanSpeed * options.width;
    std::vector<uint8_t> row;
    frames.clear();
    const Clock::time_point start = Clock::now();
    Clock::time_point panStart{};
    for (int64_t frame = 0; ok; ++frame) {
        const Clock::time_point frameStart = Clock::now();
        const double time = std::chrono::duration<double>(frameStart - start).count();
        if (time >= kStillSeconds + options.seconds) break;
        FrameRecord record;
        record.time = time;
        record.panning = time >= kStillSeconds;
        record.photoLeft = bench.strip.range / 2;
        if (record.panning) {
            if (panStart == Clock::time_point{}) panStart = frameStart;
            const double travelled = speed * (time - kStillSeconds) + bench.strip.range / 2;
            record.photoLeft = int(std::fmod(travelled, bench.strip.range + 1.0));
        }
        uploadPanned(bench.input, bench.strip, record.photoLeft);
        if (bench.plugin.description.supportsSetTime == ffgl::kTrue &&
            !setHostTime(bench.plugin, instance, time, error))
            ok = false;
        beginFrame(bench.output);
        const double cpuStart = threadCpuSeconds();
        const Clock::time_point callStart = Clock::now();
        ok = ok && processFrame(bench.plugin, instance, textureRecord(bench.input), bench.output.framebuffer, error);
        record.callSeconds = std::chrono::duration<double>(Clock::now() - callStart).count();
        record.callCpuSeconds = threadCpuSeconds() - cpuStart;
        // Read in both modes, so that both loops do the same work.
        const int edge = figureEdge(bench.output, bench.strip, row);
        record.edge = person ? edge : -1;
        record.frameSeconds = std::chrono::duration<double>(Clock::now() - frameStart).count();
        frames.push_back(record);
        if (options.fps > 0.0)
            std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(
                                                      std::chrono::duration<double>((frame + 1) / options.fps)));
    }
    result.residentAfter = residentMegabytes();
    deinstantiate(bench.plugin, instance);
    if (!ok) return false;
    for (const FrameRecord& r : frames) {
        if (!r.panning) continue;
        ++result.frames;
        result.calls.push_back(r.callSeconds);
        result.callCpu.push_back(r.callCpuSeconds);
        result.frameTimes.push_back(r.frameSeconds);
    }
    result.seconds = std::chrono::duration<double>(Clock::now() - panStart).count();
    if (person) analyse(frames, options.width, result);
    return true;
}

void writeTrace(std::ofstream& trace, const std::string& mode, const std::vector<FrameRecord>& frames) {
    for (size_t i = 0; i < frames.size(); ++i) {
        const FrameRecord& r = frames[i];
        trace << '"' << mode << "\"," << i << ',' << r.time << ',' << r.panning << ',' << r.photoLeft << ',' << r.edge
              << ',' << r.callSeconds * 1e3 << ',' << r.callCpuSeconds * 1e3 << ',' << r.frameSeconds * 1e3 << '\n';
    }
}

void printMode(const ModeResult& r) {
    std::printf("\n%s: %lld frames in %.2f s of panning\n", r.name.c_str(), static_cast<long long>(r.frames),
                r.seconds);
    std::printf("  frames per second          %8.1f\n", r.seconds > 0 ? r.frames / r.seconds : 0.0);
    std::printf("  ProcessOpenGL call (ms)    mean %7.3f   p99 %7.3f   worst %7.3f\n", mean(r.calls) * 1e3,
                quantile(r.calls, 0.99) * 1e3, quantile(r.calls, 1.0) * 1e3);
    std::printf("  ... on the render thread's CPU mean %7.3f   p99 %7.3f   worst %7.3f\n", mean(r.callCpu) * 1e3,
                quantile(r.callCpu, 0.99) * 1e3, quantile(r.callCpu, 1.0) * 1e3);
    std::printf("  whole frame (ms)           mean %7.3f   p99 %7.3f   worst %7.3f\n", mean(r.frameTimes) * 1e3,
                quantile(r.frameTimes, 0.99) * 1e3, quantile(r.frameTimes, 1.0) * 1e3);
    if (r.name != "Whole Frame") {
        if (!r.measured) {
            std::printf("  analysis                   no mask edge seen on the still photograph: not measured\n");
        } else {
            std::printf("  analysis results/s         %8.1f   (%d new masks; mask edge %+.0f px from the photo's)\n",
                        r.seconds > 0 ? r.steps / r.seconds : 0.0, r.steps, r.bias);
            std::printf(
                "  capture-to-mask latency    mean %6.1f ms (%.1f frames)   median %6.1f ms   worst %6.1f ms"
                "   (%zu of %d matched)\n",
                mean(r.latencies) * 1e3, mean(r.latencyFrames), quantile(r.latencies, 0.5) * 1e3,
                quantile(r.latencies, 1.0) * 1e3, r.latencies.size(), r.steps);
        }
    }
    std::printf("  resident set (MB)          %.1f before instantiation, %.1f at the end: %+.1f\n", r.residentBefore,
                r.residentAfter, r.residentAfter - r.residentBefore);
}

int findPerson(const PluginDescription& description, float& aiPerson, float& wholeFrame) {
    for (const ParameterInfo& p : description.parameters) {
        if (p.name != "Person") continue;
        for (const OptionElement& e : p.elements) {
            if (e.name == "AI Person") aiPerson = e.value;
            if (e.name == "Whole Frame") wholeFrame = e.value;
        }
        return int(p.index);
    }
    return -1;
}

bool runBenchModes(const BenchOptions& options, Bench& bench, std::string& error) {
    if (!loadPlugin(options.plugin, pluginLogSink, bench.plugin, error)) return false;
    if (!resolveSettings(bench.plugin.description.parameters, options.settings, bench.changes, error)) return false;
    const std::string input = options.input.empty() ? ZOQ_BENCH_PICTURE : options.input;
    if (!makeStrip(input, options.width, options.height, bench.strip, error)) return false;
    if (!createGlContext(bench.gl, error) ||
        !createInputTexture(bench.input, options.width, options.height, false, error) ||
        !createOutputTarget(bench.output, options.width, options.height, error))
        return false;

    float aiPerson = 1.0f, wholeFrame = 3.0f;
    bench.personIndex = findPerson(bench.plugin.description, aiPerson, wholeFrame);
    bool personGiven = false;
    for (const ParameterChange& change : bench.changes)
        personGiven = personGiven || int(change.index) == bench.personIndex;
    struct Mode {
        const char* name;
        float value;
    };
    std::vector<Mode> modes;
    if (bench.personIndex < 0 || personGiven) {
        modes.push_back({"as set", 0.0f});
        bench.personIndex = -1;
    } else {
        modes.push_back({"AI Person", aiPerson});
        modes.push_back({"Whole Frame", wholeFrame});
    }

    std::printf("ffgl-host bench: %s at %dx%d, %s, %.0f s still then %.1f s panning at %.0f px/s per mode\n",
                bench.plugin.description.name.c_str(), options.width, options.height,
                options.fps > 0 ? ("paced at " + std::to_string(options.fps) + " fps").c_str() : "as fast as possible",
                kStillSeconds, options.seconds, kPanSpeed * options.width);
    std::ofstream trace;
    if (!options.trace.empty()) {
        trace.open(options.trace);
        if (!trace) {
            error = "cannot write " + options.trace;
            return false;
        }
        trace << "mode,frame,time_s,panning,photo_left,mask_edge,call_ms,call_cpu_ms,frame_ms\n";
    }
    std::vector<ModeResult> results;
    std::vector<FrameRecord> frames;
    for (const Mode& mode : modes) {
        ModeResult result;
        if (!runMode(options, bench, mode.name, mode.value, result, frames, error)) return false;
        printMode(result);
        if (trace) writeTrace(trace, mode.name, frames);
        results.push_back(result);
    }
    if (results.size() == 2 && !results[1].calls.empty()) {
        const double ratio = quantile(results[0].calls, 0.99) / quantile(results[1].calls, 0.99);
        std::printf("\np99 ProcessOpenGL, AI Person / Whole Frame: %.3f\n", ratio);
    }
    std::printf("peak resident set of the process: %.1f MB\n", peakResidentMegabytes());
    return true;
}

}  // namespace

const char* benchHelpText() {
    return R"(
bench   renders as fast as it can (or at --fps) and measures the plugin from
        outside, first with "Person" at "AI Person", then at "Whole Frame" (only
        the given setting when --set Person=... is given).

  --size WxH       output size (default 1920x1080)
  --seconds S      panning time measured per mode (default 10)
  --fps F          pace the frames like a live host instead of running flat out
  --in PNG         the photograph (default: the sample astronaut the build knows)
  --set NAME=VALUE as for render
  --trace CSV      every frame: time, photograph position, mask edge, times

  The input is the photograph (80 % of the frame height) on grey. It stands
  still for 2 s, then pans right at 0.6 frame widths a second, jumping back
  to the left edge at the end of each sweep. Each frame the host reads five
  output rows that cross the performer's hair and finds the figure's left
  edge: the look draws the performer in grey dither tones and the rest in
  its (saturated) background colour. A stale mask keeps the edge where the
  picture was when it was captured, so:
  - a new analysis result is a frame whose edge jumped by more than 40 % of
    what the photograph travels in 1/30 s (captures are at least that far
    apart); results/s counts them;
  - its latency runs from the frame whose photograph stood where the new
    edge lies (less the edge's offset, measured on the still frames) to the
    frame that first shows it. The position error of the mask (about one
    analysis pixel) makes this good to a few milliseconds.
  ProcessOpenGL times cover the plugMain(17) call alone (wall clock, and the
  render thread's own CPU time within it); "whole frame" adds
  the host's upload and its read-back of the five rows, which waits for the
  GPU. Figures cover the panning time only. The resident set is read before
  each instantiation and at the end of the mode, with the instance alive.
)";
}

int runBench(const BenchOptions& options) {
    Bench bench;
    std::string error;
    const bool ok = runBenchModes(options, bench, error);
    if (bench.gl.context) {
        destroyInputTexture(bench.input);
        destroyOutputTarget(bench.output);
    }
    unloadPlugin(bench.plugin);
    if (bench.gl.context) destroyGlContext(bench.gl);
    if (!ok) {
        printError(error);
        return 1;
    }
    return 0;
}

}  // namespace fx::host
